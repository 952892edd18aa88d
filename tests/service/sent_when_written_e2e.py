"""A client counts as sent for the message list once the list's whole write
to it has completed. With a list of several MB, clients with a small receive
buffer that read nothing of it and then reset their connection were never
handed the whole list: every message must still show "gesendet 0" on the
home page. A client that then reads the list whole counts, so every message
shows 1. The clients are Python's websocket-client."""
import os
import socket
import struct
import sys
import time
import unittest

import websocket

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
sys.path.insert(0, HERE)
import console_load  # noqa: E402
from delivery_memory_e2e import counters, home_page  # noqa: E402
from service_harness import run_tests, started_folder, wait_until  # noqa: E402

EXECUTABLE = None
SANITIZED = bool(os.environ.get("SORVANE_SANITIZE"))
MESSAGE_BYTES = 100_000


def kernel_send_buffer_limit():
    with open("/proc/sys/net/ipv4/tcp_wmem") as f:
        return int(f.read().split()[2])


# The server's socket takes up to the kernel's send buffer limit (4 MiB on
# Debian, about 2.8 MB of it payload) of a list its client does not read: the
# list must be larger, or its write completes and rightly counts. So the same
# size under the sanitizers too.
MESSAGES = 40 + max(0, kernel_send_buffer_limit() - 4 * 1024 * 1024) // MESSAGE_BYTES
NON_READERS = 10
RECEIVE_BUFFER = 4096
IO_TIMEOUT = 120 if SANITIZED else 30


def ini(web, sock):
    return "[server]\nwebport=%d\nsocketport=%d\n[debug]\nlevel=0\n" % (web, sock)


def connect(port, **options):
    return websocket.create_connection("ws://127.0.0.1:%d/" % port, timeout=IO_TIMEOUT, **options)


def non_reader(port):
    """A client whose small receive buffer the list fills at once; returns
    once the list has begun to arrive, so that its write is under way."""
    client = connect(port, sockopt=[(socket.SOL_SOCKET, socket.SO_RCVBUF, RECEIVE_BUFFER)])
    client.sock.recv(1, socket.MSG_PEEK)
    return client


def reset(client):
    client.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    client.sock.close()


def sent_counters(web, cookie):
    return sorted(values["cs"] for values in counters(home_page(web, cookie)).values())


class SentWhenWrittenTest(unittest.TestCase):
    def test_clients_that_reset_before_their_list_was_written_are_not_sent(self):
        folder, web, sock = started_folder(self, EXECUTABLE, ini)
        cookie = console_load.login_when_ready(web)
        self.assertTrue(cookie)
        for i in range(MESSAGES):
            console_load._post(web, "/new", {"type": "Alarm", "title": "Gross %d" % i,
                                             "message": chr(ord("a") + i % 26) * MESSAGE_BYTES}, cookie)
        self.assertEqual(len(counters(home_page(web, cookie))), MESSAGES)

        clients = [non_reader(sock) for _ in range(NON_READERS)]
        for client in clients:
            reset(client)
        # A moment for the server to see the resets: a record made at the
        # write's start would show by now.
        time.sleep(1)
        self.assertEqual(sent_counters(web, cookie), ["0"] * MESSAGES)

        reader = connect(sock)
        self.addCleanup(reader.close)
        started = time.monotonic()
        text = reader.recv()
        print("the whole list, %d bytes, read in %.2f s" % (len(text), time.monotonic() - started), file=sys.stderr)
        self.assertGreater(len(text), MESSAGES * MESSAGE_BYTES)
        wait_until(lambda: sent_counters(web, cookie) == ["1"] * MESSAGES, timeout=IO_TIMEOUT, step=0.2)
        self.assertEqual(sent_counters(web, cookie), ["1"] * MESSAGES)
        reader.close()
        self.assertEqual(folder.stop(), 0)


if __name__ == "__main__":
    EXECUTABLE = sys.argv.pop(1)
    run_tests(sys.argv)
