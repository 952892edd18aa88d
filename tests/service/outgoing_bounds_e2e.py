"""What waits to go out to a peer that does not read, against the real
program: desktop clients that flood "ping" and never read are closed at their
bound and give their memory back; a console WebSocket that never reads holds
one update of each message's counters, however many come, while a reading one
stays; an alarm table larger than the bound still reaches a reading browser;
and many console WebSockets that never read, while desktop clients come and
go, hold one update per place of the page, while a reading one ends on what a
reload shows."""
import base64
import http.client
import json
import os
import re
import resource
import socket
import sys
import threading
import time
import unittest

import console_load
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from service_harness import run_tests, started_folder, wait_until  # noqa: E402

EXECUTABLE = None
SANITIZED = bool(os.environ.get("SORVANE_SANITIZE"))  # the sanitizers keep memory of their own
THREAD_SANITIZED = os.environ.get("SORVANE_SANITIZE") == "thread"
MESSAGES = 1500  # each a small update to every browser in every refresh pass after a change
CHANGES = 30  # about ten filled the bound of a browser that does not read when every update was kept


def ini(web, sock):
    return "[server]\nwebport=%d\nsocketport=%d\n[debug]\nlevel=0\n" % (web, sock)


def raw_websocket(port, path="/", receive_buffer=4096):
    """An RFC 6455 connection on a plain socket whose small receive buffer
    fills at once; nothing is ever read from it after the handshake."""
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
    s.settimeout(10)
    s.connect(("127.0.0.1", port))
    key = base64.b64encode(os.urandom(16)).decode()
    s.sendall(("GET %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
               "Sec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\n\r\n" % (path, port, key)).encode())
    answer = b""
    while b"\r\n\r\n" not in answer:
        chunk = s.recv(1)  # byte by byte: nothing after the handshake is taken
        if not chunk:
            raise ConnectionError("closed during the handshake")
        answer += chunk
    assert answer.startswith(b"HTTP/1.1 101"), answer
    return s


def drain(s):
    """Reads and drops whatever comes, until the socket ends."""
    try:
        while s.recv(1 << 16):
            pass
    except OSError:
        pass


def masked_text(payload):
    """A client text frame with a zero mask, so the payload stays as it is."""
    return bytes([0x81, 0x80 | len(payload)]) + b"\0\0\0\0" + payload


def ping_flood(sockets, seconds):
    """Sends "ping" on every socket until the server has closed each of them
    or the time is up; the number of sockets still open."""
    batch = masked_text(b"ping") * 20000
    deadline = time.monotonic() + seconds
    open_sockets = list(sockets)
    # What a send left of its batch goes first next time, so that every frame
    # arrives whole: a cut one would make the rest of the stream garbage.
    unsent = {s: b"" for s in open_sockets}
    for s in open_sockets:
        s.settimeout(0.05)
    while open_sockets and time.monotonic() < deadline:
        for s in list(open_sockets):
            pending = unsent[s] or batch
            try:
                unsent[s] = pending[s.send(pending):]
            except socket.timeout:
                unsent[s] = pending
            except OSError:
                open_sockets.remove(s)
    return len(open_sockets)


def rss_kib(folder):
    return console_load.process_rss_kib(folder.proc.pid)[0]


def closed_by_server(sockets, wait):
    """The sockets that the server has ended: what it had sent is read, then
    the end shows. One that stays open gives nothing for `wait` seconds."""
    ended = []
    for s in sockets:
        s.settimeout(wait)
        try:
            while s.recv(1 << 20):
                pass
            ended.append(s)
        except socket.timeout:
            pass
        except OSError:
            ended.append(s)
    return ended


def raise_open_file_limit(wanted):
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft < wanted:
        resource.setrlimit(resource.RLIMIT_NOFILE, (min(wanted, hard), hard))
    return resource.getrlimit(resource.RLIMIT_NOFILE)[0]


