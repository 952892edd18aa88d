"""Delivery counters when connections overlap: long-lived clients hold low
slots while thousands of short ones come and go around them, each ending in
one of several ways (report then close, report then reset, report and close
frame in one write, bare close), while the operator removes some messages and
raises new ones. The messages that stay all along must show exact counters."""
import json
import os
import socket
import struct
import sys
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
sys.path.insert(0, HERE)
import console_load  # noqa: E402
from delivery_memory_e2e import (HANDSHAKE, PONG_FRAME, ServerFolder, counters, free_port, home_page,  # noqa: E402
                                 ini, masked_text_frame, read_until)
from service_harness import run_tests, wait_until  # noqa: E402

EXECUTABLE = None
SANITIZED = bool(os.environ.get("SORVANE_SANITIZE"))
STABLE = 10
REMOVABLE = 10
LONG_LIVED = 8
THREADS = 16
CYCLES = 600 if SANITIZED else int(os.environ.get("OVERLAP_CYCLES", "4000"))
IO_TIMEOUT = 120 if SANITIZED else 30
CLOSE_FRAME = b"\x88\x82\0\0\0\0\x03\xe8"


def opened(port):
    sock = socket.create_connection(("127.0.0.1", port), timeout=IO_TIMEOUT)
    sock.sendall(HANDSHAKE)
    received = read_until(sock, b"", lambda r: r.find(b"\r\n\r\n") >= 0 and len(r) > r.find(b"\r\n\r\n") + 4)
    assert received.startswith(b"HTTP/1.1 101"), received[:80]
    return sock, received


def cycle(port, n, report):
    sock, received = opened(port)
    try:
        style = n % 4
        if style in (0, 1):
            sock.sendall(masked_text_frame(report) + masked_text_frame("ping"))
            start = len(received)
            read_until(sock, received, lambda r: PONG_FRAME in r[start:])
            if style == 1:
                sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        elif style == 2:
            sock.sendall(masked_text_frame(report) + CLOSE_FRAME)
            try:
                while sock.recv(1 << 20):
                    pass
            except ConnectionResetError:
                pass
        return style != 3
    finally:
        sock.close()


class DeliveryOverlapTest(unittest.TestCase):
    def test_counters_exact_under_overlap(self):
        web, port = free_port(), free_port()
        folder = ServerFolder(EXECUTABLE, ini(web, port))
        folder.start()
        try:
            cookie = console_load.login_when_ready(web)
            self.assertTrue(cookie)
            console_load.raise_messages(web, cookie, STABLE, prefix="Stable")
            stable = list(counters(home_page(web, cookie)))
            console_load.raise_messages(web, cookie, REMOVABLE, prefix="Gone")
            removable = [i for i in counters(home_page(web, cookie)) if i not in stable]
            self.assertEqual((len(stable), len(removable)), (STABLE, REMOVABLE))
            everything = stable + removable
            long_lived = []
            for i in range(LONG_LIVED):
                sock, received = opened(port)
                start = len(received)
                sock.sendall(masked_text_frame(json.dumps({"received": stable, "confirm": stable[i % STABLE]})) +
                             masked_text_frame("ping"))
                read_until(sock, received, lambda r: PONG_FRAME in r[start:])  # a heartbeat may follow it
                long_lived.append(sock)

            lock = threading.Lock()
            state = {"next": 0, "reported": 0, "confirms": [0] * STABLE, "failures": []}

            def worker():
                while True:
                    with lock:
                        if state["next"] >= CYCLES or state["failures"]:
                            return
                        n = state["next"]
                        state["next"] += 1
                    report = json.dumps({"received": everything, "confirm": stable[n % STABLE]})
                    try:
                        reported = cycle(port, n, report)
                    except Exception as e:  # noqa: BLE001
                        with lock:
                            state["failures"].append("cycle %d: %r" % (n, e))
                        return
                    if reported:
                        with lock:
                            state["reported"] += 1
                            state["confirms"][n % STABLE] += 1

            def operator():
                for i, message_id in enumerate(removable):
                    time.sleep(0.05)
                    console_load._post(web, "/update", {"id": message_id, "action": "remove"}, cookie)
                    console_load.raise_messages(web, cookie, 1, prefix="Late %d" % i)

            threads = [threading.Thread(target=worker) for _ in range(THREADS)] + [threading.Thread(target=operator)]
            for t in threads:
                t.start()
            started = time.monotonic()
            for t in threads:
                t.join()
            print("cycles took %.1f s" % (time.monotonic() - started), file=sys.stderr)
            self.assertEqual(state["failures"], [])  # the server's log tail comes with the failure
            for sock in long_lived:
                sock.close()

            expected = {}
            for i, message_id in enumerate(stable):
                confirmed = state["confirms"][i] + sum(1 for k in range(LONG_LIVED) if k % STABLE == i)
                expected[message_id] = {"cs": str(CYCLES + LONG_LIVED), "cr": str(state["reported"] + LONG_LIVED),
                                        "cc": str(confirmed)}
            last = {}

            def settled():
                nonlocal last
                page = counters(home_page(web, cookie))
                last = {k: v for k, v in page.items() if k in expected}
                return last == expected

            wait_until(settled, timeout=IO_TIMEOUT, step=0.5)
            self.assertEqual(last, expected)
            page = counters(home_page(web, cookie))
            self.assertFalse(set(removable) & set(page))
            for message_id, values in page.items():
                if message_id in expected:
                    continue
                self.assertLessEqual(int(values["cs"]), CYCLES + LONG_LIVED, message_id)
                self.assertEqual(values["cr"], "0", message_id)  # nobody reported the late ones
        finally:
            self.assertEqual(folder.stop(), 0)
            folder.cleanup()


if __name__ == "__main__":
    EXECUTABLE = sys.argv.pop(1)
    run_tests(sys.argv)
