"""What waits to go out to a peer that does not read, against the real
program: desktop clients that flood "ping" and never read are closed at their
bound and give their memory back; a console WebSocket that never reads is
closed once its small updates pass its bound, while a reading one stays; and
an alarm table larger than that bound still reaches a reading browser."""
import base64
import json
import os
import socket
import sys
import threading
import time
import unittest

import console_load
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from service_harness import ServerFolder, free_port, wait_until  # noqa: E402

EXECUTABLE = None
SANITIZED = bool(os.environ.get("SORVANE_SANITIZE"))  # the sanitizers keep memory of their own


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
    for s in open_sockets:
        s.settimeout(0.05)
    while open_sockets and time.monotonic() < deadline:
        for s in list(open_sockets):
            try:
                s.send(batch)
            except socket.timeout:
                pass
            except OSError:
                open_sockets.remove(s)
    return len(open_sockets)


def rss_kib(folder):
    return console_load.process_rss_kib(folder.proc.pid)[0]


class OutgoingBounds(unittest.TestCase):
    def started(self):
        web, sock = free_port(), free_port()
        folder = ServerFolder(EXECUTABLE, ini(web, sock))
        self.addCleanup(folder.cleanup)
        folder.start()
        self.assertTrue(folder.wait_for_line("ServiceStart"), folder.log_texts())
        cookie = console_load.login_when_ready(web)
        self.assertTrue(cookie)
        return folder, web, sock, cookie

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

    def test_a_browser_that_does_not_read_is_closed_at_its_bound_and_one_that_reads_stays(self):
        folder, web, sock, cookie = self.started()
        # Many messages and one desktop client: every change flags them all, so
        # every refresh pass sends each browser one small update per message.
        console_load.raise_messages(web, cookie, 1500)
        client = raw_websocket(sock, receive_buffer=1 << 20)
        # It reads, so that every list goes out to it and records it as sent.
        client.settimeout(None)
        threading.Thread(target=drain, args=(client,), daemon=True).start()
        reader = console_load.PageSocket(web)
        self.addCleanup(reader.close)
        stalled = [raw_websocket(web) for _ in range(20)]
        before = rss_kib(folder)
        deadline = time.monotonic() + 90
        closed = lambda: sum(t == "HTTP: Disconnect:[1006]" for t in folder.log_texts())  # noqa: E731
        rounds = 0
        while closed() < len(stalled) and time.monotonic() < deadline:
            console_load._post(web, "/update", {"id": "none", "action": "clear"}, cookie)
            time.sleep(0.15)  # one refresh pass each
            rounds += 1
        print("%d of %d stalled browsers closed after %d changes; RSS KiB %d before, %d now"
              % (closed(), len(stalled), rounds, before, rss_kib(folder)))
        self.assertEqual(closed(), len(stalled))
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


if __name__ == "__main__":
    EXECUTABLE = sys.argv.pop(1)
    unittest.main(verbosity=2)
