"""The real program's log against floods of lines that anonymous peers cause:
beyond a budget per kind, in lines and in bytes, such lines are counted, not
written, and the log says how many were left out; everything else is written
as before."""
import concurrent.futures
import http.client
import os
import re
import socket
import sys
import threading
import time
import unittest
import urllib.parse

import websocket

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from service_harness import ServerFolder, console_answers, free_port, run_tests, wait_until  # noqa: E402

EXECUTABLE = None
LEFT_OUT = re.compile(r'^Left out: \[(\d+)\] more lines like "(.*)\.\.\."$')
BURST, PER_SECOND = 100, 20  # the budget of each kind of strangers' lines


def ini(web, sock):
    return "[server]\nwebport=%d\nsocketport=%d\n[debug]\nlevel=0\n" % (web, sock)


class Console:
    """One kept-alive HTTP connection to the console, opened again when the server closes it."""

    def __init__(self, port):
        self.port = port
        self.connection = None

    def post(self, path, fields, headers=None):
        sent = {"Content-Type": "application/x-www-form-urlencoded"}
        sent.update(headers or {})
        body = urllib.parse.urlencode(fields)
        for attempt in range(2):
            if self.connection is None:
                self.connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=60)
            try:
                self.connection.request("POST", path, body, sent)
                answer = self.connection.getresponse()
                data = answer.read()
                if answer.getheader("Connection", "").lower() == "close":
                    self.close()
                return answer.status, data.decode("utf-8", "replace")
            except (http.client.RemoteDisconnected, BrokenPipeError, ConnectionResetError):
                self.close()  # a kept-alive connection the server ended meanwhile: once more on a new one
                if attempt == 1:
                    raise
        raise AssertionError("unreachable")

    def close(self):
        if self.connection is not None:
            self.connection.close()
            self.connection = None


def log_bytes(folder):
    if not os.path.isdir(folder.log_dir):
        return 0
    return sum(os.path.getsize(os.path.join(folder.log_dir, f)) for f in os.listdir(folder.log_dir))


def left_out(texts, start):
    """The sum of the counts of what the log says it left out of that kind, and the lines that say it."""
    lines = [m for m in map(LEFT_OUT.match, texts) if m and m.group(2) == start]
    return sum(int(m.group(1)) for m in lines), [m.group(0) for m in lines]


