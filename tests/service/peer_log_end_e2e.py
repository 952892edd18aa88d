"""A stop right after a flood of failed logins: the count of what was left out
in the flood's last second is still told before the log's last line."""
import concurrent.futures
import os
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
sys.path.insert(0, HERE)
from peer_log_limits_e2e import Console, ini, left_out  # noqa: E402
from service_harness import ServerFolder, console_answers, free_port, run_tests, wait_until  # noqa: E402

EXECUTABLE = None


class PeerLogEnd(unittest.TestCase):
    def test_stop_right_after_a_flood_loses_no_count(self):
        for round_ in range(3):
            web, sock = free_port(), free_port()
            folder = ServerFolder(EXECUTABLE, ini(web, sock))
            folder.start()
            try:
                self.assertTrue(wait_until(lambda: console_answers(web), timeout=30))

                def flood(_):
                    console, sent = Console(web), 0
                    deadline = time.monotonic() + 1.5
                    while time.monotonic() < deadline:
                        self.assertEqual(console.post("/", {"user": "u%d" % round_, "pass": "x"})[0], 200)
                        sent += 1
                    console.close()
                    return sent

                with concurrent.futures.ThreadPoolExecutor(8) as pool:
                    sent = sum(pool.map(flood, range(8)))
                self.assertEqual(folder.stop(), 0)
                texts = folder.log_texts()
                written = sum(t == "HTTP: Login ERROR user:u%d" % round_ for t in texts)
                counted, summaries = left_out(texts, "HTTP: Login ERROR user:")
                print("sent %d written %d counted %d in %d lines; last %r" % (sent, written, counted, len(summaries),
                                                                             texts[-3:]), file=sys.stderr)
                self.assertEqual(written + counted, sent)
                self.assertEqual(texts[-1], "Logger DoTerminate")
            finally:
                folder.cleanup()


if __name__ == "__main__":
    EXECUTABLE = sys.argv.pop(1)
    run_tests(sys.argv)
