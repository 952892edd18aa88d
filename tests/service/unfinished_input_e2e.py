"""What peers that never finish their messages make the real program hold:
RFC 6455 and Hixie-76 peers each send all but the last bytes of a message of
about 1 MiB and keep it alive with a byte every few seconds, for longer than
the unfinished-message time-out. The process bounds what all of them hold
together (peers it closes are expected), an honest client's report sent
meanwhile is recorded, and once the peers have gone the memory comes back.
The figures are printed, for before/after comparisons."""
import http.client
import json
import os
import re
import resource
import selectors
import socket
import sys
import time
import unittest

import websocket

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
sys.path.insert(0, HERE)
import console_load  # noqa: E402
from service_harness import proc_status_kib, run_tests, started_folder, wait_until  # noqa: E402

EXECUTABLE = None
SANITIZED = bool(os.environ.get("SORVANE_SANITIZE"))  # slower, and the sanitizers keep memory of their own

RFC6455_PEERS = 50 if SANITIZED else 500
HIXIE76_PEERS = 30 if SANITIZED else 300
MESSAGE_SIZE = 1024 * 1024 - 1  # announced; the limit for one message is 1 MiB
HELD_BACK = 64  # bytes of each message never sent
HOLD_SECONDS = 35  # longer than the unfinished-message time-out of 30 s
KEEP_ALIVE_EVERY = 5  # seconds between the bytes that keep a message from that time-out
SEND_SECONDS = 120 if SANITIZED else 40  # bounds the sending of the messages
PEAK_RISE_LIMIT_KIB = 250 * 1024
SETTLED_LIMIT_KIB = 40 * 1024
SETTLE_SECONDS = 30

# The example keys of the Hixie-76 draft; the server's answer is not checked here.
HIXIE76_KEYS = ("18x 6]8vM;54 *(5:  {   U1]8  z [  8", "1_ tx7X d  <  nw  334J702) 7]o}` 0", "Tm[K T2u")


def ini(web, sock):
    return "[server]\nwebport=%d\nsocketport=%d\n[debug]\nlevel=0\n" % (web, sock)


def raise_open_file_limit(wanted):
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft < wanted:
        resource.setrlimit(resource.RLIMIT_NOFILE, (min(wanted, hard), hard))
    return resource.getrlimit(resource.RLIMIT_NOFILE)[0]


def handshaken(port, request, answer_rest):
    """A socket past its opening handshake: the answer's head and then
    `answer_rest` more bytes have come; what follows is left unread."""
    s = socket.create_connection(("127.0.0.1", port), timeout=30)
    s.sendall(request)
    answer = b""
    while b"\r\n\r\n" not in answer or len(answer) < answer.find(b"\r\n\r\n") + 4 + answer_rest:
        chunk = s.recv(4096)
        if not chunk:
            raise ConnectionError("closed during the handshake")
        answer += chunk
    if not answer.startswith(b"HTTP/1.1 101"):
        raise ConnectionError(answer[:80])
    return s


def rfc6455_peer(port):
    request = (b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
               b"Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n")
    s = handshaken(port, request, 0)
    # One masked text frame; the zero mask leaves the payload as it is.
    head = bytes([0x81, 0x80 | 127]) + MESSAGE_SIZE.to_bytes(8, "big") + b"\0\0\0\0"
    return s, head


def hixie76_peer(port):
    key1, key2, key3 = HIXIE76_KEYS
    request = ("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: WebSocket\r\nConnection: Upgrade\r\n"
               "Sec-WebSocket-Key1: %s\r\nSec-WebSocket-Key2: %s\r\n\r\n%s" % (key1, key2, key3)).encode()
    s = handshaken(port, request, 16)
    return s, b"\x00"  # a text frame whose closing 0xFF never comes


class Peers:
    """The peers with their unfinished messages, sent side by side."""

    def __init__(self, port):
        self.sockets = []
        self.unsent = {}
        body = b"a" * (MESSAGE_SIZE - HELD_BACK)
        for make, count in ((rfc6455_peer, RFC6455_PEERS), (hixie76_peer, HIXIE76_PEERS)):
            for _ in range(count):
                s, head = make(port)
                s.setblocking(False)
                self.sockets.append(s)
                self.unsent[s] = memoryview(head + body)
        self.closed = set()

    def send_messages(self):
        """Sends every message but its last bytes, until all are out or their
        peers were closed, within SEND_SECONDS."""
        deadline = time.monotonic() + SEND_SECONDS
        with selectors.DefaultSelector() as selector:
            for s in self.sockets:
                selector.register(s, selectors.EVENT_WRITE)
            while self.unsent and time.monotonic() < deadline:
                for key, _ in selector.select(timeout=1):
                    s = key.fileobj
                    try:
                        sent = s.send(self.unsent[s][:256 * 1024])
                    except BlockingIOError:
                        continue
                    except OSError:
                        sent = None
                    if sent is None:
                        self.closed.add(s)
                    elif sent < len(self.unsent[s]):
                        self.unsent[s] = self.unsent[s][sent:]
                        continue
                    del self.unsent[s]
                    selector.unregister(s)
        return not self.unsent

    def keep_alive(self):
        """One more byte of each message that is still open."""
        for s in self.sockets:
            if s in self.closed:
                continue
            try:
                if s.send(b"a") == 0:
                    raise ConnectionError
            except BlockingIOError:
                pass
            except OSError:
                self.closed.add(s)

    def open_count(self):
        return len(self.sockets) - len(self.closed)

    def close(self):
        for s in self.sockets:
            s.close()


