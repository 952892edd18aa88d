#!/usr/bin/python3
"""Load driver for the web console: a text flood and a connect flood against
the real SorvaneServer program, each in a fresh folder of its own (level 0).
See README.md beside it."""
import argparse
import multiprocessing
import os
import signal
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "service"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "support"))

import console_load  # noqa: E402
from service_harness import ServerFolder, free_port, wait_until  # noqa: E402


class RssSampler:
    """Peak resident memory of the server, from its own high-water mark and
    from samples every 100 ms. Past the limit it sets `halt`, so that a
    server without bounds does not take the shared machine's memory."""

    def __init__(self, pid, limit_kib):
        self.pid = pid
        self.limit_kib = limit_kib
        self.halt = multiprocessing.Event()
        self.halted_at = None
        self.started = time.monotonic()
        self.peak = 0
        self.stop = False
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        while not self.stop:
            try:
                rss, hwm = console_load.process_rss_kib(self.pid)
            except OSError:
                return
            self.peak = max(self.peak, rss, hwm)
            if rss > self.limit_kib and not self.halt.is_set():
                self.halted_at = time.monotonic() - self.started
                self.halt.set()
            time.sleep(0.1)

    def now(self):
        return console_load.process_rss_kib(self.pid)[0]

    def finish(self):
        self.stop = True
        self.thread.join()
        return self.peak


def log_bytes(folder):
    total = 0
    if os.path.isdir(folder.log_dir):
        for name in os.listdir(folder.log_dir):
            total += os.path.getsize(os.path.join(folder.log_dir, name))
    return total


def log_quiet_after(folder, quiet=2.0, limit=120.0):
    """Seconds until the log stops growing (no growth for `quiet` seconds)."""
    started = time.monotonic()
    last, last_change = log_bytes(folder), started
    while time.monotonic() - started < limit:
        time.sleep(0.25)
        size = log_bytes(folder)
        if size != last:
            last, last_change = size, time.monotonic()
        elif time.monotonic() - last_change >= quiet:
            break
    return last_change - started


def start_server(executable):
    web = free_port()
    # No desktop client here: the client channel takes any port (0).
    folder = ServerFolder(executable, "[server]\nwebport=%d\nsocketport=0\n" % web)
    folder.start()
    if not folder.wait_for_line("ServiceStart", timeout=30):
        raise SystemExit("the server did not start")
    if not console_load.login_when_ready(web):
        raise SystemExit("the console did not answer")
    return folder, web


def stop_server(folder):
    started = time.monotonic()
    status = folder.stop(signal.SIGTERM, timeout=120)
    return status, time.monotonic() - started


def halted_note(rss):
    return " (halted at the RSS limit after %.1f s)" % rss.halted_at if rss.halted_at is not None else ""


def text_flood(executable, seconds, connections, frame_kib, rss_limit_kib):
    folder, port = start_server(executable)
    try:
        rss = RssSampler(folder.proc.pid, rss_limit_kib)
        log_before = log_bytes(folder)
        frames = console_load.text_flood(port, seconds, connections, frame_kib * 1024, halt=rss.halt)
        log_at_end = log_bytes(folder)
        rss_at_end = rss.now()
        drain = log_quiet_after(folder)
        log_after = log_bytes(folder)
        rss_after = rss.now()
        peak = rss.finish()
        status, stop_seconds = stop_server(folder)
        print("text flood: %d connections, %d KiB text frames, %d s%s"
              % (connections, frame_kib, seconds, halted_note(rss)))
        print("  frames sent:        %d (%.1f MB)" % (frames, frames * frame_kib * 1024 / 1e6))
        print("  server peak RSS:    %.1f MB; at the end %.1f MB; after the log settled %.1f MB"
              % (peak / 1024, rss_at_end / 1024, rss_after / 1024))
        print("  log growth:         %.2f MB during the flood, %.2f MB in all" %
              ((log_at_end - log_before) / 1e6, (log_after - log_before) / 1e6))
        print("  log still written:  %.1f s after the flood" % drain)
        print("  stop:               exit %s after %.1f s" % (status, stop_seconds))
    finally:
        folder.cleanup()


def connect_flood(executable, seconds, workers, messages, rss_limit_kib):
    folder, port = start_server(executable)
    try:
        cookie = console_load.login(port)
        console_load.raise_messages(port, cookie, messages)
        page = console_load.PageSocket(port, "/")
        wait_until(lambda: page.counts()[0] >= 1, timeout=30)
        time.sleep(0.5)
        texts_before, bytes_before = page.counts()
        rss = RssSampler(folder.proc.pid, rss_limit_kib)
        started = time.monotonic()
        connects = console_load.connect_flood(port, seconds, workers, halt=rss.halt)
        flood_seconds = time.monotonic() - started
        texts_end, bytes_end = page.counts()
        backlog = console_load.main_thread_delay(port)
        time.sleep(1.0)
        texts_after, bytes_after = page.counts()
        dropped = page.closed_by_server_at
        peak = rss.finish()
        page.close()
        status, stop_seconds = stop_server(folder)
        print("connect flood: %d messages, %d workers connecting to \"/\" for %d s%s"
              % (messages, workers, seconds, halted_note(rss)))
        print("  connects:           %d (%.0f per s)" % (connects, connects / flood_seconds))
        print("  open page received: %d texts, %.1f MB during the flood; %d texts, %.1f MB in all"
              % (texts_end - texts_before, (bytes_end - bytes_before) / 1e6,
                 texts_after - texts_before, (bytes_after - bytes_before) / 1e6))
        print("  open page dropped:  %s" % ("after %.1f s" % (dropped - started) if dropped else "no"))
        print("  backlog:            a connect after the flood got its answer after %s"
              % ("%.2f s" % backlog if backlog is not None else "more than 180 s"))
        print("  server peak RSS:    %.1f MB" % (peak / 1024))
        print("  stop:               exit %s after %.1f s" % (status, stop_seconds))
    finally:
        folder.cleanup()


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("executable")
    parser.add_argument("--scenario", choices=("text", "connect", "both"), default="both")
    parser.add_argument("--seconds", type=int, default=10)
    parser.add_argument("--connections", type=int, default=4, help="text flood connections")
    parser.add_argument("--frame-kib", type=int, default=64)
    parser.add_argument("--workers", type=int, default=4, help="connect flood processes")
    parser.add_argument("--messages", type=int, default=300)
    parser.add_argument("--rss-limit-mb", type=int, default=3000,
                        help="the flood stops early once the server's RSS passes this")
    args = parser.parse_args()
    limit = args.rss_limit_mb * 1024
    if args.scenario in ("text", "both"):
        text_flood(args.executable, args.seconds, args.connections, args.frame_kib, limit)
    if args.scenario in ("connect", "both"):
        connect_flood(args.executable, args.seconds, args.workers, args.messages, limit)


if __name__ == "__main__":
    main()