def connect_cycles(port, count, threads=8, seconds=300):
    """Desktop clients that connect, finish the handshake and close at once,
    `count` of them over a few threads; the number of completed handshakes."""
    done = [0]
    lock = threading.Lock()
    deadline = time.monotonic() + seconds

    def worker(share):
        for _ in range(share):
            if time.monotonic() > deadline:
                return
            try:
                raw_websocket(port, receive_buffer=65536).close()
            except OSError:
                continue
            with lock:
                done[0] += 1

    workers = [threading.Thread(target=worker, args=(count // threads + (i < count % threads),))
               for i in range(threads)]
    for w in workers:
        w.start()
    for w in workers:
        w.join()
    return done[0]


COUNTER_CELL = re.compile(r'id="((?:cs|cr|cc)_[^"]+)">([^<]*)</td>')
CLIENT_COUNT = re.compile(r'<div id="current_clients">aktive Clients: (\d+)</div>')


def home_page(port, cookie):
    """(counter cells, client count) as a reload of the home page shows them."""
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
    try:
        connection.request("GET", "/", headers={"Cookie": "IDHTTPSESSIONID=" + cookie})
        page = connection.getresponse().read().decode("utf-8")
    finally:
        connection.close()
    return dict(COUNTER_CELL.findall(page)), int(CLIENT_COUNT.search(page).group(1))


class ReadingPage(console_load.PageSocket):
    """A home page that applies every update as the page script does, to the
    counter cells and the client count it started from."""

    def __init__(self, port, cookie):
        self.cells, self.clients = home_page(port, cookie)
        self.count_updates = 0
        super().__init__(port)

    def took(self, text):
        super().took(text)
        self.apply(json.loads(text))

    def apply(self, update):
        with self.lock:
            for item in update.get("divs", []):
                if item["div_name"] == "div_table":
                    self.cells = dict(COUNTER_CELL.findall(item["div_data"]))
                elif item["div_name"] in self.cells:
                    self.cells[item["div_name"]] = item["div_data"]
            if "div_current_clients" in update:
                self.clients = int(update["div_current_clients"][len("aktive Clients:"):])
                self.count_updates += 1

    def shows(self):
        with self.lock:
            return dict(self.cells), self.clients


class OutgoingBounds(unittest.TestCase):
    def started(self):
        folder, web, sock = started_folder(self, EXECUTABLE, ini)
        cookie = console_load.login_when_ready(web)
        self.assertTrue(cookie)
        return folder, web, sock, cookie

    # Under ThreadSanitizer the server takes too few pings in its time to fill
    # the kernel's buffers and then a client's own limit (the old build as
    # much as this one); the suite and the AddressSanitizer set run it.
    @unittest.skipIf(THREAD_SANITIZED, "too slow under ThreadSanitizer")
    def test_clients_flooding_ping_without_reading_are_closed_and_give_their_memory_back(self):
        folder, web, sock, cookie = self.started()
        before = rss_kib(folder)
        # The kernel's buffers take some 700,000 pongs per client before any
        # wait with us; a sanitized server reads too slowly for many clients.
        count = 3 if SANITIZED else 12
        flooders = [raw_websocket(sock) for _ in range(count)]
        still_open = ping_flood(flooders, seconds=150 if SANITIZED else 60)
        peak = console_load.process_rss_kib(folder.proc.pid)[1]
        for s in flooders:
            s.close()
        time.sleep(1)
        after = rss_kib(folder)
        print("ping flood RSS KiB: before %d, peak %d, after closing %d; %d of %d still open"
              % (before, peak, after, still_open, count))
        self.assertEqual(still_open, 0, "clients that never read were not closed")
        self.assertTrue(wait_until(lambda: sum("does not read" in t for t in folder.log_texts()) == count, 20),
                        [t for t in folder.log_texts() if "does not read" in t])
        if not SANITIZED:
            # Each client may hold 4 MiB of waiting texts, counted at their cost.
            self.assertLess(peak - before, count * 6 * 1024)
            self.assertLess(after - before, 32 * 1024)
        # The server still serves: a new client gets its list.
        fresh = raw_websocket(sock, receive_buffer=65536)
        fresh.settimeout(10)
        self.assertEqual(fresh.recv(2)[0], 0x81)
        fresh.close()
        self.assertEqual(folder.stop(), 0)

    # Its refresh passes take six minutes and more under ThreadSanitizer; the
    # suite and the AddressSanitizer set run it.
    @unittest.skipIf(THREAD_SANITIZED, "too slow under ThreadSanitizer")
    def test_a_browser_that_does_not_read_holds_one_update_per_message_and_one_that_reads_stays(self):
        folder, web, sock, cookie = self.started()
        # Many messages and one desktop client: every change flags them all, so
        # every refresh pass sends each browser one small update per message.
        console_load.raise_messages(web, cookie, MESSAGES)
        client = raw_websocket(sock, receive_buffer=1 << 20)
        # It reads, so that every list goes out to it and records it as sent.
        client.settimeout(None)
        threading.Thread(target=drain, args=(client,), daemon=True).start()
        reader = console_load.PageSocket(web)
        self.addCleanup(reader.close)
        stalled = [raw_websocket(web) for _ in range(20)]
        before = rss_kib(folder)
        # An update of a message's counters replaces the one of the same
        # message that still waits: a stalled browser holds one per message
        # (its bound of 4 MiB is for texts that replace nothing), so it is not
        # closed and holds what one table's worth of counters costs.
        rounds = 0
        while rounds < CHANGES:
            seen, _ = reader.counts()
            console_load._post(web, "/update", {"id": "none", "action": "clear"}, cookie)
            # One refresh pass each: the reading browser has its update of every message.
            self.assertTrue(wait_until(lambda: reader.counts()[0] >= seen + MESSAGES, timeout=120),
                            "no refresh pass for two minutes")
            rounds += 1
        peak = console_load.process_rss_kib(folder.proc.pid)[1]
        ended = closed_by_server(stalled, 0.5)
        print("%d of %d stalled browsers closed after %d changes; RSS KiB %d before, peak %d"
              % (len(ended), len(stalled), rounds, before, peak))
        self.assertEqual(ended, [])
        if not SANITIZED:
            self.assertLess(peak - before, 64 * 1024)
        self.assertIsNone(reader.closed_by_server_at, "a reading browser was closed")
        texts, _ = reader.counts()
        self.assertGreater(texts, rounds)
        for s in stalled + [client]:
            s.close()
        self.assertEqual(folder.stop(), 0)

    def test_a_table_larger_than_the_bound_reaches_every_reading_browser(self):
        folder, web, sock, cookie = self.started()
        pages = [console_load.PageSocket(web) for _ in range(3)]
        for page in pages:
            self.addCleanup(page.close)
        for i in range(10):
            console_load._post(web, "/new", {"type": "Alarm", "title": "Gross %d" % i,
                                             "message": chr(ord("a") + i) * 900000}, cookie)

        def has_whole_table(page):
            text = page.last_text()
            return text is not None and '"div_table"' in text and "Gross 9" in text

        self.assertTrue(wait_until(lambda: all(has_whole_table(p) for p in pages), 60))
        size = len(pages[0].last_text().encode())
        self.assertGreater(size, 9_000_000)
        for page in pages:
            self.assertIsNone(page.closed_by_server_at)
        self.assertEqual(folder.stop(), 0)

    def test_browsers_that_never_read_hold_one_update_per_place_and_a_reading_one_ends_on_the_reload(self):
        links, cycles = (100, 1000) if SANITIZED else (1000, 10000)
        self.assertGreaterEqual(raise_open_file_limit(links + 200), links + 100, "too few file descriptors")
        folder, web, sock, cookie = self.started()
        # Every connect makes each message's counters change, and each
        # connect and close the client count.
        console_load.raise_messages(web, cookie, 20)
        reader = ReadingPage(web, cookie)
        self.addCleanup(reader.close)
        before = rss_kib(folder)
        stalled = [raw_websocket(web) for _ in range(links)]
        started = time.monotonic()
        completed = connect_cycles(sock, cycles)
        peak = console_load.process_rss_kib(folder.proc.pid)[1]
        self.assertEqual(completed, cycles)

        # The clients' closes may still be on their way through the server
        # when the last cycle ends; a reload and the reader agree at every
        # step of that, so the end is where they agree on no client.
        def reader_shows_the_reload_without_clients():
            page = home_page(web, cookie)
            return page[1] == 0 and reader.shows() == page

        ends_right = wait_until(reader_shows_the_reload_without_clients, 120, step=0.5)
        cells, clients = reader.shows()
        print("%d stalled browsers, %d connect cycles in %.1f s: RSS KiB %d before, peak %d (+%d MB); "
              "the reader took %d client counts and shows %d clients, sent %s"
              % (links, cycles, time.monotonic() - started, before, peak, (peak - before) // 1024,
                 reader.count_updates, clients, sorted(set(v for k, v in cells.items() if k.startswith("cs_")))))
        self.assertTrue(ends_right, (reader.shows(), home_page(web, cookie)))
        self.assertEqual(clients, 0)
        self.assertGreater(reader.count_updates, 0)
        self.assertIsNone(reader.closed_by_server_at, "the reading browser was closed")
        if not SANITIZED:
            self.assertLess(peak - before, 200 * 1024)
        for s in stalled:
            s.close()
        self.assertEqual(folder.stop(), 0)


if __name__ == "__main__":
    EXECUTABLE = sys.argv.pop(1)
    run_tests(sys.argv)
