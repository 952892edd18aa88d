"""The web console of the real program under floods of browser WebSockets:
a stop right after a connect burst, a browser that floods text frames, and
connect floods against open home pages."""
import json
import os
import signal
import sys
import time
import unittest

import console_load
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from service_harness import ServerFolder, free_port, run_tests, wait_until  # noqa: E402

EXECUTABLE = None
CUT_TAIL = " ... (65536 bytes)]"


def ini(web, sock, level):
    return "[server]\nwebport=%d\nsocketport=%d\n[debug]\nlevel=%d\n" % (web, sock, level)


def shows_table_with(page, title):
    text = page.last_text()
    if not text or '"div_table"' not in text:
        return False
    return title in json.loads(text)["divs"][0]["div_data"]


def log_comes_to_rest(folder, quiet=1.5, timeout=120):
    """Whether the log's size stays the same for `quiet` seconds before
    `timeout` seconds have passed."""
    last = [None, time.monotonic()]

    def quiet_now():
        size = sum(len(t) for t in folder.log_texts())
        if size != last[0]:
            last[:] = [size, time.monotonic()]
        return time.monotonic() - last[1] >= quiet

    return wait_until(quiet_now, timeout=timeout, step=0.25)


class ConsoleFloods(unittest.TestCase):
    def started(self, level):
        web = free_port()
        # No desktop client here: the client channel takes any port (0).
        folder = ServerFolder(EXECUTABLE, ini(web, 0, level))
        self.addCleanup(folder.cleanup)
        folder.start()
        self.assertTrue(folder.wait_for_line("ServiceStart"), folder.log_texts())
        self.assertTrue(console_load.login_when_ready(web))
        return folder, web

    def test_stop_or_shutdown_right_after_a_connect_burst(self):
        # Level 5 logs every connect and disconnect, so the main thread falls
        # behind the burst and still has events queued when the signal comes.
        for sig, own_line in ((signal.SIGTERM, "ServiceStop 3"), (signal.SIGPWR, "ServiceShutdown")):
            with self.subTest(signal=sig.name):
                folder, web = self.started(5)
                console_load.raise_messages(web, console_load.login(web), 50)
                console_load.connect_flood(web, seconds=2, workers=4)
                self.assertEqual(folder.stop(sig, timeout=120), 0)
                texts = folder.log_texts()
                self.assertIn(own_line, texts)
                self.assertTrue(any(t.startswith("HTTP: Connect:[") for t in texts))
                self.assertEqual(texts[-1], "Logger DoTerminate")

    def test_flooding_browser_is_held_to_the_log_pace_and_logged_cut(self):
        folder, web = self.started(0)
        frames = console_load.text_flood(web, seconds=3, connections=2)
        self.assertGreater(frames, 0)
        # Held back, little is left to drain: the log comes to rest. A busy
        # machine may take long to write the rest, so what is measured is that
        # it stops, not when.
        self.assertTrue(log_comes_to_rest(folder), "the log kept growing after the flood")
        messages = [t for t in folder.log_texts() if t.startswith("HTTP: Message:[")]
        self.assertGreater(len(messages), 0)
        # Every frame the server read is in the log (the senders' last ones may
        # still have been in the socket buffers).
        self.assertLessEqual(len(messages), frames)
        self.assertEqual(messages[0], "HTTP: Message:[" + "a" * 1000 + CUT_TAIL)
        self.assertTrue(all(t == messages[0] for t in messages))
        if not os.environ.get("SORVANE_SANITIZE"):  # the sanitizers keep memory of their own
            rss, peak = console_load.process_rss_kib(folder.proc.pid)
            self.assertLess(peak, 200 * 1024, "peak RSS %d KiB" % peak)
        self.assertEqual(folder.stop(), 0)

    def test_connect_flood_sends_open_pages_few_tables_and_then_the_current_one(self):
        folder, web = self.started(0)
        cookie = console_load.login(web)
        console_load.raise_messages(web, cookie, 100)
        page = console_load.PageSocket(web, "/")
        self.addCleanup(page.close)
        self.assertTrue(wait_until(lambda: page.counts()[0] >= 1, timeout=30))
        before, _ = page.counts()
        started = time.monotonic()
        connects = 0
        for _ in range(40):  # a busy machine connects slowly: flood on until it is a flood
            connects += console_load.connect_flood(web, seconds=3, workers=2)
            if connects > 50:
                break
        elapsed = time.monotonic() - started
        during, _ = page.counts()
        self.assertGreater(connects, 50)
        # A refresh pass builds at most one table per 100 ms, however many connects.
        self.assertLessEqual(during - before, int(elapsed * 10) + 3,
                             "%d tables for %d connects in %.1f s" % (during - before, connects, elapsed))
        delay = console_load.main_thread_delay(web, timeout=30)
        self.assertIsNotNone(delay)
        self.assertLess(delay, 5.0)
        console_load.raise_messages(web, cookie, 1, prefix="Zuletzt")
        self.assertTrue(wait_until(lambda: shows_table_with(page, "Zuletzt 0"), timeout=15))
        self.assertIsNone(page.closed_by_server_at)
        self.assertEqual(folder.stop(), 0)


if __name__ == "__main__":
    EXECUTABLE = sys.argv[1]
    run_tests(sys.argv[:1])
