"""The process's bound on what waits to go out, against the real program:
when peers that read nothing pile up answers past it, they are closed, and a
desktop client that reads a large list slowly, part-way through a list that
only it still holds, is not."""
import os
import re
import socket
import sys
import threading
import time
import unittest

import console_load
from outgoing_bounds_e2e import masked_text, raw_websocket, rss_kib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from service_harness import run_tests, started_folder, wait_until  # noqa: E402

EXECUTABLE = None
SANITIZED = bool(os.environ.get("SORVANE_SANITIZE"))
PROCESS_LIMIT = 128 * 1024 * 1024
PONG_COST = 128 + 4  # what one waiting "pong" counts: a fixed cost per text and its bytes
# 11 messages of 900 KB make a list of about 10 MB, as in the field; a
# sanitized server is slower at everything, so its list is about half that
# (still more than the kernel's buffers take of it, so that what a peer is
# answered piles up behind it), and four peers more take the total past the
# bound all the same.
MESSAGES, PEERS = (6, 34) if SANITIZED else (11, 30)
PINGS = 30000  # each peer's answers stay just under its own limit of 4 MiB
SLOW_RATE = 300 * 1024  # bytes a second, while the peers pile up


def ini(web, sock):
    return "[server]\nwebport=%d\nsocketport=%d\n[debug]\nlevel=0\n" % (web, sock)


HIXIE76_REQUEST = ("GET / HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nUpgrade: WebSocket\r\nConnection: Upgrade\r\n"
                   "Origin: http://127.0.0.1\r\nSec-WebSocket-Key1: 4 @1  46546xW%%0l 1 5\r\n"
                   "Sec-WebSocket-Key2: 12998 5 Y3 1  .P00\r\n\r\n^n:ds[4U")


def hixie76_socket(port, receive_buffer):
    """A Hixie-76 connection whose handshake has been read, nothing more."""
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
    s.settimeout(10)
    s.connect(("127.0.0.1", port))
    s.sendall((HIXIE76_REQUEST % port).encode("latin-1"))
    answer = b""
    while b"\r\n\r\n" not in answer:
        chunk = s.recv(1)
        if not chunk:
            raise ConnectionError("closed during the handshake")
        answer += chunk
    assert answer.startswith(b"HTTP/1.1 101"), answer
    challenge = b""
    while len(challenge) < 16:
        challenge += s.recv(16 - len(challenge))
    return s


class Rfc6455Texts:
    """Takes the whole text messages out of what an RFC 6455 server wrote,
    also those that came in fragments."""

    def __init__(self):
        self.message = None  # the fragments of a text message so far

    def __call__(self, pending):
        texts = []
        while len(pending) >= 2:
            length, start = pending[1] & 0x7F, 2
            if length == 126:
                if len(pending) < 4:
                    break
                length, start = int.from_bytes(pending[2:4], "big"), 4
            elif length == 127:
                if len(pending) < 10:
                    break
                length, start = int.from_bytes(pending[2:10], "big"), 10
            if len(pending) < start + length:
                break
            final, opcode = pending[0] & 0x80, pending[0] & 0x0F
            if opcode == 0x1:
                self.message = bytearray()
            if opcode in (0x0, 0x1) and self.message is not None:
                self.message += pending[start:start + length]
                if final:
                    texts.append(bytes(self.message))
                    self.message = None
            del pending[:start + length]
        return texts


def hixie76_texts(pending):
    texts = []
    while pending and pending[0] == 0x00:
        end = pending.find(b"\xff")
        if end < 0:
            break
        texts.append(bytes(pending[1:end]))
        del pending[:end + 1]
    return texts


# How each kind of reader connects, finds its texts in what it reads, and
# knows a text that holds the whole state: the desktop clients' list, the
# home page's alarm table.
READERS = {
    "rfc6455 client": (lambda web, sock: raw_websocket(sock, receive_buffer=8192), Rfc6455Texts, b'{"items"'),
    "hixie76 client": (lambda web, sock: hixie76_socket(sock, 8192), lambda: hixie76_texts, b'{"items"'),
    "browser": (lambda web, sock: raw_websocket(web, receive_buffer=8192), Rfc6455Texts,
                b'{"divs":[{"div_name":"div_table"'),
}


class PacedReader:
    """A peer that reads at a set rate through a small receive buffer, until
    the server ends the connection or close() is called; keeps the texts
    that hold a whole state."""

    def __init__(self, sock, take_texts, state_start, rate):
        self.sock = sock
        self.take_texts = take_texts
        self.state_start = state_start
        self.rate = rate
        self.lock = threading.Lock()
        self.bytes_read = 0
        self.states = []
        self.ended_at = None
        self.stop = False
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        self.sock.settimeout(0.5)
        pending = bytearray()
        started = time.monotonic()
        while not self.stop:
            try:
                chunk = self.sock.recv(8192)
            except socket.timeout:
                continue
            except OSError:
                chunk = b""
            if not chunk:
                with self.lock:
                    self.ended_at = time.monotonic()
                return
            pending += chunk
            states = [t for t in self.take_texts(pending) if t.startswith(self.state_start)]
            with self.lock:
                self.bytes_read += len(chunk)
                self.states += states
                rate = self.rate
            if rate is not None:
                ahead = self.bytes_read / rate - (time.monotonic() - started)
                if ahead > 0:
                    time.sleep(ahead)

    def read_fast(self):
        with self.lock:
            self.rate = None

    def state(self):
        with self.lock:
            return self.bytes_read, list(self.states), self.ended_at

    def close(self):
        self.stop = True
        self.thread.join(5)
        self.sock.close()


