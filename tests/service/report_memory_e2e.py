"""What reading desktop clients' reports costs the real program: 32 clients
each send one report of 1 MiB whose "received" array holds nothing but nested
arrays, all at the same time. The server's peak memory must stay far below
what building those reports whole would take, most of it must be given back
once the clients have closed, and a new client must still be served.

Also a driver: `report_memory_e2e.py <executable> --figures <runs>` prints
the peak and the memory held 30 s afterwards, for before/after figures."""
import json
import os
import sys
import threading
import time
import unittest

import websocket

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
sys.path.insert(0, HERE)
from service_harness import ServerFolder, free_port, proc_status_kib, run_tests, started_folder, wait_until  # noqa: E402

EXECUTABLE = None
SANITIZED = bool(os.environ.get("SORVANE_SANITIZE"))  # the sanitizers keep memory of their own

CLIENTS = 32
REPORT_LIMIT = 1024 * 1024  # the largest message the client port takes
# With a sanitizer every report is read many times slower; progress, not a
# window, is what the waits below look for, so this only bounds a hang.
ANSWER_TIMEOUT = 900 if SANITIZED else 300
# What may stay held once the clients have closed: the allocator keeps some.
HELD_AFTER_KIB = 64 * 1024


def ini(web, sock):
    return "[server]\nwebport=%d\nsocketport=%d\n[debug]\nlevel=0\n" % (web, sock)


def nested_arrays_report():
    """One report of just under 1 MiB: "received" holds small nested arrays."""
    head, tail, element = '{"guid":"big","received":[', "]}", "[[[]],[]]"
    count = (REPORT_LIMIT - len(head) - len(tail) + 1) // (len(element) + 1)
    text = head + ",".join([element] * count) + tail
    assert len(text) <= REPORT_LIMIT
    return text


def wait_for_pong(ws):
    """Reads until the answer to our "ping": the server handles one client's
    texts in order, so the report before it has been read whole by then."""
    deadline = time.monotonic() + ANSWER_TIMEOUT
    while time.monotonic() < deadline:  # the server's own "ping" may come first
        if ws.recv() == "pong":
            return
    raise TimeoutError("no pong")


def send_reports_at_once(sock_port, report):
    """Every client connects and takes its list first; then all send their
    report together and wait for the server to have read it."""
    url = "ws://127.0.0.1:%d/" % sock_port
    clients = [websocket.create_connection(url, timeout=ANSWER_TIMEOUT) for _ in range(CLIENTS)]
    for ws in clients:
        ws.recv()  # the message list at connect
    start = threading.Barrier(CLIENTS)
    failures = []

    def report_once(ws):
        try:
            start.wait(timeout=60)
            ws.send(report)
            ws.send("ping")
            wait_for_pong(ws)
        except Exception as e:  # noqa: BLE001 - any failure of a client fails the test
            failures.append(repr(e))

    threads = [threading.Thread(target=report_once, args=(ws,)) for ws in clients]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return clients, failures


class ReportMemory(unittest.TestCase):
    def started(self):
        folder, _, sock = started_folder(self, EXECUTABLE, ini)
        return folder, sock

    def test_large_reports_of_nested_arrays_are_read_without_holding_them_whole(self):
        folder, sock = self.started()
        pid = folder.proc.pid
        rss_before, peak_before = proc_status_kib(pid, "VmRSS"), proc_status_kib(pid, "VmHWM")
        clients, failures = send_reports_at_once(sock, nested_arrays_report())
        peak_after = proc_status_kib(pid, "VmHWM")
        for ws in clients:
            ws.close()
        held = lambda: proc_status_kib(pid, "VmRSS") - rss_before  # noqa: E731
        given_back = wait_until(lambda: held() < HELD_AFTER_KIB, 60, step=0.5)
        print("32 reports of 1 MiB: peak RSS %d -> %d KiB (+%d MiB); RSS %d KiB before, %d KiB after closing"
              % (peak_before, peak_after, (peak_after - peak_before) // 1024, rss_before, rss_before + held()))
        self.assertEqual(failures, [])
        self.assertNotIn("Error", folder.log_texts())
        if not SANITIZED:
            self.assertLess(peak_after - peak_before, 200 * 1024)
            self.assertTrue(given_back, "%d KiB still held after the clients closed" % held())

        # The channel still serves a new client.
        ws = websocket.create_connection("ws://127.0.0.1:%d/" % sock, timeout=30)
        self.addCleanup(ws.close)
        self.assertEqual(json.loads(ws.recv()), {"items": []})
        ws.send('{"received":["A"],"confirm":"A"}')
        ws.send("ping")
        wait_for_pong(ws)
        self.assertEqual(folder.stop(), 0)


def figures(executable, rounds):
    """Peak and held memory of `rounds` runs, one line each."""
    for _ in range(rounds):
        web, sock = free_port(), free_port()
        folder = ServerFolder(executable, ini(web, sock))
        try:
            folder.start()
            wait_until(lambda: "ServiceStart" in folder.log_texts())
            pid = folder.proc.pid
            wait_until(lambda: proc_status_kib(pid, "VmRSS") > 0)
            time.sleep(1)
            rss_before, peak_before = proc_status_kib(pid, "VmRSS"), proc_status_kib(pid, "VmHWM")
            clients, failures = send_reports_at_once(sock, nested_arrays_report())
            peak_after = proc_status_kib(pid, "VmHWM")
            for ws in clients:
                ws.close()
            time.sleep(30)
            print("RSS before %d KiB, peak before %d KiB, peak after %d KiB, RSS 30 s after closing %d KiB%s"
                  % (rss_before, peak_before, peak_after, proc_status_kib(pid, "VmRSS"),
                     "; failures: %s" % failures if failures else ""), flush=True)
        finally:
            folder.cleanup()


if __name__ == "__main__":
    EXECUTABLE = sys.argv.pop(1)
    if "--figures" in sys.argv:
        figures(EXECUTABLE, int(sys.argv[sys.argv.index("--figures") + 1]) if len(sys.argv) > 2 else 1)
    else:
        run_tests(sys.argv)