class PeerLogLimits(unittest.TestCase):
    def started(self):
        self.web, self.sock = free_port(), free_port()
        folder = ServerFolder(EXECUTABLE, ini(self.web, self.sock))
        self.addCleanup(folder.cleanup)
        folder.start()
        self.assertTrue(folder.wait_for_line("ServiceStart"), folder.stderr_lines())
        self.assertTrue(wait_until(lambda: console_answers(self.web), timeout=30), folder.stderr_lines())
        return folder

    def assert_accounted(self, texts, kind, line, sent):
        """Every line that peers caused (all beginning with `line`, of the kind whose lines begin with `kind`) is
        either written or counted, exactly once."""
        written = sum(t.startswith(line) for t in texts)
        counted, summaries = left_out(texts, kind)
        self.assertEqual(written + counted, sent, summaries)
        return written, counted, summaries

    def assert_within_budget(self, written, seconds):
        """No more lines of one kind were written in that time than its budget lets through, however fast or slow
        the machine: the burst, and the rate for the time."""
        self.assertLessEqual(written, BURST + PER_SECOND * seconds + 1)

    def test_a_failed_login_flood_writes_little_and_later_logins_are_logged(self):
        folder = self.started()
        name = "N" * 5000  # logged cut to 1,000 bytes: a line of 1,038
        before = log_bytes(folder)

        def flood(seconds=5.0, most=100000):
            console, sent = Console(self.web), 0
            deadline = time.monotonic() + seconds
            try:
                while time.monotonic() < deadline and sent < most:
                    status, _ = console.post("/", {"user": name, "pass": "x"})
                    self.assertEqual(status, 200)
                    sent += 1
            finally:
                console.close()
            return sent

        began = time.monotonic()
        with concurrent.futures.ThreadPoolExecutor(8) as pool:
            sent = sum(pool.map(lambda _: flood(), range(8)))
        flood_seconds = time.monotonic() - began
        time.sleep(2.0)  # the budget fills again over time; the next failed login is an ordinary one

        console = Console(self.web)
        self.assertEqual(console.post("/", {"user": "after the flood", "pass": "x"})[0], 200)
        self.assertTrue(folder.wait_for_line("HTTP: Login ERROR user:after the flood"), "its own line")
        status, body = console.post("/", {"user": "admin", "pass": "admin"})
        console.close()
        self.assertEqual(status, 200)
        self.assertIn("div_table", body, "the home page")
        self.assertTrue(folder.wait_for_line("HTTP: Login OK user:admin"))
        self.assertEqual(folder.stop(), 0)

        growth = log_bytes(folder) - before
        texts = folder.log_texts()
        written, counted, summaries = self.assert_accounted(texts, "HTTP: Login ERROR user:",
                                                            "HTTP: Login ERROR user:" + "N" * 1000, sent)
        print("%d failed logins in %.1f s: %d written, %d left out in %d lines; the log grew by %d bytes"
              % (sent, flood_seconds, written, counted, len(summaries), growth))
        self.assertLess(growth, 3 * 1024 * 1024)
        self.assert_within_budget(written, flood_seconds)
        self.assertEqual(texts.count("HTTP: Login ERROR user:after the flood"), 1)
        self.assertEqual(texts[-1], "Logger DoTerminate")

    def test_each_kind_that_strangers_cause_is_limited_on_its_own(self):
        """A burst of each kind, one kind after the other: each is accounted for exactly, and flooding one
        kind holds back no other."""
        folder = self.started()
        count = 400  # more than the burst of 100 and what the rate adds while they come
        target = "/" + "p" * 2000
        many_fields = "&".join(["a"] * 1001)

        def cross_site(console):
            for _ in range(count):
                status, _ = console.post("/new", {"title": "t"}, {"Origin": "https://evil.example",
                                                                  "Sec-Fetch-Site": "cross-site"})
                self.assertEqual(status, 403)

        def too_many_fields(console):
            for _ in range(count):
                self.assertEqual(console.post(target + "?" + many_fields, {})[0], 413)

        def browser_messages(_):
            ws = websocket.create_connection("ws://127.0.0.1:%d/" % self.web, timeout=30)
            try:
                for _ in range(count):
                    ws.send("m" * 1500)
            finally:
                ws.close()

        kinds = [
            ("HTTP: Cross-site refused:[", "HTTP: Cross-site refused:[/new]", cross_site),
            ("HTTP: Too many form fields:[", "HTTP: Too many form fields:[1001] from [127.0.0.1] for [/" + "p" * 999,
             too_many_fields),
            ("HTTP: Message:[", "HTTP: Message:[" + "m" * 1000, browser_messages),
        ]

        def accounted(kind, line):
            texts = folder.log_texts()
            return sum(t.startswith(line) for t in texts) + left_out(texts, kind)[0] == count

        seconds = {}
        for kind, line, trigger in kinds:
            began = time.monotonic()
            console = Console(self.web)
            trigger(console)
            console.close()
            # Another kind right after the flood of this one: a failed login is written.
            between = Console(self.web)
            self.assertEqual(between.post("/", {"user": "between", "pass": "x"})[0], 200)
            between.close()
            # The browser's frames reach the log through the console's event queue.
            self.assertTrue(wait_until(lambda: accounted(kind, line), timeout=60), kind)
            seconds[kind] = time.monotonic() - began
        self.assertEqual(folder.stop(), 0)
        texts = folder.log_texts()
        self.assertEqual(texts.count("HTTP: Login ERROR user:between"), len(kinds))
        for kind, line, _ in kinds:
            with self.subTest(kind):
                written, _, _ = self.assert_accounted(texts, kind, line, count)
                self.assertGreaterEqual(written, BURST, "the burst is written")
                self.assert_within_budget(written, seconds[kind])

    def test_a_flood_of_every_kind_with_the_longest_texts_grows_the_log_slowly(self):
        """All kinds whose lines carry strangers' long texts (each cut at 1,000 bytes in the log), flooded together
        for 20 s: once the bursts are spent the log grows by less than 12 KB a second, under 1 GB a day; a failed
        login 2 s later has its own line, and every line left out is counted."""
        folder = self.started()
        long_text = "L" * 3000
        target = "/" + "p" * 2000
        many_fields = "&".join(["a"] * 1001)
        refused_handshake = ("GET / HTTP/1.1\r\nHost: %s\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                             "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
                             "Origin: http://%s\r\nSec-Fetch-Site: cross-site\r\n\r\n"
                             % ("h" * 2000, long_text)).encode()

        def failed_login(console):
            self.assertEqual(console.post("/", {"user": long_text, "pass": "x"})[0], 200)

        def cross_site(console):
            self.assertEqual(console.post("/new", {"title": "t"}, {"Origin": "http://" + long_text,
                                                                   "Sec-Fetch-Site": long_text})[0], 403)

        def too_many_fields(console):
            self.assertEqual(console.post(target + "?" + many_fields, {})[0], 413)

        def refused_connect(_):
            with socket.create_connection(("127.0.0.1", self.web), timeout=60) as raw:
                raw.sendall(refused_handshake)
                self.assertTrue(raw.recv(64).startswith(b"HTTP/1.1 403"))

        browser = websocket.create_connection("ws://127.0.0.1:%d/" % self.web, timeout=60)
        self.addCleanup(browser.close)

        def browser_message(_):
            browser.send(long_text)

        kinds = {
            "HTTP: Login ERROR user:": ("HTTP: Login ERROR user:L", failed_login),
            "HTTP: Cross-site refused:[": ("HTTP: Cross-site refused:[/new][http://L", cross_site),
            "HTTP: Too many form fields:[": ("HTTP: Too many form fields:[1001]", too_many_fields),
            "HTTP: Connect refused:[": ("HTTP: Connect refused:[127.0.0.1][http://L", refused_connect),
            "HTTP: Message:[": ("HTTP: Message:[L", browser_message),
        }
        # Each kind well above its rate of 20 lines a second, and no faster than the server takes it in.
        pace = 1.0 / 100
        halt = threading.Event()
        sent = dict.fromkeys(kinds, 0)

        def flood(kind):
            console = Console(self.web)
            try:
                next_at = time.monotonic()
                while not halt.is_set():
                    kinds[kind][1](console)
                    sent[kind] += 1
                    next_at += pace
                    time.sleep(max(0.0, next_at - time.monotonic()))
            finally:
                console.close()

        threads = [threading.Thread(target=flood, args=(kind,)) for kind in kinds]
        began = time.monotonic()
        for t in threads:
            t.start()
        time.sleep(10)
        middle = log_bytes(folder)
        time.sleep(10)
        end = log_bytes(folder)
        halt.set()
        for t in threads:
            t.join()
        rate = (end - middle) / 10.0
        print("%.1f s of floods: %s sent; the log grew by %.0f bytes a second in the second 10 s"
              % (time.monotonic() - began, sorted(sent.items()), rate), file=sys.stderr)

        time.sleep(2.0)
        console = Console(self.web)
        self.assertEqual(console.post("/", {"user": "after the flood", "pass": "x"})[0], 200)
        console.close()
        self.assertTrue(folder.wait_for_line("HTTP: Login ERROR user:after the flood"), "its own line")

        def accounted(kind, line):
            texts = folder.log_texts()
            return sum(t.startswith(line) for t in texts) + left_out(texts, kind)[0] == sent[kind]

        # The browser's frames and refused handshakes reach the log through the console's event queue.
        for kind, (line, _) in kinds.items():
            self.assertTrue(wait_until(lambda: accounted(kind, line), timeout=60), kind)
        self.assertEqual(folder.stop(), 0)
        self.assertLess(rate, 12 * 1000)
        for kind, (line, _) in kinds.items():
            with self.subTest(kind):
                self.assertGreater(sent[kind], 20 * PER_SECOND, "a flood well above the rate")
                self.assert_accounted(folder.log_texts(), kind, line, sent[kind])


if __name__ == "__main__":
    EXECUTABLE = sys.argv[1]
    run_tests(sys.argv[:1])
