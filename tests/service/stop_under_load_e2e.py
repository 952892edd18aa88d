"""The real program stopped while its client threads are busy, and run out of
file descriptors: it must end with exit 0 and its log's last line in the first
case, soon, without working through the reports under way, and serve again
once descriptors are free in the second.

Also a driver: `stop_under_load_e2e.py <executable> --stops <runs>` prints the
exit status of that many loaded stops, for before/after figures."""
import http.client
import json
import os
import re
import resource
import signal
import socket
import subprocess
import sys
import threading
import time
import unittest

import websocket

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
sys.path.insert(0, HERE)
from service_harness import ServerFolder, free_port, run_tests, wait_until  # noqa: E402
from console_load import login_when_ready, raise_messages  # noqa: E402

EXECUTABLE = None
SANITIZED = bool(os.environ.get("SORVANE_SANITIZE"))

# Raising a message sends the whole list, so raising n costs about n squared; a
# sanitizer build is slow enough that a quarter of them keeps its threads as busy.
MESSAGES = 500 if SANITIZED else 2000
IDLE_CLIENTS = 200
REPORTERS = 4
REPORT_BYTES = 1000 * 1000


def ini(web, sock, level=None):
    return "[server]\nwebport=%d\nsocketport=%d\n" % (web, sock) + ("[debug]\nlevel=%d\n" % level if level else "")


def raise_limit():
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))


def client(sock_port, timeout=30):
    return websocket.create_connection("ws://127.0.0.1:%d/" % sock_port, timeout=timeout)


def received_report(ids):
    """A "received" report of about REPORT_BYTES that names real messages."""
    names, size, i = [], 20, 0
    while size < REPORT_BYTES - 40:
        names.append(ids[i % len(ids)])
        size += len(ids[0]) + 3
        i += 1
    return json.dumps({"guid": "load", "received": names})


class Reporter(threading.Thread):
    """A client that sends its large report again and again and never reads."""

    def __init__(self, sock_port, report):
        super().__init__(daemon=True)
        self.ws = client(sock_port)
        self.report = report
        self.sent = 0
        self.running = True

    def run(self):
        try:
            while self.running:
                self.ws.send(self.report)
                self.sent += 1
        except Exception:
            pass  # the server has gone


class LoadedService:
    """The program with many messages, idle clients and busy reporters."""

    def __init__(self, executable, messages=MESSAGES, idle_clients=IDLE_CLIENTS, named=None, level=None):
        """The reporters name the first `named` messages (all by default)."""
        self.web, self.sock = free_port(), free_port()
        self.folder = ServerFolder(executable, ini(self.web, self.sock, level))
        self.folder.start()
        self.cookie = login_when_ready(self.web)
        assert self.cookie, self.folder.log_texts()
        raise_messages(self.web, self.cookie, messages)
        first = client(self.sock)
        self.ids = [item["id"] for item in json.loads(first.recv())["items"]]
        assert len(self.ids) == messages, len(self.ids)
        self.idle = [first] + [client(self.sock) for _ in range(idle_clients - 1)]
        report = received_report(self.ids[:named])
        self.reporters = [Reporter(self.sock, report) for _ in range(REPORTERS)]
        for r in self.reporters:
            r.start()

    def busy(self, timeout=30):
        return wait_until(lambda: all(r.sent >= 2 for r in self.reporters), timeout=timeout)

    def sent(self):
        """How many reports each reporter has handed to its socket so far."""
        return [r.sent for r in self.reporters]

    def counters(self, message_id):
        """The received and confirmed counters that the console shows for a message."""
        connection = http.client.HTTPConnection("127.0.0.1", self.web, timeout=60)
        try:
            connection.request("GET", "/", headers={"Cookie": "IDHTTPSESSIONID=" + self.cookie})
            page = connection.getresponse().read().decode("utf-8")
        finally:
            connection.close()
        return tuple(re.search('id="%s_%s">([^<]*)<' % (kind, message_id), page).group(1) for kind in ("cr", "cc"))

    def stop(self):
        """Exit status of a SIGTERM while the reporters keep sending."""
        try:
            return self.folder.stop(timeout=60 if SANITIZED else 20)
        finally:
            for r in self.reporters:
                r.running = False
            for ws in self.idle:
                try:
                    ws.sock.close()
                except Exception:
                    pass

    def cleanup(self):
        self.stop()
        self.folder.cleanup()


def loaded_stop(executable):
    service = LoadedService(executable)
    try:
        service.busy()
        time.sleep(0.5)
        status = service.stop()
        texts = service.folder.log_texts()
        stderr = service.folder.stderr_lines()
        faults = [i for i, line in enumerate(stderr) if "ERROR" in line or "WARNING" in line or "terminate" in line]
        return status, (texts[-1] if texts else None), stderr[faults[0]:faults[0] + 40] if faults else stderr[-3:]
    finally:
        service.cleanup()


class StopUnderLoadTest(unittest.TestCase):
    def test_a_stop_while_reports_keep_the_client_threads_busy_ends_cleanly(self):
        for run in range(2 if SANITIZED else 3):
            with self.subTest(run=run):
                status, last, stderr = loaded_stop(EXECUTABLE)
                self.assertEqual(status, 0, stderr)
                self.assertEqual(last, "Logger DoTerminate")


