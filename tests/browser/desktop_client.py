"""A desktop client stand-in on Debian's python3-websocket for the browser
test: every text the server sends is printed as one JSON string a line, and
every line read from stdin (a JSON string) is sent as one text. Ends when stdin
closes."""
import json
import sys
import threading

import websocket


def print_received(ws):
    try:
        while True:
            opcode, data = ws.recv_data()
            if opcode == websocket.ABNF.OPCODE_CLOSE:
                return
            if opcode == websocket.ABNF.OPCODE_TEXT:
                print(json.dumps(data.decode("utf-8")), flush=True)
    except Exception:
        return


def main():
    ws = websocket.create_connection(sys.argv[1], timeout=10)
    ws.settimeout(None)
    threading.Thread(target=print_received, args=(ws,), daemon=True).start()
    for line in sys.stdin:
        ws.send(json.loads(line))
    ws.close()


if __name__ == "__main__":
    main()
