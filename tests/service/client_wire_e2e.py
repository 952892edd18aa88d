"""The client channel of the whole program as a raw RFC 6455 client sees it:
frames written in the same send as the opening request, a frame header that
announces too much with no payload behind it, and reports that are JSON
however unusual, recorded as the console shows them."""
import base64
import json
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
from service_harness import ServerFolder, free_port, run_tests, wait_until  # noqa: E402

EXECUTABLE = None
WAIT = 60  # seconds; only a fault makes an answer take that long


def request(port):
    key = base64.b64encode(os.urandom(16)).decode()
    return ("GET / HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\n\r\n" % (port, key)).encode()


def text_frame(text):
    return websocket.ABNF.create_frame(text, websocket.ABNF.OPCODE_TEXT).format()


class RawClient:
    """One connection whose bytes the test writes itself; reads the server's frames."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=WAIT)
        self.data = b""

    def send(self, data):
        self.sock.sendall(data)

    def _take(self, count):
        while len(self.data) < count:
            chunk = self.sock.recv(1 << 16)
            if not chunk:
                raise EOFError("closed after %d bytes" % len(self.data))
            self.data += chunk
        taken, self.data = self.data[:count], self.data[count:]
        return taken

    def status(self):
        while b"\r\n\r\n" not in self.data:
            chunk = self.sock.recv(4096)
            if not chunk:
                raise EOFError("closed during the handshake")
            self.data += chunk
        head, self.data = self.data.split(b"\r\n\r\n", 1)
        return head.split(b"\r\n")[0].decode()

    def frame(self):
        """(opcode, payload) of the next frame."""
        first, second = self._take(2)
        length = second & 0x7F
        if length == 126:
            length = struct.unpack("!H", self._take(2))[0]
        elif length == 127:
            length = struct.unpack("!Q", self._take(8))[0]
        return first & 0x0F, self._take(length)

    def texts_until(self, wanted):
        """The texts up to and including `wanted`; stops at a close frame.
        Heartbeats keep an idle connection busy, so the wait has an end of its own."""
        texts = []
        deadline = time.monotonic() + WAIT
        while time.monotonic() < deadline:
            opcode, payload = self.frame()
            if opcode == 0x8:
                texts.append("close %d" % struct.unpack("!H", payload[:2])[0])
                return texts
            if opcode == 0x1:
                texts.append(payload.decode("utf-8"))
                if texts[-1] == wanted:
                    return texts
        return texts + ["nothing more for %d s" % WAIT]

    def close(self):
        self.sock.close()


class ClientWireTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.port, cls.web = free_port(), free_port()
        cls.folder = ServerFolder(EXECUTABLE, "[server]\nwebport=%d\nsocketport=%d\n" % (cls.web, cls.port))
        cls.folder.start()
        assert cls.folder.wait_for_line("Socket Port:%d" % cls.port), cls.folder.log_texts()

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def client(self):
        client = RawClient(self.port)
        self.addCleanup(client.close)
        return client

    def test_frames_sent_with_the_opening_request_are_read(self):
        report = json.dumps({"guid": "g", "received": ["x" * 36] * 2600})  # about 100 KB
        cases = [
            ("a first ping", [text_frame("ping")]),
            ("a first large report, then ping", [text_frame(report), text_frame("ping")]),
        ]
        for name, frames in cases:
            with self.subTest(name):
                client = self.client()
                client.send(request(self.port) + b"".join(frames))
                self.assertEqual(client.status(), "HTTP/1.1 101 Switching Protocols")
                texts = client.texts_until("pong")
                self.assertEqual(texts[-1], "pong", texts)

    def test_a_header_announcing_more_than_the_limit_is_refused_without_its_payload(self):
        client = self.client()
        client.send(request(self.port))
        self.assertEqual(client.status(), "HTTP/1.1 101 Switching Protocols")
        # FIN, text; masked, 8-byte length of 2 MiB; the mask; no payload byte.
        client.send(bytes([0x81, 0x80 | 127]) + struct.pack("!Q", 2 << 20) + os.urandom(4))
        texts = client.texts_until(None)
        self.assertEqual(texts[-1], "close 1009", texts)

    def test_reports_with_numbers_beyond_the_range_of_a_double_are_recorded(self):
        cookie = console_load.login_when_ready(self.web)
        self.assertTrue(cookie)
        console_load.raise_messages(self.web, cookie, 1, prefix="Numbers")
        message_id = list(counters(home_page(self.web, cookie)))[-1]
        reports = [
            '{"received":["%s"],"confirm":"%s"}',
            '{"received":["%s"],"confirm":"%s","x":1e400}',
            '{"x":[-1E+400,{"y":1e99999}],"received":["%s",1e400],"guid":1e400,"confirm":"%s"}',
        ]
        for report in reports:
            with self.subTest(report):
                client = self.client()
                client.send(request(self.port) + text_frame(report % (message_id, message_id)) + text_frame("ping"))
                self.assertEqual(client.status(), "HTTP/1.1 101 Switching Protocols")
                texts = client.texts_until("pong")
                self.assertEqual(texts[-1], "pong", texts)
        shown = {}

        def all_recorded():
            shown.update(counters(home_page(self.web, cookie))[message_id])
            return shown["cr"] == shown["cc"] == str(len(reports))

        wait_until(all_recorded, timeout=WAIT, step=0.2)
        self.assertEqual((shown["cr"], shown["cc"]), (str(len(reports)),) * 2, shown)


if __name__ == "__main__":
    EXECUTABLE = sys.argv.pop(1)
    run_tests(sys.argv)
