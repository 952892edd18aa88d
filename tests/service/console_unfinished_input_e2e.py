"""Many anonymous peers, each holding unfinished input at the real program's
web console for a while: HTTP requests that announce a body of 1 MiB and send
all of it but the last bytes, and browser WebSockets with a text message of
about 64 KB that never ends. What they hold together must stay bounded for
the whole process (the peers holding the most are closed as at the console's
own limits), an operator must still be served meanwhile, and the memory must
come back once they have left.

Also a driver: `console_unfinished_input_e2e.py <executable> --figures` prints
the figures of both scenarios (memory is read exactly 30 s after the peers
closed), for before/after comparisons."""
import http.client
import os
import resource
import select
import socket
import sys
import threading
import time
import unittest

import websocket

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
sys.path.insert(0, HERE)
import console_load  # noqa: E402
from service_harness import ServerFolder, free_port, proc_status_kib, run_tests, wait_until  # noqa: E402

EXECUTABLE = None
SANITIZED = bool(os.environ.get("SORVANE_SANITIZE"))  # slower, and the sanitizers keep memory of their own

MIB = 1024 * 1024
INPUT_BOUND = 64 * MIB  # what all unfinished input together may hold

POSTS = 200 if SANITIZED else 800
BODY = MIB  # as announced; all but the last bytes are sent
BODY_HELD_BACK = 16
POST_HEAD = (b"POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
             b"Content-Length: %d\r\n\r\n" % BODY)
# Over the bound even at the payload alone, so that it must act: 1,200 x 65,000 bytes is 74 MiB.
LINKS = 1200
MESSAGE = 65_000  # just under the browser WebSocket's own limit of 64 KiB
MESSAGE_HELD_BACK = 10
HOLD_POSTS = 12 if SANITIZED else 35  # seconds; under the console's request time-out of 60 s
HOLD_LINKS = 5 if SANITIZED else 10
LINKS_DEADLINE = 120 if SANITIZED else 30  # the old program's links never fit
KEEP_ALIVE_EVERY = 4.0  # a byte per peer; BODY_HELD_BACK bytes last longer than the hold
SETTLE = 30  # seconds after the peers closed at which the memory must be back
OPERATOR_LIMIT = 30 if SANITIZED else 10  # seconds for a login, and for a new message
PEAK_RISE_LIMIT = 250 * 1000 * 1000
BACK_WITHIN = 40 * 1000 * 1000
WORKERS = 16
IO_TIMEOUT = 60


def ini(web, sock):
    return "[server]\nwebport=%d\nsocketport=%d\n[debug]\nlevel=0\n" % (web, sock)


def raise_descriptor_limit():
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))


def unfinished_text_frame(size, held_back):
    """A client's text frame announcing `size` bytes, with all but `held_back`
    of them; the zero mask leaves the payload as it is."""
    return bytes([0x81, 0x80 | 126]) + size.to_bytes(2, "big") + b"\0\0\0\0" + b"x" * (size - held_back)


