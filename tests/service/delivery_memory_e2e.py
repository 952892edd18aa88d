"""What clients that connect and close in a loop make the real program hold:
with 200 current messages, 20,000 connect cycles from 16 threads (no login),
once with bare connections and once with a "received" and "confirm" report on
each. The delivery counters on the console's home page must be exact (every
connection counts as a new client) and the server's memory must not grow with
the number of connects.

Connects are counted here, by completed handshakes, not by "Connect: " log
lines, which are limited in rate past a burst.

Also a driver: `delivery_memory_e2e.py <executable> --figures` prints the
memory growth of both runs, for before/after figures."""
import http.client
import json
import os
import re
import socket
import sys
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
sys.path.insert(0, HERE)
import console_load  # noqa: E402
from service_harness import ServerFolder, free_port, proc_status_kib, run_tests, wait_until  # noqa: E402

EXECUTABLE = None
SANITIZED = bool(os.environ.get("SORVANE_SANITIZE"))  # slower, and the sanitizers keep memory of their own

MESSAGES = 200
THREADS = 16
CYCLES = 2_000 if SANITIZED else 20_000
GROWTH_LIMIT_KIB = 60 * 1024
IO_TIMEOUT = 120 if SANITIZED else 30
RUN_TIMEOUT = 1800 if SANITIZED else 600  # bounds a hang; progress is what is waited for

HANDSHAKE = (b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
             b"Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n")
PONG_FRAME = b"\x81\x04pong"


def ini(web, sock):
    return "[server]\nwebport=%d\nsocketport=%d\n[debug]\nlevel=0\n" % (web, sock)


def masked_text_frame(text):
    """A client's text frame; the zero mask leaves the payload as it is."""
    payload = text.encode("utf-8")
    size = len(payload)
    if size < 126:
        head = bytes([0x81, 0x80 | size])
    elif size < 65536:
        head = bytes([0x81, 0x80 | 126]) + size.to_bytes(2, "big")
    else:
        head = bytes([0x81, 0x80 | 127]) + size.to_bytes(8, "big")
    return head + b"\0\0\0\0" + payload


def read_until(sock, received, done):
    while not done(received):
        chunk = sock.recv(1 << 20)
        if not chunk:
            raise ConnectionError("closed by the server")
        received += chunk
    return received


def one_cycle(port, report):
    """Connects, waits for the handshake's answer and the first byte of the
    list (its write has begun, so the server counts it as sent), reports if
    asked to, and closes."""
    with socket.create_connection(("127.0.0.1", port), timeout=IO_TIMEOUT) as sock:
        sock.sendall(HANDSHAKE)
        received = read_until(sock, b"", lambda r: r.find(b"\r\n\r\n") >= 0 and len(r) > r.find(b"\r\n\r\n") + 4)
        if not received.startswith(b"HTTP/1.1 101"):
            raise ConnectionError(received[:80])
        if report is not None:
            # The answer to "ping" comes after the list and after the report
            # has been recorded: closing before would drop what is unread.
            # A heartbeat may follow the answer in the same read.
            start = len(received)
            sock.sendall(masked_text_frame(report) + masked_text_frame("ping"))
            read_until(sock, received, lambda r: PONG_FRAME in r[start:])