class StopLeavesReportsTest(unittest.TestCase):
    MESSAGES = 200

    def test_a_stop_leaves_the_reports_under_way_and_records_those_before_it(self):
        # At level 5 every recorded identifier has its line and the stop its
        # own, so the log tells what was recorded after the stop had begun.
        # The reporters name every message but the last, which a client of our own reports.
        service = LoadedService(EXECUTABLE, messages=self.MESSAGES, idle_clients=1, named=self.MESSAGES - 1,
                                level=5)
        self.addCleanup(service.cleanup)
        last = service.ids[-1]
        own = client(service.sock)
        self.addCleanup(own.close)
        own.send(json.dumps({"guid": "own", "received": [last], "confirm": last}))
        own.send("ping")
        while own.recv() != "pong":  # one client's texts are handled in order
            pass
        self.assertEqual(service.counters(last), ("1", "1"))

        self.assertTrue(service.busy(timeout=120 if SANITIZED else 30), service.sent())
        stopping = time.monotonic()
        status = service.stop()
        took = time.monotonic() - stopping
        texts = service.folder.log_texts()
        self.assertEqual(status, 0, service.folder.stderr_lines()[-40:])
        self.assertEqual(texts[-1], "Logger DoTerminate")
        during_stop = texts[texts.index("ServiceStop"):texts.index("ServiceStop 1")]
        recorded = [t for t in during_stop if t.startswith("received Msg-ID:")]
        print("\n%d reporters, %d messages: %d identifiers recorded after the stop began, the stop took %.2f s"
              % (REPORTERS, self.MESSAGES, len(recorded), took))
        # Each reporter may have been past its look at the stop with one identifier.
        self.assertLessEqual(len(recorded), REPORTERS)
        if not SANITIZED:
            self.assertLess(took, 5)


class OutOfDescriptorsTest(unittest.TestCase):
    @unittest.skipIf(os.environ.get("SORVANE_SANITIZE") == "address",
                     "UBSan's check of an object's type tests the memory through a pipe, which it cannot open "
                     "without a descriptor, and then reports a false fault")
    def test_no_descriptor_left_ends_nothing_and_a_new_client_gets_its_list_once_they_are_free(self):
        web, sock = free_port(), free_port()
        folder = ServerFolder(EXECUTABLE, ini(web, sock))
        self.addCleanup(folder.cleanup)
        folder.start(preexec_fn=raise_limit)
        cookie = login_when_ready(web)
        self.assertTrue(cookie, folder.log_texts())
        raise_messages(web, cookie, 1, "Vor")
        pid = folder.proc.pid
        # What the program holds now, and a limit just above it: a unit's
        # LimitNOFILE reached at run time, as by many open browser sockets.
        held = len(os.listdir("/proc/%d/fd" % pid))
        # The soft limit only: a process may not raise its hard limit again.
        subprocess.run(["prlimit", "--pid", str(pid), "--nofile=%d:" % (held + 8)], check=True)

        pending = []
        try:
            # Browsers and clients alike, more than the limit leaves room for.
            for i in range(40):
                port = web if i % 2 else sock
                try:
                    pending.append(socket.create_connection(("127.0.0.1", port), timeout=5))
                except OSError:
                    break
            # The program is at its limit: every descriptor it may have is in use.
            self.assertTrue(wait_until(lambda: len(os.listdir("/proc/%d/fd" % pid)) >= held + 7, timeout=20),
                            folder.stderr_lines())
            # A desktop client now: the kernel completes its connection, the program cannot take it yet.
            try:
                late = client(sock, timeout=2)
                late.close()
            except Exception:
                pass
            time.sleep(1.0)
            self.assertIsNone(folder.proc.poll(), folder.stderr_lines())
            # The log writer may have no descriptor for its file either, so the
            # line may be lost; written, it is written once for the episode.
            failures = [t for t in folder.log_texts() if t.startswith("Accepting a client failed: ")]
            self.assertLessEqual(len(failures), 1, failures)
        finally:
            for s in pending:
                s.close()
        subprocess.run(["prlimit", "--pid", str(pid), "--nofile=%d:" % resource.getrlimit(resource.RLIMIT_NOFILE)[1]],
                       check=True)

        def gets_list():
            try:
                ws = client(sock, timeout=5)
                try:
                    return json.loads(ws.recv())["items"][0]["title"] == "Vor 0"
                finally:
                    ws.close()
            except Exception:
                return False

        self.assertTrue(wait_until(gets_list, timeout=20), folder.log_texts())
        self.assertIsNone(folder.proc.poll())
        self.assertEqual(folder.stop(), 0)
        self.assertEqual(folder.log_texts()[-1], "Logger DoTerminate")


if __name__ == "__main__":
    EXECUTABLE = sys.argv[1]
    if len(sys.argv) > 3 and sys.argv[2] == "--stops":
        for run in range(int(sys.argv[3])):
            status, last, stderr = loaded_stop(EXECUTABLE)
            print("run %d: exit %s, last line %r %s" % (run, status, last, "" if status == 0 else stderr),
                  flush=True)
        sys.exit(0)
    run_tests(sys.argv[:1] + sys.argv[2:])