def flood_ping(peers, deadline):
    """Sends PINGS "ping" frames on every peer; a peer the server has closed
    meanwhile is left."""
    batch = masked_text(b"ping") * PINGS
    for peer in peers:
        peer.settimeout(max(0.1, deadline - time.monotonic()))
        try:
            peer.sendall(batch)
        except OSError:
            pass


def guids_closed_as_not_reading(folder):
    return [m.group(1) for m in (re.match(r"Client (\w+) \(.*\) closed: it does not read", t)
                                 for t in folder.log_texts()) if m]


class SlowReaderBound(unittest.TestCase):
    def test_peers_that_pile_up_answers_are_closed_and_a_slow_reader_of_an_older_state_is_not(self):
        # Hixie-76 clients are judged as RFC 6455 ones are; the sanitizers,
        # which take long over each case, see that once.
        kinds = ["rfc6455 client", "browser"] if SANITIZED else list(READERS)
        for kind in kinds:
            with self.subTest(kind):
                self.slow_reader_outlives_the_peers_that_pile_up(kind)

    def slow_reader_outlives_the_peers_that_pile_up(self, kind):
        connect, texts_reader, state_start = READERS[kind]
        folder, web, sock = started_folder(self, EXECUTABLE, ini)
        cookie = console_load.login_when_ready(web)
        self.assertTrue(cookie)
        for i in range(MESSAGES):
            console_load._post(web, "/new", {"type": "Alarm", "title": "Gross %d" % i,
                                             "message": chr(ord("a") + i) * 900000}, cookie)
        before = rss_kib(folder)
        reader = PacedReader(connect(web, sock), texts_reader(), state_start, SLOW_RATE)
        self.addCleanup(reader.close)
        # Part-way through the state, the state changes: what it reads now only it holds.
        self.assertTrue(wait_until(lambda: reader.state()[0] >= 1024 * 1024, 30), reader.state()[0])
        console_load._post(web, "/new", {"type": "Alarm", "title": "Neueste", "message": "klein"}, cookie)
        reader_guids = [t.split()[-1] for t in folder.log_texts() if t.startswith("Connect: ")]
        peers = [raw_websocket(sock) for _ in range(PEERS)]
        for peer in peers:
            self.addCleanup(peer.close)
        started = time.monotonic()
        flood_ping(peers, started + 60)
        # The peers that read nothing are closed once they have shown it; the reader reads on.
        # A sanitized server takes up to a minute over the million pings.
        wait_until(lambda: guids_closed_as_not_reading(folder), 150 if SANITIZED else 30)
        time.sleep(3)
        attack_seconds = time.monotonic() - started
        peak = console_load.process_rss_kib(folder.proc.pid)[1]
        slow_read, _, ended_during_attack = reader.state()
        closed = guids_closed_as_not_reading(folder)
        # Now it may read as fast as it can, to keep the test short.
        reader.read_fast()

        def newest_or_closed():
            _, states, ended_at = reader.state()
            return ended_at is not None or any(b"Neueste" in text for text in states)

        wait_until(newest_or_closed, 60, step=0.2)
        read, states, ended_at = reader.state()
        readers_closed = [g for g in closed if g in reader_guids]
        print("%s reading a state of %d bytes, %d peers with %d pings each: after %.1f s the reader had read %d "
              "bytes at about %d KB/s%s; %d peers closed as not reading%s; RSS KiB before %d, peak %d (+%d MB); "
              "the reader read %d states whole (%d bytes) and %s"
              % (kind, len(states[0]) if states else 0, PEERS, PINGS, attack_seconds, slow_read, SLOW_RATE // 1024,
                 ", then the server closed it" if ended_during_attack else "", len(closed) - len(readers_closed),
                 ", and the reader" if readers_closed else "", before, peak, (peak - before) // 1024, len(states),
                 read, "was closed" if ended_at is not None else "is open"))
        self.assertEqual(readers_closed, [], "a client that reads was closed as not reading")
        self.assertIsNone(ended_at, "the reader was closed")
        self.assertTrue(states and b"Neueste" in states[-1], "the reader did not end with the newest state")
        # What the peers piled up passed the bound; enough of them are closed
        # that what the others hold is under it again.
        open_peers = PEERS - len(closed)
        self.assertGreater(len(closed), 0)
        self.assertLessEqual(open_peers * PINGS * PONG_COST + 2 * len(states[0]), PROCESS_LIMIT, closed)
        self.assertEqual(folder.stop(), 0)


if __name__ == "__main__":
    EXECUTABLE = sys.argv.pop(1)
    run_tests(sys.argv)
