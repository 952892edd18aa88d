"""The real program's web console against hostile input: bodies of countless
form fields, a process out of file descriptors, control bytes sent over the
browser WebSocket."""
import http.client
import os
import re
import resource
import socket
import sys
import threading
import time
import unittest

import websocket

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from service_harness import (ServerFolder, cpu_seconds, free_port, proc_status_kib, run_tests,  # noqa: E402
                             wait_until)

EXECUTABLE = None
SANITIZED = bool(os.environ.get("SORVANE_SANITIZE"))


def ini(web, sock):
    return "[server]\nwebport=%d\nsocketport=%d\n" % (web, sock)


def post(port, path, body, timeout=30):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
    try:
        conn.request("POST", path, body=body, headers={"Content-Type": "application/x-www-form-urlencoded"})
        answer = conn.getresponse()
        return answer.status, answer.read()
    finally:
        conn.close()


class ConsoleLimitsTest(unittest.TestCase):
    def started(self, preexec_fn=None):
        self.web = free_port()
        # No desktop client here: the client channel takes any port (0).
        folder = ServerFolder(EXECUTABLE, ini(self.web, 0))
        self.addCleanup(folder.cleanup)
        folder.start(preexec_fn=preexec_fn)
        self.assertTrue(self.console_answers(folder))
        return folder

    def console_answers(self, folder):
        def answers():
            try:
                return post(self.web, "/", b"user=probe", timeout=2)[0] == 200
            except OSError:
                return False
        return wait_until(answers, timeout=20)

    def test_a_body_of_countless_fields_is_refused_before_login_with_bounded_memory(self):
        folder = self.started()
        flood = b"a&" * (512 * 1024 - 16)  # just under the 1 MiB body limit
        status, body = post(self.web, "/", flood)
        self.assertEqual((status, body), (413, b"Too many form fields"))
        # exactly 1,000 fields still reach the login
        status, _ = post(self.web, "/", b"user=x&pass=y&" + b"a&" * 998)
        self.assertEqual(status, 200)
        self.assertTrue(folder.wait_for_line("HTTP: Login ERROR user:x"))

        before = proc_status_kib(folder.proc.pid, "VmHWM")
        results = []
        threads = [threading.Thread(target=lambda: results.append(post(self.web, "/", flood)[0]))
                   for _ in range(16)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(60)
        self.assertEqual(results, [413] * 16)
        growth_mib = (proc_status_kib(folder.proc.pid, "VmHWM") - before) / 1024
        if not SANITIZED:
            # Sixteen 1 MiB requests at once; decoding their fields cost about 60 MiB each.
            self.assertLess(growth_mib, 160, "peak RSS grew by %.0f MiB" % growth_mib)

        refusal = "HTTP: Too many form fields:[%d] from [127.0.0.1] for [/]" % (len(flood) // 2)
        self.assertTrue(wait_until(lambda: folder.log_texts().count(refusal) == 17))
        self.assertEqual(folder.stop(), 0)
        texts = folder.log_texts()
        self.assertEqual(texts.count(refusal), 17)
        self.assertNotIn("HTTP: Login ERROR user:", texts, "no refused request reached the login")
        self.assertEqual(texts.count("HTTP: Login ERROR user:x"), 1)

    def test_out_of_descriptors_the_console_waits_between_accepts_and_logs_once(self):
        # The idle program holds about 110: most are the reactors (epoll, eventfd,
        # timerfd) that each of the client channel's 32 threads gets at its start.
        limit = 144

        def few_descriptors():  # the hard limit too: the program raises its soft limit to it
            resource.setrlimit(resource.RLIMIT_NOFILE, (limit, limit))

        folder = self.started(few_descriptors)
        pending = []
        try:
            for _ in range(limit + 16):  # the kernel completes them; the program cannot take them all
                pending.append(socket.create_connection(("127.0.0.1", self.web), timeout=5))
            failure = "HTTP: Accepting a browser connection failed: Too many open files"
            self.assertTrue(folder.wait_for_line(failure), folder.log_texts())
            start = cpu_seconds(folder.proc.pid)
            time.sleep(2.0)
            used = cpu_seconds(folder.proc.pid) - start
            # Retrying at once took more than a whole core; waiting 100 ms between tries takes next to nothing.
            self.assertLess(used, 0.5 if not SANITIZED else 1.0, "CPU seconds in 2 s: %.2f" % used)
            # One line per try would be about twenty in these 2 s. A slot freed meanwhile (a
            # connection that timed out) ends an episode, so a loaded machine may see a second one.
            self.assertIn(folder.log_texts().count(failure), (1, 2), "one line per episode, not per try")
        finally:
            for s in pending:
                s.close()
        self.assertTrue(self.console_answers(folder), "the console serves again once descriptors are free")
        self.assertEqual(folder.stop(), 0)

    def test_control_bytes_from_the_browser_socket_are_escaped_in_the_log(self):
        folder = self.started()
        ws = websocket.create_connection("ws://127.0.0.1:%d/" % self.web, timeout=10)
        try:
            ws.send("nul\x00esc\x1b[2Jbell\x07\ttab\r\nnext")
        finally:
            ws.close()
        expected = "HTTP: Message:[nul\\x00esc\\x1B[2Jbell\\x07\ttab\\r\\nnext]"
        self.assertTrue(folder.wait_for_line(expected), folder.log_texts())
        self.assertEqual(folder.stop(), 0)
        for name in os.listdir(folder.log_dir):
            with open(os.path.join(folder.log_dir, name), "rb") as f:
                data = f.read()
            self.assertFalse(re.search(rb"[\x00-\x08\x0b-\x0c\x0e-\x1f]", data), "no raw control byte in the log")
            self.assertEqual(data.count(b"\r"), data.count(b"\r\n"))
            self.assertEqual(data.count(b"\n"), data.count(b"\r\n"))


if __name__ == "__main__":
    EXECUTABLE = sys.argv[1]
    run_tests(sys.argv[:1])
