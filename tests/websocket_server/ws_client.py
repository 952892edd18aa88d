#!/usr/bin/python3
"""Client side of the WebSocket server tests, on Debian's python3-websocket.

usage: ws_client.py PORT SCENARIO [ARGS...]
Prints one result line per finding; the C++ test reads them after the exit.
"""
import base64
import random
import resource
import socket
import struct
import sys
import threading
import time

import websocket
from websocket import ABNF

PORT = int(sys.argv[1])
URL = f"ws://127.0.0.1:{PORT}/"
TIMEOUT = 20


def out(*words):
    print(*words, flush=True)


def connect(**options):
    return websocket.create_connection(URL, timeout=TIMEOUT, **options)


def close_code(frame):
    return struct.unpack("!H", frame.data[:2])[0] if len(frame.data) >= 2 else 0


def next_frame(ws):
    """The next frame, pings included; None when the socket ended."""
    try:
        return ws.recv_frame()
    except (websocket.WebSocketConnectionClosedException, ConnectionError, OSError):
        return None


def echo():
    ws = connect()
    out("first", ws.recv())
    ws.send("hello \u00fc\u20ac/")
    out("echo", ws.recv())
    ws.close()
    out("closed")


def echo_ipv6():
    global URL
    URL = f"ws://[::1]:{PORT}/"
    echo()


def fragments():
    ws = connect()
    ws.recv()
    ws.send_frame(ABNF.create_frame("ab", ABNF.OPCODE_TEXT, fin=0))
    ws.send_frame(ABNF.create_frame("cd", ABNF.OPCODE_CONT, fin=0))
    ws.send_frame(ABNF.create_frame("ef", ABNF.OPCODE_CONT, fin=1))
    out("echo", ws.recv())
    ws.close()


def send_then_close_code(text_or_bytes, binary=False):
    """Sends one message and reports the close code the server answers with."""
    ws = connect()
    ws.recv()
    ws.send(text_or_bytes, ABNF.OPCODE_BINARY if binary else ABNF.OPCODE_TEXT)
    report_until_close(ws)


def report_until_close(ws, first_text_ends=False):
    """Reports each frame the server sends until it closes (or, when asked,
    until its first text, after which the client closes)."""
    while True:
        frame = next_frame(ws)
        if frame is None:
            out("ended")
            return
        if frame.opcode == ABNF.OPCODE_CLOSE:
            out("close", close_code(frame))
            return
        if first_text_ends and frame.opcode == ABNF.OPCODE_TEXT:
            out("text", frame.data.decode("utf-8", "replace"))
            ws.close()
            return
        out("text", frame.data.decode("utf-8", "replace")[:40])


def exception():
    send_then_close_code("boom")


def limit():
    ws = connect()
    ws.recv()
    ws.send("x" * (1024 * 1024))
    out("echo", ws.recv())
    ws.close()
    send_then_close_code("y" * (1024 * 1024 + 1))


def send_frame_start(ws, length, payload):
    """A masked text frame header announcing `length` bytes, then only `payload`."""
    mask = b"\x01\x02\x03\x04"
    if length < 126:
        size = bytes([0x80 | length])
    elif length < 65536:
        size = bytes([0x80 | 126]) + struct.pack("!H", length)
    else:
        size = bytes([0x80 | 127]) + struct.pack("!Q", length)
    masked = bytes(b ^ mask[i % 4] for i, b in enumerate(payload))
    ws.sock.sendall(bytes([0x81]) + size + mask + masked)


def stall(kind, gap="0.15"):
    """Begins a message and lets it wait (or not), then reports what the
    server sends until it closes. A trickle waits `gap` seconds between its bytes."""
    ws = connect()
    ws.recv()
    if kind == "fragment":
        ws.send_frame(ABNF.create_frame("ab", ABNF.OPCODE_TEXT, fin=0))
    elif kind == "frame":
        send_frame_start(ws, 1000, b"0123456789")
    elif kind == "too_big":
        send_frame_start(ws, 2 * 1024 * 1024, b"x" * 1000)
    elif kind == "trickle":
        ws.send_frame(ABNF.create_frame("ab", ABNF.OPCODE_TEXT, fin=0))
        for _ in range(5):
            time.sleep(float(gap))
            ws.send_frame(ABNF.create_frame("cd", ABNF.OPCODE_CONT, fin=0))
        ws.send_frame(ABNF.create_frame("ef", ABNF.OPCODE_CONT, fin=1))
    elif kind == "idle":
        time.sleep(1.0)
        ws.send("still here")
    report_until_close(ws, first_text_ends=True)


def header(kind):
    """Sends a frame header without its payload, or only the first bytes of
    one, then reports what the server sends until it closes."""
    ws = connect()
    ws.recv()
    mask = b"\x01\x02\x03\x04"
    longest = bytes([0x81, 0x80 | 127]) + struct.pack("!Q", 65536) + mask  # 14 bytes
    if kind.startswith("part"):
        ws.sock.sendall(longest[:int(kind[len("part"):])])
    elif kind == "announce_1000":
        send_frame_start(ws, 1000, b"")
    elif kind == "too_big":
        send_frame_start(ws, 2 * 1024 * 1024, b"")
    elif kind == "after_message":
        ws.sock.sendall(ABNF.create_frame("hi", ABNF.OPCODE_TEXT).format() + longest[:3])
    elif kind == "too_big_after_message":
        too_big = bytes([0x81, 0x80 | 127]) + struct.pack("!Q", 2 * 1024 * 1024) + mask
        ws.sock.sendall(ABNF.create_frame("hi", ABNF.OPCODE_TEXT).format() + too_big)
    report_until_close(ws)


