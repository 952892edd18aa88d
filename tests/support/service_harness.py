"""Runs the real SorvaneServer program in a temp folder of its own, as the
tests of the whole program need it: the executable copied beside a
konfig.ini, PROGRAMDATA pointing into the folder. The program takes its
ports from konfig.ini and does not tell which one it got for port 0, so a
test that connects to a port gives it one from free_port(). A failed test
tells what each of its servers was doing (failure_evidence)."""
import glob
import http.client
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

import failure_evidence
from failure_evidence import run_tests  # noqa: F401  (the tests' runner)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_until(predicate, timeout=60.0, step=0.05):
    """The predicate's value once true, or its last value after `timeout`
    seconds: a bound that only a fault misses, however busy the machine."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(step)
    return predicate()


def proc_status_kib(pid, key):
    """A figure of /proc/<pid>/status in KiB (VmRSS, VmHWM, ...), 0 when missing."""
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    return 0


def cpu_seconds(pid):
    """User and system CPU time the process has used so far."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


class ServerFolder:
    def __init__(self, executable, ini_text=None):
        self.root = tempfile.mkdtemp(prefix="sorvane_e2e_")
        self.program_dir = os.path.join(self.root, "program")
        self.data_root = os.path.join(self.root, "programdata")
        os.makedirs(self.program_dir)
        os.makedirs(self.data_root)
        self.exe = os.path.join(self.program_dir, "SorvaneServer")
        shutil.copy2(executable, self.exe)
        if ini_text is not None:
            with open(os.path.join(self.program_dir, "konfig.ini"), "w") as f:
                f.write(ini_text)
        self.proc = None
        self.failed = False
        failure_evidence.watch(self)

    @property
    def data_dir(self):
        return os.path.join(self.data_root, "SorvaneServer")

    @property
    def log_dir(self):
        return os.path.join(self.data_dir, "log")

    def env(self, **extra):
        env = dict(os.environ)
        env["PROGRAMDATA"] = self.data_root
        env.pop("NOTIFY_SOCKET", None)
        env.update(extra)
        return env

    def run_switches(self, *switches, preexec_fn=None, **env):
        """Runs the program to its end (with command-line switches, if any)."""
        return subprocess.run([self.exe, *switches], env=self.env(**env), capture_output=True, text=True,
                              timeout=60, preexec_fn=preexec_fn)

    @property
    def stderr_path(self):
        return os.path.join(self.root, "stderr.txt")

    def start(self, preexec_fn=None, **env):
        with open(self.stderr_path, "ab") as err:
            self.proc = subprocess.Popen([self.exe], env=self.env(**env), stdout=subprocess.DEVNULL,
                                         stderr=err, preexec_fn=preexec_fn)
        return self.proc

    def stderr_lines(self):
        """What the running or ended program wrote to stderr, line by line."""
        with open(self.stderr_path, "rb") as f:
            return f.read().decode("utf-8", "replace").splitlines()

    def send_signal(self, sig):
        self.proc.send_signal(sig)

    def stop(self, sig=signal.SIGTERM, timeout=20):
        if self.proc is None:
            return None
        if self.proc.poll() is None:
            self.proc.send_signal(sig)
        try:
            return self.proc.wait(timeout=timeout)
        finally:
            if self.proc.poll() is None:
                self.proc.kill()
                self.proc.wait()

    def log_texts(self, log_dir=None):
        """The texts of every log line, time stamps removed, in file order."""
        texts = []
        for path in sorted(glob.glob(os.path.join(log_dir or self.log_dir, "*.log"))):
            with open(path, "rb") as f:
                data = f.read().decode("utf-8")
            assert data == "" or data.endswith("\r\n"), "every line ends with CR LF"
            for line in data.split("\r\n")[:-1]:
                assert len(line) >= 13 and line[12] == " ", line
                texts.append(line[13:])
        return texts

    def wait_for_line(self, text, timeout=60.0):
        return wait_until(lambda: text in self.log_texts(), timeout)

    def mark_failed(self):
        self.failed = True

    def kept(self):
        """Whether cleanup() leaves the folder: that of a failed test, when asked for."""
        return self.failed and failure_evidence.keep_requested()

    def evidence(self):
        """What the program was doing, for the message of a failed test."""
        status = "not started" if self.proc is None else failure_evidence.exit_status_text(self.proc.poll())
        return failure_evidence.describe(self.root, self.kept(), status, [self.stderr_path],
                                         sorted(glob.glob(os.path.join(self.log_dir, "*.log"))))

    def cleanup(self):
        self.stop()
        failure_evidence.unwatch(self)
        if not self.kept():
            shutil.rmtree(self.root, ignore_errors=True)


def started_folder(test, executable, make_ini):
    """The program started on two free ports and removed when `test` ends: its folder, web and socket port."""
    web, sock = free_port(), free_port()
    folder = ServerFolder(executable, make_ini(web, sock))
    test.addCleanup(folder.cleanup)
    folder.start()
    test.assertTrue(folder.wait_for_line("ServiceStart"), folder.log_texts())
    return folder, web, sock


def console_answers(port):
    """Whether the console answers an HTTP request on 127.0.0.1."""
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=2)
    try:
        connection.request("GET", "/")
        connection.getresponse().read()
        return True
    except OSError:
        return False
    finally:
        connection.close()


def serve_lines(executable, lines, say):
    """The launcher for tests in other languages (the browser test): one
    program in its folder, steered by lines.
      on start:  ports <web> <socket>
      start      started | failed <why>   (once the console answers)
      stop       stopped <exit code> | stopped not-running | stopped late
      log        log <the log files' text as a JSON string>
      output     output <the program's stderr as a JSON string>
      failed     evidence <what the program was doing, as a JSON string>
    The folder is removed when the lines end, unless a test failed and
    SORVANE_KEEP_TEST_DIRS=1 asks to keep it."""
    web, sock = free_port(), free_port()
    folder = ServerFolder(executable, "[server]\r\nwebport=%d\r\nsocketport=%d\r\n" % (web, sock))
    try:
        say("ports %d %d" % (web, sock))
        for line in lines:
            command = line.strip()
            if command == "start":
                folder.start()

                def ended():
                    return folder.proc.poll() is not None

                if wait_until(lambda: ended() or console_answers(web), timeout=30.0, step=0.1) and not ended():
                    say("started")
                else:
                    say("failed " + ("ended early" if ended() else "the console did not answer in time"))
            elif command == "stop":
                if folder.proc is None or folder.proc.poll() is not None:
                    say("stopped not-running")
                    continue
                try:
                    say("stopped %d" % folder.stop())
                except subprocess.TimeoutExpired:
                    say("stopped late")
            elif command == "log":
                texts = []
                for path in sorted(glob.glob(os.path.join(folder.log_dir, "*.log"))):
                    with open(path, "rb") as f:
                        texts.append(f.read().decode("utf-8", "replace"))
                say("log " + json.dumps("".join(texts)))
            elif command == "output":
                say("output " + json.dumps("\n".join(folder.stderr_lines())))
            elif command == "failed":
                folder.mark_failed()
                say("evidence " + json.dumps(folder.evidence()))
    finally:
        folder.cleanup()


if __name__ == "__main__":
    def say(text):
        sys.stdout.write(text + "\n")
        sys.stdout.flush()

    serve_lines(sys.argv[1], sys.stdin, say)
