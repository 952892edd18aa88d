#!/usr/bin/env python3
"""Browser live updates as a real WebSocket client (python3-websocket) sees
them, against the console thread run by console_ws_harness."""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

import websocket

HARNESS = None
TIMEOUT = 15


class Console:
    def __init__(self, level=0):
        self.folder = tempfile.mkdtemp(prefix="sorvane-console-")
        self.log_path = os.path.join(self.folder, "console.log")
        self.proc = subprocess.Popen([HARNESS, self.log_path, str(level)], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, text=True)
        line = self.proc.stdout.readline()
        assert line.startswith("PORT "), line
        self.port = int(line.split()[1])
        assert self.port > 0
        self.sockets = []

    def command(self, text):
        self.proc.stdin.write(text + "\n")
        self.proc.stdin.flush()
        assert self.proc.stdout.readline().strip() == "OK"

    def connect(self, path="/"):
        ws = websocket.create_connection("ws://127.0.0.1:%d%s" % (self.port, path), timeout=TIMEOUT)
        self.sockets.append(ws)
        return ws

    def log(self):
        try:
            with open(self.log_path, encoding="utf-8") as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    def wait_log(self, line):
        deadline = time.monotonic() + TIMEOUT
        while time.monotonic() < deadline:
            if line in self.log():
                return True
            time.sleep(0.05)
        return False

    def close(self):
        for ws in self.sockets:
            try:
                ws.close()
            except Exception:
                pass
        self.proc.stdin.write("quit\n")
        self.proc.stdin.flush()
        status = self.proc.wait(timeout=TIMEOUT)
        shutil.rmtree(self.folder, ignore_errors=True)
        assert status == 0, "the console harness ended with %d" % status


def receive(ws, timeout=TIMEOUT):
    ws.settimeout(timeout)
    return ws.recv()


def receive_update(ws):
    """The next text other than the "{}" that every connect elsewhere sends."""
    while True:
        text = receive(ws)
        if text != "{}":
            return text


def receive_all(ws, seconds):
    """Every text that arrives within the time."""
    texts = []
    deadline = time.monotonic() + seconds
    while True:
        left = deadline - time.monotonic()
        if left <= 0:
            return texts
        ws.settimeout(left)
        try:
            texts.append(ws.recv())
        except websocket.WebSocketTimeoutException:
            return texts


def counter_update(id_, sent, received, confirmed):
    return json.dumps({"divs": [{"div_name": "cs_" + id_, "div_data": sent},
                                {"div_name": "cr_" + id_, "div_data": received},
                                {"div_name": "cc_" + id_, "div_data": confirmed}]},
                      separators=(",", ":")).replace("/", "\\/")