def early(kind):
    """Writes the opening request and the first frames in one send, as a
    buffered writer does, then reports the texts that come back until "pong",
    a close or the end."""
    key = base64.b64encode(random.randbytes(16)).decode()
    request = ("GET / HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
               "Sec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\n\r\n" % (PORT, key)).encode()
    frames = b""
    if kind == "report":
        frames += ABNF.create_frame("r" * (100 * 1024), ABNF.OPCODE_TEXT).format()
    frames += ABNF.create_frame("ping", ABNF.OPCODE_TEXT).format()
    sock = socket.create_connection(("127.0.0.1", PORT), timeout=TIMEOUT)
    sock.sendall(request + frames)
    reader = sock.makefile("rb")
    out("status", reader.readline().split()[1].decode())
    while reader.readline() not in (b"\r\n", b""):
        pass
    while True:
        head = reader.read(2)
        if len(head) < 2:
            out("ended")
            return
        length = head[1] & 0x7F
        if length == 126:
            length = struct.unpack("!H", reader.read(2))[0]
        elif length == 127:
            length = struct.unpack("!Q", reader.read(8))[0]
        payload = reader.read(length)
        if head[0] & 0x0F == ABNF.OPCODE_CLOSE:
            out("close", struct.unpack("!H", payload[:2])[0] if len(payload) >= 2 else 0)
            return
        out("text", payload.decode("utf-8", "replace")[:40])
        if payload == b"pong":
            return


def bad_utf8():
    ws = connect()
    ws.recv()
    ws.send_frame(ABNF.create_frame(b"\xc3\x28", ABNF.OPCODE_TEXT))
    frame = next_frame(ws)
    out("close", close_code(frame) if frame is not None and frame.opcode == ABNF.OPCODE_CLOSE else -1)


def frames(count):
    """Collects `count` data frames and checks each is a whole text frame of
    the form 'W<writer>:<seq>:<length>:' followed by filler of that length."""
    count = int(count)
    ws = connect()
    ws.recv()  # the identifier
    out("ready")
    last = {}
    bad = 0
    for _ in range(count):
        frame = next_frame(ws)
        if frame is None or frame.opcode != ABNF.OPCODE_TEXT or not frame.fin:
            bad += 1
            break
        head, _, body = frame.data.decode("utf-8").partition("|")
        writer, seq, length = head.split(":")
        if len(body) != int(length) or body != writer[-1] * int(length) or int(seq) != last.get(writer, -1) + 1:
            bad += 1
        last[writer] = int(seq)
    out("frames", sum(v + 1 for v in last.values()), "bad", bad)
    ws.close()


def watch(seconds):
    """Reports every frame for a while: text, ping or close."""
    ws = connect()
    ws.recv()
    ws.settimeout(0.2)
    end = time.monotonic() + float(seconds)
    while time.monotonic() < end:
        try:
            frame = ws.recv_frame()
        except websocket.WebSocketTimeoutException:
            continue
        except (websocket.WebSocketConnectionClosedException, ConnectionError, OSError):
            out("ended")
            return
        if frame.opcode == ABNF.OPCODE_PING:
            ws.pong(frame.data)
            out("ping")
        elif frame.opcode == ABNF.OPCODE_CLOSE:
            out("close", close_code(frame))
            return
        else:
            out("text", frame.data.decode("utf-8"))
    ws.close()


def collect():
    """Reports every text frame by its length and first character, until the text 'end'."""
    ws = connect()
    ws.recv()  # the identifier
    out("ready")
    while True:
        frame = next_frame(ws)
        if frame is None:
            out("ended")
            return
        if frame.opcode == ABNF.OPCODE_TEXT:
            if frame.data == b"end":
                break
            out("frame", len(frame.data), frame.data[:1].decode())
    out("end")
    ws.close()


def slow_reader(seconds):
    """Connects and never reads again, with a small receive buffer."""
    ws = connect(sockopt=((socket.SOL_SOCKET, socket.SO_RCVBUF, 4096),))
    out("connected")
    time.sleep(float(seconds))
    ws.sock.close()


def raise_file_limit():
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))


def hold(count, seconds):
    """Opens many connections and keeps them until the server ends them."""
    raise_file_limit()
    clients = []
    for _ in range(int(count)):
        clients.append(connect())
    out("connected", len(clients))
    time.sleep(float(seconds))


def churn(count, seconds):
    """Connections that read a little and go away, politely or abruptly,
    at scattered moments, from several threads."""
    raise_file_limit()
    count = int(count)
    rng = random.Random(7)
    delays = [rng.uniform(0, float(seconds)) for _ in range(count)]
    done = []

    def one(delay, abrupt):
        try:
            ws = connect()
            end = time.monotonic() + delay
            ws.settimeout(0.05)
            while time.monotonic() < end:
                try:
                    ws.recv()
                except websocket.WebSocketTimeoutException:
                    pass
            if abrupt:
                ws.sock.shutdown(socket.SHUT_RDWR)
                ws.sock.close()
            else:
                ws.close()
            done.append(1)
        except Exception as error:  # noqa: BLE001 - reported to the test
            out("client-error", repr(error))

    threads = [threading.Thread(target=one, args=(d, i % 2 == 0)) for i, d in enumerate(delays)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    out("done", len(done))


SCENARIOS = {
    "echo": echo,
    "echo_ipv6": echo_ipv6,
    "fragments": fragments,
    "exception": exception,
    "limit": limit,
    "bad_utf8": bad_utf8,
    "stall": stall,
    "header": header,
    "early": early,
    "frames": frames,
    "watch": watch,
    "collect": collect,
    "slow_reader": slow_reader,
    "hold": hold,
    "churn": churn,
}

if __name__ == "__main__":
    SCENARIOS[sys.argv[2]](*sys.argv[3:])
