#!/usr/bin/python3
"""Load driver for the web console's input limits, run against a real
SorvaneServer executable in a temp folder of its own (loopback only).

  console_limits.py fields EXE [--clients 64] [--rounds 3] [--body pairs|value]
      Each round sends CLIENTS concurrent POSTs of a 1 MiB body to "/": "a&"
      pairs, or one field with a 1 MiB value (a request that is decoded). Prints the answers, the server's peak RSS (VmHWM) and its RSS
      once the rounds are over.

  console_limits.py descriptors EXE [--limit 144] [--pending 200] [--seconds 5]
      Starts the server with RLIMIT_NOFILE at LIMIT, opens PENDING idle
      connections to the console so that accepts fail for want of
      descriptors, and prints the server's CPU use over SECONDS and how many
      lines the log got meanwhile.

Run each against the build before and after a change; the machine is shared,
so compare one run each and quote the figures as measured."""
import argparse
import http.client
import os
import resource
import socket
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "support"))
from service_harness import ServerFolder, cpu_seconds, free_port, proc_status_kib, wait_until  # noqa: E402


def post(port, body):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=120)
    try:
        conn.request("POST", "/", body=body, headers={"Content-Type": "application/x-www-form-urlencoded"})
        answer = conn.getresponse()
        answer.read()
        return answer.status
    except OSError as e:
        return type(e).__name__
    finally:
        conn.close()


def status_mib(pid, key):
    return proc_status_kib(pid, key) / 1024


def start(exe, preexec_fn=None):
    web = free_port()
    # No desktop client here: the client channel takes any port (0).
    folder = ServerFolder(exe, "[server]\nwebport=%d\nsocketport=0\n" % web)
    folder.start(preexec_fn=preexec_fn)

    def answers():
        try:
            return post(web, b"user=probe") == 200
        except OSError:
            return False
    if not wait_until(answers, timeout=30):
        folder.cleanup()
        sys.exit("the console did not answer")
    return folder, web


def fields(args):
    folder, web = start(args.exe)
    try:
        body = b"a&" * (512 * 1024 - 16) if args.body == "pairs" else b"user=" + b"a" * (1024 * 1024 - 64)
        pid = folder.proc.pid
        print("idle RSS %.1f MiB" % status_mib(pid, "VmRSS"))
        for round_ in range(args.rounds):
            answers = []
            threads = [threading.Thread(target=lambda: answers.append(post(web, body))) for _ in range(args.clients)]
            began = time.monotonic()
            for t in threads:
                t.start()
            for t in threads:
                t.join()
            counts = {a: answers.count(a) for a in set(answers)}
            print("round %d: %d x 1 MiB in %.2f s, answers %s, peak RSS so far %.1f MiB, RSS %.1f MiB" %
                  (round_ + 1, args.clients, time.monotonic() - began, counts, status_mib(pid, "VmHWM"),
                   status_mib(pid, "VmRSS")))
        time.sleep(1.0)
        print("peak RSS %.1f MiB, RSS after %.1f MiB" % (status_mib(pid, "VmHWM"), status_mib(pid, "VmRSS")))
    finally:
        folder.cleanup()


def descriptors(args):
    def few():
        resource.setrlimit(resource.RLIMIT_NOFILE, (args.limit, args.limit))

    folder, web = start(args.exe, few)
    pending = []
    try:
        for _ in range(args.pending):
            pending.append(socket.create_connection(("127.0.0.1", web), timeout=5))
        time.sleep(0.5)
        pid = folder.proc.pid
        lines_before = len(folder.log_texts())
        cpu_before, began = cpu_seconds(pid), time.monotonic()
        time.sleep(args.seconds)
        cpu, wall = cpu_seconds(pid) - cpu_before, time.monotonic() - began
        print("%d pending connections, RLIMIT_NOFILE %d: server CPU %.2f s in %.2f s = %.0f%%" %
              (args.pending, args.limit, cpu, wall, 100 * cpu / wall))
        print("log lines written meanwhile: %d" % (len(folder.log_texts()) - lines_before))
        failures = [t for t in folder.log_texts() if "ccept" in t]
        print("accept failure lines in the log: %d %s" % (len(failures), failures[:1]))
    finally:
        for s in pending:
            s.close()
        folder.cleanup()


def main():
    parser = argparse.ArgumentParser()
    sub = parser.add_subparsers(dest="what", required=True)
    f = sub.add_parser("fields")
    f.add_argument("exe")
    f.add_argument("--clients", type=int, default=64)
    f.add_argument("--rounds", type=int, default=3)
    f.add_argument("--body", choices=("pairs", "value"), default="pairs")
    d = sub.add_parser("descriptors")
    d.add_argument("exe")
    d.add_argument("--limit", type=int, default=144)
    d.add_argument("--pending", type=int, default=200)
    d.add_argument("--seconds", type=float, default=5.0)
    args = parser.parse_args()
    fields(args) if args.what == "fields" else descriptors(args)


if __name__ == "__main__":
    main()
