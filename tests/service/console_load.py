"""Loads the web console of a running SorvaneServer the way a hostile or
careless browser could: connect floods, text floods, and an open home page
that counts what it receives. Used by the whole-program tests and by the load
driver under bench/console_flood. Every loop ends at its deadline."""
import http.client
import multiprocessing
import os
import select
import sys
import threading
import time
import urllib.parse

import websocket

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from service_harness import proc_status_kib  # noqa: E402

ADMIN = ("admin", "admin")


def _post(port, path, fields, cookie=None, timeout=30):
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
    try:
        headers = {"Content-Type": "application/x-www-form-urlencoded"}
        if cookie:
            headers["Cookie"] = "IDHTTPSESSIONID=" + cookie
        connection.request("POST", path, urllib.parse.urlencode(fields), headers)
        answer = connection.getresponse()
        answer.read()
        return answer
    finally:
        connection.close()


def login(port, user=ADMIN[0], password=ADMIN[1]):
    """The session cookie of a logged-in console session."""
    answer = _post(port, "/", {"user": user, "pass": password})
    cookie = answer.getheader("Set-Cookie") or ""
    key = "IDHTTPSESSIONID="
    assert cookie.startswith(key), cookie
    return cookie[len(key):].split(";")[0]


def login_when_ready(port, timeout=30.0):
    """The session cookie once the console answers logins, or None."""
    deadline = time.monotonic() + timeout
    while True:
        try:
            return login(port)
        except OSError:
            if time.monotonic() >= deadline:
                return None
            time.sleep(0.2)


def raise_messages(port, cookie, count, prefix="Flut"):
    for i in range(count):
        _post(port, "/new", {"type": "Alarm", "title": "%s %d" % (prefix, i),
                             "message": "Text der Meldung %d" % i}, cookie)


def ws_url(port, path="/"):
    return "ws://127.0.0.1:%d%s" % (port, path)


class PageSocket:
    """An open home page's WebSocket: counts the texts and bytes it receives
    until the server closes it or close() is called."""

    def __init__(self, port, path="/"):
        self.ws = websocket.create_connection(ws_url(port, path), timeout=10)
        self.lock = threading.Lock()
        self.texts = 0
        self.bytes = 0
        self.last = None
        self.closed_by_server_at = None
        self.stop = False
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        self.ws.settimeout(0.2)
        while not self.stop:
            try:
                opcode, data = self.ws.recv_data()
            except websocket.WebSocketTimeoutException:
                continue
            except Exception:
                opcode, data = websocket.ABNF.OPCODE_CLOSE, b""
            if opcode == websocket.ABNF.OPCODE_CLOSE:
                with self.lock:
                    if not self.stop:
                        self.closed_by_server_at = time.monotonic()
                return
            if opcode == websocket.ABNF.OPCODE_TEXT:
                self.took(data.decode("utf-8"))

    def took(self, text):
        """One text arrived; on the reading thread."""
        with self.lock:
            self.texts += 1
            self.bytes += len(text.encode())
            self.last = text

    def counts(self):
        with self.lock:
            return self.texts, self.bytes

    def last_text(self):
        with self.lock:
            return self.last

    def close(self):
        self.stop = True
        self.thread.join(timeout=5)
        try:
            self.ws.close(timeout=1)
        except Exception:
            pass


def _connect_worker(port, path, seconds, halt, result):
    """Opens WebSockets and drops each at once, without a closing handshake."""
    deadline = time.monotonic() + seconds
    done = 0
    while time.monotonic() < deadline and not halt.is_set():
        try:
            ws = websocket.create_connection(ws_url(port, path), timeout=5)
            ws.shutdown()
            done += 1
        except Exception:
            time.sleep(0.01)  # the server may refuse for a moment; go on until the deadline
    result.put(done)


def _text_worker(port, path, seconds, frame_bytes, halt, result):
    """Sends one text frame after the other, as fast as the server reads them."""
    sent = 0
    try:
        ws = websocket.create_connection(ws_url(port, path), timeout=5)
        frame = websocket.ABNF.create_frame("a" * frame_bytes, websocket.ABNF.OPCODE_TEXT).format()
        sock = ws.sock
        sock.setblocking(False)
        view = memoryview(frame)
        offset = 0
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline and not halt.is_set():
            # Received texts are read and dropped, so the server never finds this page stalled.
            readable, writable, _ = select.select([sock], [sock], [], 0.1)
            if readable:
                try:
                    if not sock.recv(65536):
                        break
                except BlockingIOError:
                    pass
            if writable:
                try:
                    n = sock.send(view[offset:])
                except BlockingIOError:
                    continue
                offset += n
                if offset == len(frame):
                    sent += 1
                    offset = 0
        sock.setblocking(True)
        ws.shutdown()
    except (OSError, websocket.WebSocketException):
        pass
    result.put(sent)


def _run_workers(target, count, args, halt):
    result = multiprocessing.Queue()
    workers = [multiprocessing.Process(target=target, args=args + (halt, result), daemon=True)
               for _ in range(count)]
    for w in workers:
        w.start()
    totals = [result.get(timeout=args[2] + 60) for _ in workers]
    for w in workers:
        w.join(timeout=10)
    return sum(totals)


def connect_flood(port, seconds, workers=4, path="/", halt=None):
    """The number of WebSockets opened and dropped by the workers in that time
    (or until `halt`, a multiprocessing.Event, is set)."""
    return _run_workers(_connect_worker, workers, (port, path, seconds), halt or multiprocessing.Event())


def text_flood(port, seconds, connections=4, frame_bytes=64 * 1024, path="/", halt=None):
    """The number of whole text frames the connections got sent in that time
    (or until `halt`, a multiprocessing.Event, is set)."""
    return _run_workers(_text_worker, connections, (port, path, seconds, frame_bytes),
                        halt or multiprocessing.Event())


def main_thread_delay(port, timeout=180.0):
    """Seconds from a WebSocket connect to "/probe" until its own "{}" arrives:
    the connect event waits behind everything the main thread has queued. A
    probe that the server drops on the way (its queue overflowed with tables)
    is replaced, and the time still counts from the first."""
    started = time.monotonic()
    while time.monotonic() - started < timeout:
        try:
            ws = websocket.create_connection(ws_url(port, "/probe"), timeout=timeout)
        except (OSError, websocket.WebSocketException):
            time.sleep(0.1)
            continue
        try:
            ws.settimeout(max(0.1, timeout - (time.monotonic() - started)))
            while ws.recv() != "{}":
                pass
            return time.monotonic() - started
        except websocket.WebSocketConnectionClosedException:
            continue
        finally:
            ws.shutdown()
    return None


def process_rss_kib(pid):
    """(current, peak) resident memory of a process in KiB, from /proc."""
    return proc_status_kib(pid, "VmRSS"), proc_status_kib(pid, "VmHWM")