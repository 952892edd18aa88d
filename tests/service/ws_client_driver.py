"""A desktop client stand-in on Debian's websocket-client, steered over
stdin/stdout by a test: each stdin line is a command, each stdout line an event.

  commands:  send <json text>   close   churn <n> <seconds>
  events:    open   recv <json text>   closed   error <text>   done
"""
import json
import random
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


def main():
    url = sys.argv[1]
    ws = websocket.create_connection(url, timeout=10)
    ws.settimeout(None)
    emit("open")
    threading.Thread(target=reader, args=(ws,), daemon=True).start()
    for line in sys.stdin:
        command, _, rest = line.rstrip("\n").partition(" ")
        if command == "send":
            ws.send(json.loads(rest))
        elif command == "close":
            ws.close()
        elif command == "churn":
            n, seconds = rest.split()
            churn(url, int(n), float(seconds))
    try:
        ws.close()
    except Exception:
        pass


if __name__ == "__main__":
    main()