class BrowserUpdates(unittest.TestCase):
    def setUp(self):
        self.console = Console()

    def tearDown(self):
        self.console.close()

    def full_table(self, text):
        update = json.loads(text)
        self.assertEqual(list(update.keys()), ["divs"])
        self.assertEqual(len(update["divs"]), 1)
        self.assertEqual(update["divs"][0]["div_name"], "div_table")
        return update["divs"][0]["div_data"]

    def test_home_page_socket_brings_the_table_to_every_browser(self):
        self.console.command("add M1 Feuer\u00fc")
        first = self.console.connect("/")
        text = receive(first)
        self.assertIn("Feuer\u00fc", self.full_table(text))
        self.assertIn("<\\/", text)  # closing tags carry an escaped solidus
        second = self.console.connect("/")
        for ws in (first, second):
            self.full_table(receive(ws))
        other = self.console.connect("/other")
        for ws in (first, second, other):
            self.assertEqual(receive(ws), "{}")

    def test_client_count_goes_to_every_browser(self):
        browsers = []
        for _ in range(2):
            # Its own "{}" shows that the server counts it among the open
            # sockets; the handshake's answer may reach it a moment earlier.
            browsers.append(self.console.connect("/x"))
            self.assertEqual(receive(browsers[-1]), "{}")
        for count in (3, 0):
            self.console.command("clients %d" % count)
            for ws in browsers:
                self.assertEqual(receive_update(ws), '{"div_current_clients":"aktive Clients:%d"}' % count)

    def test_reports_between_two_passes_give_one_counter_update(self):
        self.console.command("add M2 Title")
        ws = self.console.connect("/")
        self.full_table(receive(ws))
        self.console.command("received M2 10")
        texts = receive_all(ws, 1.5)
        self.assertEqual(texts, [counter_update("M2", "0", "10", "0")])

    def test_cleared_message_counts_both_phases(self):
        self.console.command("add M3 Title")
        ws = self.console.connect("/")
        self.full_table(receive(ws))
        self.console.command("sent M3 3")
        self.assertEqual(receive(ws), counter_update("M3", "3", "0", "0"))
        self.console.command("clear M3")
        self.console.command("sent M3 1")
        texts = receive_all(ws, 1.0)
        self.assertEqual(texts[-1], counter_update("M3", "3 / 1", "0 / 0", "0 / 0"))
        self.assertEqual(json.loads(texts[-1])["divs"][0]["div_data"], "3 / 1")

    def test_update_for_an_unknown_message_has_no_items(self):
        ws = self.console.connect("/x")
        self.assertEqual(receive(ws), "{}")
        self.console.command("update NOPE")
        self.assertEqual(receive(ws), '{"divs":[]}')

    def test_complete_sends_the_whole_table(self):
        ws = self.console.connect("/x")
        self.assertEqual(receive(ws), "{}")
        self.console.command("add M4 Neu")
        self.console.command("complete")
        self.assertIn("Neu", self.full_table(receive(ws)))

    def test_a_handshake_from_another_origin_is_refused(self):
        port = self.console.port
        url = "ws://127.0.0.1:%d/" % port
        foreign = ["http://evil.example", "http://127.0.0.1:%d" % (port + 1), "http://127.0.0.1", "null"]
        for origin in foreign:
            with self.assertRaises(websocket.WebSocketBadStatusException) as refused:
                websocket.create_connection(url, origin=origin, timeout=TIMEOUT)
            self.assertEqual(refused.exception.status_code, 403, origin)
            self.assertTrue(self.console.wait_log("Connect refused:[127.0.0.1][%s][127.0.0.1:%d]" % (origin, port)))
        # The console's own page (python3-websocket sends its origin by
        # default), the host in other letter case on the default port, and a
        # client that is no browser.
        own = [{}, {"origin": "http://Console.LOCAL", "host": "console.local:80"}, {"suppress_origin": True}]
        for options in own:
            ws = websocket.create_connection(url, timeout=TIMEOUT, **options)
            self.console.sockets.append(ws)
            self.full_table(receive_update(ws))
        refusals = [line for line in self.console.log() if line.startswith("Connect refused:")]
        self.assertEqual(len(refusals), len(foreign))

    def test_requests_in_a_burst_share_one_table_built_after_the_last(self):
        ws = self.console.connect("/x")
        self.assertEqual(receive(ws), "{}")
        self.console.command("add M5 Erste")
        self.console.command("complete 50")
        texts = receive_all(ws, 1.5)
        self.assertIn(len(texts), (1, 2))  # a refresh pass may fall inside the burst
        self.assertIn("Erste", self.full_table(texts[-1]))
        self.console.command("add M6 Zweite")
        self.console.command("complete")
        texts = receive_all(ws, 1.5)
        self.assertEqual(len(texts), 1)
        self.assertIn("Zweite", self.full_table(texts[0]))

    def test_a_connect_burst_costs_a_table_per_pass_and_every_browser_gets_the_current_one(self):
        self.console.command("add M7 Burst")
        watcher = self.console.connect("/x")
        self.assertEqual(receive(watcher), "{}")
        started = time.monotonic()
        burst = [self.console.connect("/") for _ in range(30)]
        elapsed = time.monotonic() - started
        self.console.command("add M8 Nachher")
        self.console.command("complete")
        texts = receive_all(watcher, 1.5)
        tables = [t for t in texts if t != "{}"]
        # One refresh pass per 100 ms at most builds a table.
        self.assertLessEqual(len(tables), int(elapsed * 10) + 3, "%d tables in %.2f s" % (len(tables), elapsed))
        self.assertIn("Nachher", self.full_table(tables[-1]))
        for ws in burst:
            own = [t for t in receive_all(ws, 0.2) if t != "{}"]
            self.assertTrue(own)
            self.assertIn("Nachher", self.full_table(own[-1]))


class BrowserConnections(unittest.TestCase):
    def test_events_and_their_log_lines_at_level_0(self):
        console = Console(level=0)
        try:
            ws = console.connect("/")
            receive(ws)
            ws.send("hello")
            ws.send_binary(b"abc")
            self.assertTrue(console.wait_log("Message:[hello]"))
            self.assertTrue(console.wait_log("Binary Size:[3]"))
            ws.close(status=1000)
            self.assertTrue(console.wait_log("Disconnect:[1000]"))
            self.assertFalse(any(line.startswith("Connect:") for line in console.log()))
        finally:
            console.close()

    def test_long_browser_texts_are_logged_cut(self):
        console = Console(level=0)
        try:
            ws = console.connect("/x")
            receive(ws)
            ws.send("k" * 1000)
            ws.send("\u00fc" * 3000)  # 6000 bytes; the cut falls between two characters
            self.assertTrue(console.wait_log("Message:[" + "k" * 1000 + "]"))
            self.assertTrue(console.wait_log("Message:[" + "\u00fc" * 500 + " ... (6000 bytes)]"))
        finally:
            console.close()

    def test_connect_line_above_level_2(self):
        console = Console(level=3)
        try:
            receive(console.connect("/"))
            self.assertTrue(console.wait_log("Connect:[127.0.0.1][][/]"))
        finally:
            console.close()

    def test_oversized_browser_message_closes_only_that_connection(self):
        console = Console()
        try:
            big = console.connect("/x")
            small = console.connect("/x")
            big.send("a" * (64 * 1024 + 1))
            self.assertTrue(console.wait_log("Disconnect:[1009]"))
            self.assertTrue(any(line.startswith("Error:[") for line in console.log()))
            console.command("clients 1")
            self.assertEqual(receive_update(small), '{"div_current_clients":"aktive Clients:1"}')
            small.send("b" * (64 * 1024))  # exactly the limit is still taken
            self.assertTrue(console.wait_log("Message:[" + "b" * 1000 + " ... (65536 bytes)]"))
        finally:
            console.close()

    def test_stopping_the_console_closes_every_browser(self):
        console = Console()
        ws = console.connect("/x")
        console.sockets.remove(ws)  # left open for the console to close
        receive(ws)
        started = time.monotonic()
        console.close()
        self.assertLess(time.monotonic() - started, TIMEOUT)
        ws.settimeout(TIMEOUT)
        opcode, frame = ws.recv_data(control_frame=True)
        self.assertEqual(opcode, websocket.ABNF.OPCODE_CLOSE)


if __name__ == "__main__":
    HARNESS = sys.argv.pop(1)
    unittest.main()