def in_parallel(count, make):
    """make(i) for i in range(count) on WORKERS threads; the results in order."""
    results = [None] * count
    lock = threading.Lock()
    next_index = [0]

    def work():
        while True:
            with lock:
                i = next_index[0]
                if i >= count:
                    return
                next_index[0] += 1
            results[i] = make(i)

    threads = [threading.Thread(target=work) for _ in range(WORKERS)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(IO_TIMEOUT * 4)
    return results


class PostPeer:
    """One unfinished POST. `ended` once the server refused or closed it;
    `refusal` is the status line it answered with, if one arrived."""

    def __init__(self, port, body_part):
        self.sock = None
        self.ended = False
        self.refusal = None
        try:
            self.sock = socket.create_connection(("127.0.0.1", port), timeout=IO_TIMEOUT)
            self.sock.sendall(POST_HEAD + body_part)
            self.sock.setblocking(False)
        except OSError:
            self.ended = True  # refused while it sent

    def check(self, send_byte):
        """Reads what the server said, if anything; then keeps the request alive by a byte."""
        if self.ended:
            return
        try:
            data = self.sock.recv(65536)
        except BlockingIOError:
            data = None  # nothing came: still open
        except OSError:
            data = b""
        if data is not None:
            if data and self.refusal is None:
                self.refusal = data.split(b"\r\n", 1)[0]
            self.ended = True  # answered or closed
            return
        try:
            if send_byte:
                self.sock.send(b"a")
        except BlockingIOError:
            pass
        except OSError:
            self.ended = True

    def close(self):
        if self.sock is not None:
            self.sock.close()


class LinkPeer:
    """One browser WebSocket holding an unfinished message. `close_code` is
    the code of the server's close frame, once the server ended it."""

    def __init__(self, port, frame):
        self.ws = None
        self.ended = False
        self.close_code = None
        try:
            # A small receive buffer: the table that every connect sends to every page stops piling up here.
            self.ws = websocket.create_connection(console_load.ws_url(port), timeout=IO_TIMEOUT,
                                                  sockopt=((socket.SOL_SOCKET, socket.SO_RCVBUF, 4096),))
            self.ws.sock.sendall(frame)
        except (OSError, websocket.WebSocketException):
            self.ended = True

    def check(self):
        """Reads a frame that has come; true once the server has ended the link."""
        if self.ended:
            return True
        try:
            self.ws.settimeout(IO_TIMEOUT)
            opcode, data = self.ws.recv_data(control_frame=True)
            if opcode == websocket.ABNF.OPCODE_CLOSE:
                self.close_code = int.from_bytes(data[:2], "big") if len(data) >= 2 else None
                self.ended = True
        except (OSError, websocket.WebSocketException):
            self.ended = True
        return self.ended

    def close(self):
        if self.ws is not None:
            self.ws.shutdown()


def open_links_fit(links):
    return sum(1 for link in links if not link.ended) * MESSAGE <= INPUT_BOUND


def check_readable(links, wait):
    """Reads from each link that has something to read, waiting at most `wait` s for the first."""
    poller = select.poll()
    by_fd = {}
    for link in links:
        if not link.ended:
            by_fd[link.ws.sock.fileno()] = link
            poller.register(link.ws.sock.fileno(), select.POLLIN)
    for fd, _ in poller.poll(wait * 1000):
        by_fd[fd].check()


def memory(folder):
    return {key: proc_status_kib(folder.proc.pid, key) * 1024 for key in ("VmRSS", "VmHWM")}


def timed(action):
    start = time.monotonic()
    result = action()
    return time.monotonic() - start, result


class Scenario:
    """The program, an operator logged in before the peers come, and the
    memory figures of one run."""

    def __init__(self, test):
        self.test = test
        self.web = free_port()
        # No desktop client here: the client channel takes any port (0).
        self.folder = ServerFolder(EXECUTABLE, ini(self.web, 0))
        test.addCleanup(self.folder.cleanup)
        self.folder.start()
        self.cookie = console_load.login_when_ready(self.web)
        test.assertIsNotNone(self.cookie, self.folder.log_texts())
        self.new_message("Vorher")  # the console's own first use is not what the peers cost
        self.figures = {}
        self.before = memory(self.folder)

    def new_message(self, title):
        answer = console_load._post(self.web, "/new", {"type": "Alarm", "title": title, "message": "m"},
                                    self.cookie)
        return answer.status

    def home_page(self):
        connection = http.client.HTTPConnection("127.0.0.1", self.web, timeout=IO_TIMEOUT)
        try:
            connection.request("GET", "/", headers={"Cookie": "IDHTTPSESSIONID=" + self.cookie})
            return connection.getresponse().read().decode("utf-8", "replace")
        finally:
            connection.close()

    def operator_is_served(self, title):
        """An operator logs in anew and raises a message: both within the limit."""
        login_seconds, cookie = timed(lambda: console_load.login(self.web))
        message_seconds, status = timed(lambda: self.new_message(title))
        self.figures.update(login_s=round(login_seconds, 2), new_message_s=round(message_seconds, 2))
        self.test.assertTrue(cookie)
        self.test.assertLess(status, 400)
        self.test.assertIn(title, self.home_page())
        self.test.assertLess(login_seconds, OPERATOR_LIMIT, self.figures)
        self.test.assertLess(message_seconds, OPERATOR_LIMIT, self.figures)

    def note_peak(self):
        self.figures["peak_rise_mb"] = round((memory(self.folder)["VmHWM"] - self.before["VmHWM"]) / 1e6, 1)

    def rss_rise(self):
        return memory(self.folder)["VmRSS"] - self.before["VmRSS"]

    def check_memory(self, exact):
        """Peak rise while held, and RSS back near where it was within SETTLE s
        of the peers' end (at exactly SETTLE s when `exact`)."""
        if SANITIZED:
            return  # the sanitizers' own bookkeeping and quarantine dwarf what is measured here
        if exact:
            time.sleep(SETTLE)
        else:
            wait_until(lambda: self.rss_rise() < BACK_WITHIN, timeout=SETTLE, step=1.0)
        self.figures["rss_after_mb"] = round(self.rss_rise() / 1e6, 1)
        self.test.assertLess(self.figures["peak_rise_mb"] * 1e6, PEAK_RISE_LIMIT, self.figures)
        self.test.assertLess(self.figures["rss_after_mb"] * 1e6, BACK_WITHIN, self.figures)


class ConsoleUnfinishedInputTest(unittest.TestCase):
    exact_figures = False

    def setUp(self):
        raise_descriptor_limit()

    def test_unfinished_posts_are_bounded_and_their_memory_comes_back(self):
        scenario = Scenario(self)
        body_part = b"a" * (BODY - BODY_HELD_BACK)
        peers = in_parallel(POSTS, lambda i: PostPeer(scenario.web, body_part))
        try:
            hold_end = time.monotonic() + HOLD_POSTS
            operator_checked = False
            while time.monotonic() < hold_end:
                for peer in peers:
                    peer.check(send_byte=True)
                if not operator_checked:
                    scenario.operator_is_served("Waehrend der Posts")
                    operator_checked = True
                time.sleep(min(KEEP_ALIVE_EVERY, max(0.0, hold_end - time.monotonic())))
            for peer in peers:
                peer.check(send_byte=False)
            scenario.note_peak()
            still_open = sum(1 for peer in peers if not peer.ended)
            refused = sorted({peer.refusal for peer in peers if peer.refusal})
            scenario.figures.update(posts=POSTS, still_open=still_open, answers=refused)
        finally:
            for peer in peers:
                peer.close()
        scenario.check_memory(self.exact_figures)
        print("figures (posts):", scenario.figures, flush=True)
        # Each open peer holds its announced body and more.
        self.assertLessEqual(still_open * BODY, INPUT_BOUND, scenario.figures)
        self.assertEqual(refused, [b"HTTP/1.1 413 Payload Too Large"], scenario.figures)
        self.assertEqual(scenario.folder.stop(), 0)

    # 1,200 sockets, each of whose connects sends the table to every open page, take minutes under
    # ThreadSanitizer on a busy machine; the posts above take the same budget and its rounds there.
    @unittest.skipIf(os.environ.get("SORVANE_SANITIZE") == "thread", "too slow under ThreadSanitizer")
    def test_unfinished_browser_messages_are_bounded(self):
        scenario = Scenario(self)
        page = console_load.PageSocket(scenario.web)  # an operator's open home page: it holds nothing
        frame = unfinished_text_frame(MESSAGE, MESSAGE_HELD_BACK)
        connect_seconds, links = timed(lambda: in_parallel(LINKS, lambda i: LinkPeer(scenario.web, frame)))
        scenario.figures["connect_s"] = round(connect_seconds, 1)
        try:
            # Held for a while, and until the server has read what they sent (slow under the sanitizers).
            start = time.monotonic()
            while time.monotonic() < start + LINKS_DEADLINE:
                check_readable(links, 0.5)
                if time.monotonic() >= start + HOLD_LINKS and open_links_fit(links):
                    break
            scenario.figures["held_s"] = round(time.monotonic() - start, 1)
            scenario.note_peak()
            check_readable(links, 0)
            ended = [link for link in links if link.ended]
            codes = sorted({link.close_code for link in ended})
            scenario.figures.update(links=LINKS, still_open=LINKS - len(ended), close_codes=codes)
            scenario.operator_is_served("Waehrend der Nachrichten")
            self.assertIsNone(page.closed_by_server_at, "the page that holds nothing stays open")
            self.assertTrue(wait_until(lambda: "Waehrend der Nachrichten" in (page.last_text() or ""), timeout=30),
                            "the open page gets the new table")
        finally:
            page.close()
            for link in links:
                link.close()
        scenario.check_memory(self.exact_figures)
        print("figures (links):", scenario.figures, flush=True)
        self.assertLessEqual((LINKS - len(ended)) * MESSAGE, INPUT_BOUND, scenario.figures)
        # Closed as for a message over the limit; a frame that a reset overtook leaves no code.
        self.assertIn(1009, codes, scenario.figures)
        self.assertLessEqual(set(codes), {1009, None}, scenario.figures)
        self.assertEqual(scenario.folder.stop(), 0)


if __name__ == "__main__":
    EXECUTABLE = sys.argv[1]
    if "--figures" in sys.argv:
        ConsoleUnfinishedInputTest.exact_figures = True
        sys.argv.remove("--figures")
    run_tests([sys.argv[0]] + sys.argv[2:])
