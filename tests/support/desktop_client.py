"""A desktop client stand-in on Debian's websocket-client, steered over
stdin/stdout by a test: each stdin line is a command, each stdout line an event.

  commands:  send <json text>   close   churn <n> <seconds>
             crowd <pairs>   leave   check <message id>   settle <seconds>   drop
  events:    open   recv <json text>   closed   error <text>   done
             crowd <connections>   left   missing <count>   settled <json>   dropped
"""
import json
import random
import resource
import selectors
import socket
import sys
import threading
import time

import websocket


def emit(*parts):
    sys.stdout.write(" ".join(parts) + "\n")
    sys.stdout.flush()


def reader(ws):
    try:
        while True:
            opcode, data = ws.recv_data()
            if opcode == websocket.ABNF.OPCODE_CLOSE:
                break
            if opcode == websocket.ABNF.OPCODE_TEXT:
                emit("recv", json.dumps(data.decode("utf-8")))
    except Exception:
        pass
    emit("closed")


def churn(url, count, seconds):
    """Connects and drops many clients at random while the test sends to all."""
    deadline = time.monotonic() + seconds
    sockets = []
    while time.monotonic() < deadline:
        try:
            if len(sockets) < count:
                sockets.append(websocket.create_connection(url, timeout=5))
            if sockets and random.random() < 0.5:
                sockets.pop(random.randrange(len(sockets))).close()
        except Exception as e:  # the server may be busy; go on until the deadline
            emit("error", json.dumps(str(e)))
    for s in sockets:
        s.close()
    emit("done")


class Crowd:
    """Connections opened one after the other, each taking its first list
    before the next opens, so the server holds them in this order: one that
    will leave, one that stays, and so on."""

    def __init__(self, url, pairs):
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
        self.leavers, self.stayers = [], []
        for _ in range(pairs):
            for group in (self.leavers, self.stayers):
                ws = websocket.create_connection(url, timeout=10)
                ws.recv()
                group.append(ws)
        emit("crowd", str(len(self.leavers) + len(self.stayers)))

    @staticmethod
    def drop(sockets):
        """All at once and without a closing handshake, as a network fault would."""
        for ws in sockets:
            try:
                ws.sock.shutdown(socket.SHUT_RDWR)
                ws.sock.close()
            except OSError:
                pass

    def leave(self):
        self.drop(self.leavers)
        emit("left")

    def check(self, message_id, seconds=10):
        """How many staying connections have not received a list naming the message."""
        deadline = time.monotonic() + seconds
        missing = 0
        for ws in self.stayers:
            found = False
            while not found and time.monotonic() < deadline:
                ws.settimeout(max(deadline - time.monotonic(), 0.01))
                try:
                    found = message_id in ws.recv()
                except Exception:
                    break
            missing += not found
        emit("missing", str(missing))

    def settle(self, quiet, seconds=120):
        """Reads every open connection until none has had a text for `quiet`
        seconds, and tells how many hold which last list: a JSON object from
        the list's message ids, joined by commas, to the number of connections."""
        last = {}
        selector = selectors.DefaultSelector()
        for ws in self.leavers + self.stayers:
            if ws.connected:
                selector.register(ws.sock, selectors.EVENT_READ, ws)
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            ready = selector.select(quiet)
            if not ready:
                break
            for key, _ in ready:
                ws = key.data
                try:
                    text = ws.recv()
                except Exception:
                    selector.unregister(key.fileobj)
                    last[ws] = "closed"
                    continue
                if text != "ping":
                    last[ws] = text
        counts = {}
        for key in selector.get_map().values():
            text = last.get(key.data)
            ids = ",".join(item["id"] for item in json.loads(text)["items"]) if text else "none"
            counts[ids] = counts.get(ids, 0) + 1
        counts["closed"] = sum(1 for text in last.values() if text == "closed")
        emit("settled", json.dumps(counts))

    def drop_all(self):
        self.drop(self.leavers + self.stayers)
        emit("dropped")


def main():
    url = sys.argv[1]
    ws = websocket.create_connection(url, timeout=10)
    ws.settimeout(None)
    emit("open")
    threading.Thread(target=reader, args=(ws,), daemon=True).start()
    crowd = None
    for line in sys.stdin:
        command, _, rest = line.rstrip("\n").partition(" ")
        if command == "send":
            ws.send(json.loads(rest))
        elif command == "close":
            ws.close()
        elif command == "churn":
            n, seconds = rest.split()
            churn(url, int(n), float(seconds))
        elif command == "crowd":
            crowd = Crowd(url, int(rest))
        elif command == "leave":
            crowd.leave()
        elif command == "check":
            crowd.check(rest)
        elif command == "settle":
            crowd.settle(float(rest))
        elif command == "drop":
            crowd.drop_all()
    try:
        ws.close()
    except Exception:
        pass


if __name__ == "__main__":
    main()