def counters(web, cookie):
    """Per message identifier: its received and confirmed counters as the home page shows them."""
    found = {}
    for kind, message_id, value in re.findall(r'id="(cr|cc)_([0-9A-F-]{36})">([^<]*)<', home_page(web, cookie)):
        found.setdefault(message_id, {})[kind] = value
    return found


def home_page(web, cookie):
    connection = http.client.HTTPConnection("127.0.0.1", web, timeout=60)
    try:
        connection.request("GET", "/", headers={"Cookie": "IDHTTPSESSIONID=" + cookie})
        return connection.getresponse().read().decode("utf-8")
    finally:
        connection.close()


def rss_kib(folder):
    return proc_status_kib(folder.proc.pid, "VmRSS")


class UnfinishedInputTest(unittest.TestCase):
    def run_scenario(self):
        """Figures of one run: RSS before, the peak, RSS after the peers left
        (once within the limit, or after SETTLE_SECONDS), the peers still open
        at the end of the hold, and whether the report was recorded."""
        self.assertGreaterEqual(raise_open_file_limit(RFC6455_PEERS + HIXIE76_PEERS + 200),
                                RFC6455_PEERS + HIXIE76_PEERS + 100, "too few file descriptors")
        folder, web, sock = started_folder(self, EXECUTABLE, ini)
        cookie = console_load.login_when_ready(web)
        self.assertTrue(cookie)
        console_load.raise_messages(web, cookie, 1)
        honest = websocket.create_connection("ws://127.0.0.1:%d/" % sock, timeout=60)
        self.addCleanup(honest.close)
        message_id = json.loads(honest.recv())["items"][0]["id"]
        before = rss_kib(folder)

        peers = Peers(sock)
        self.addCleanup(peers.close)
        all_sent = peers.send_messages()
        recorded = False
        hold_end = time.monotonic() + HOLD_SECONDS
        next_byte = time.monotonic()
        while time.monotonic() < hold_end:
            if time.monotonic() >= next_byte:
                peers.keep_alive()
                next_byte += KEEP_ALIVE_EVERY
            if not recorded and time.monotonic() > hold_end - HOLD_SECONDS / 2:
                # "pong" comes once the report before it has been handled.
                honest.send(json.dumps({"received": [message_id], "confirm": message_id}))
                honest.send("ping")
                while honest.recv() != "pong":
                    pass
                recorded = counters(web, cookie).get(message_id) == {"cr": "1", "cc": "1"}
            time.sleep(0.2)
        peak = proc_status_kib(folder.proc.pid, "VmHWM")
        still_open = peers.open_count()
        peers.close()
        wait_until(lambda: rss_kib(folder) - before < SETTLED_LIMIT_KIB, SETTLE_SECONDS, step=0.5)
        after = rss_kib(folder)
        print("%d RFC 6455 and %d Hixie-76 peers (all sent: %s, %d open after %d s): RSS KiB before %d, "
              "peak %d (+%d MB), after they left %d (+%d MB); report recorded: %s"
              % (RFC6455_PEERS, HIXIE76_PEERS, all_sent, still_open, HOLD_SECONDS, before, peak,
                 (peak - before) // 1024, after, (after - before) // 1024, recorded), file=sys.stderr)
        self.assertEqual(folder.stop(), 0)
        return before, peak, after, recorded

    def test_unfinished_messages_are_bounded_in_total_and_their_memory_comes_back(self):
        before, peak, after, recorded = self.run_scenario()
        self.assertTrue(recorded, "the honest client's report was not recorded")
        if not SANITIZED:
            self.assertLess(peak - before, PEAK_RISE_LIMIT_KIB)
            self.assertLess(after - before, SETTLED_LIMIT_KIB)


if __name__ == "__main__":
    EXECUTABLE = sys.argv.pop(1)
    run_tests(sys.argv)