class Cycles:
    """CYCLES connect cycles on THREADS threads, each with its report (or none)."""

    def __init__(self, port, report_of):
        self.port = port
        self.report_of = report_of
        self.lock = threading.Lock()
        self.next = 0
        self.completed = 0
        self.failures = []

    def _take(self):
        with self.lock:
            if self.next >= CYCLES or self.failures:
                return None
            self.next += 1
            return self.next - 1

    def _run(self, deadline):
        while time.monotonic() < deadline:
            n = self._take()
            if n is None:
                return
            try:
                one_cycle(self.port, self.report_of(n))
            except Exception as e:  # noqa: BLE001 - any failure fails the run
                with self.lock:
                    self.failures.append("cycle %d: %r" % (n, e))
                return
            with self.lock:
                self.completed += 1

    def run(self):
        deadline = time.monotonic() + RUN_TIMEOUT
        threads = [threading.Thread(target=self._run, args=(deadline,)) for _ in range(THREADS)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        return self.completed


def home_page(web, cookie):
    connection = http.client.HTTPConnection("127.0.0.1", web, timeout=60)
    try:
        connection.request("GET", "/", headers={"Cookie": "IDHTTPSESSIONID=" + cookie})
        answer = connection.getresponse()
        body = answer.read().decode("utf-8")
        assert answer.status == 200, answer.status
        return body
    finally:
        connection.close()


def counters(page):
    """Per message identifier: its sent, received and confirmed counters as shown."""
    found = {}
    for kind, message_id, value in re.findall(r'id="(cs|cr|cc)_([0-9A-F-]{36})">([^<]*)<', page):
        found.setdefault(message_id, {})[kind] = value
    return found


class Run:
    """A server with MESSAGES current messages, run through the cycles."""

    def __init__(self, executable):
        self.web, self.sock = free_port(), free_port()
        self.folder = ServerFolder(executable, ini(self.web, self.sock))
        self.folder.start()
        self.cookie = console_load.login_when_ready(self.web)
        assert self.cookie, "the console did not answer"
        console_load.raise_messages(self.web, self.cookie, MESSAGES)
        self.ids = list(counters(home_page(self.web, self.cookie)))
        assert len(self.ids) == MESSAGES

    def cycle(self, with_reports):
        report_of = (lambda n: json.dumps({"received": self.ids, "confirm": self.ids[n % MESSAGES]})) \
            if with_reports else (lambda n: None)
        before = proc_status_kib(self.folder.proc.pid, "VmRSS")
        cycles = Cycles(self.sock, report_of)
        completed = cycles.run()
        return cycles.failures, completed, before

    def settled_counters(self, expected):
        """The counters once every close has been handled, or the last seen."""
        last = {}

        def settled():
            nonlocal last
            last = counters(home_page(self.web, self.cookie))
            return last == expected

        wait_until(settled, timeout=IO_TIMEOUT, step=0.5)
        return last

    def grown_kib(self, before):
        return proc_status_kib(self.folder.proc.pid, "VmRSS") - before

    def close(self):
        code = self.folder.stop()
        self.folder.cleanup()
        return code


def expected_counters(ids, completed, with_reports):
    expected = {}
    for i, message_id in enumerate(ids):
        confirmed = completed // MESSAGES + (1 if i < completed % MESSAGES else 0)
        expected[message_id] = {"cs": str(completed), "cr": str(completed if with_reports else 0),
                                "cc": str(confirmed if with_reports else 0)}
    return expected


class DeliveryMemoryTest(unittest.TestCase):
    def check(self, with_reports):
        run = Run(EXECUTABLE)
        try:
            failures, completed, before = run.cycle(with_reports)
            self.assertEqual(failures, [])
            self.assertEqual(completed, CYCLES)
            expected = expected_counters(run.ids, completed, with_reports)
            self.assertEqual(run.settled_counters(expected), expected)
            grown = run.grown_kib(before)
            print("%s: %d cycles, RSS grew by %d KiB" % ("with reports" if with_reports else "bare", completed, grown),
                  file=sys.stderr)
            if not SANITIZED:
                self.assertLess(grown, GROWTH_LIMIT_KIB)
            # A client that comes now is served as ever.
            one_cycle(run.sock, None)
        finally:
            self.assertEqual(run.close(), 0)

    def test_bare_connect_cycles(self):
        self.check(with_reports=False)

    def test_connect_cycles_with_reports(self):
        self.check(with_reports=True)


def figures(executable):
    for with_reports in (False, True):
        run = Run(executable)
        try:
            failures, completed, before = run.cycle(with_reports)
            time.sleep(2)
            print("%s: %d cycles (%d failed), RSS %d KiB before, grew by %d KiB" %
                  ("with reports" if with_reports else "bare", completed, len(failures), before,
                   run.grown_kib(before)))
        finally:
            run.close()


if __name__ == "__main__":
    EXECUTABLE = sys.argv.pop(1)
    if sys.argv[1:] == ["--figures"]:
        figures(EXECUTABLE)
    else:
        run_tests(sys.argv)
