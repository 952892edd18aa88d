"""A failed whole-program test tells what its server was doing: exit status
or "still running", the last lines of the server's stderr and log, and its
folder, kept when SORVANE_KEEP_TEST_DIRS=1 asks for it. Checked on tests that
fail on purpose (run in a child with --on-purpose) and on the launcher that
the browser tests use."""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import failure_evidence  # noqa: E402
from service_harness import ServerFolder, free_port, run_tests, wait_until  # noqa: E402

EXECUTABLE = None
HARNESS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support", "service_harness.py")


def ini(root):
    # A database folder below a file cannot be made: the server says so on stderr and runs on.
    return "[server]\nwebport=%d\nsocketport=0\n[db]\ndir=%s/not-a-folder/db/\n" % (free_port(), root)


class FailsOnPurpose(unittest.TestCase):
    """Run only in the child: each test fails with a server in a known state."""

    def started(self):
        folder = ServerFolder(EXECUTABLE)
        with open(os.path.join(folder.root, "not-a-folder"), "w"):
            pass
        with open(os.path.join(folder.program_dir, "konfig.ini"), "w") as f:
            f.write(ini(folder.root))
        self.addCleanup(folder.cleanup)
        folder.start()
        self.assertTrue(folder.wait_for_line("ServiceStart", timeout=120))
        # The database error follows the start on stderr; a busy machine may
        # take a moment for it, and the evidence of both tests must hold it.
        self.assertTrue(wait_until(lambda: any("cannot open the database" in line for line in folder.stderr_lines()),
                                   timeout=120))
        return folder

    def test_fails_while_the_server_runs(self):
        self.started()
        self.fail("on purpose")

    def test_errors_after_the_server_was_killed(self):
        folder = self.started()
        folder.proc.kill()
        folder.proc.wait()
        raise ConnectionResetError("on purpose")


class FailureEvidenceTest(unittest.TestCase):
    def run_failing(self, keep):
        env = dict(os.environ)
        env.pop("SORVANE_KEEP_TEST_DIRS", None)
        if keep:
            env["SORVANE_KEEP_TEST_DIRS"] = "1"
        child = subprocess.run([sys.executable, os.path.abspath(__file__), EXECUTABLE, "--on-purpose"], env=env,
                               capture_output=True, text=True, timeout=600)
        self.assertNotEqual(child.returncode, 0, child.stderr)
        return child.stderr

    def test_the_message_of_a_failed_test_holds_what_the_server_did(self):
        for keep in (False, True):
            with self.subTest(keep=keep):
                output = self.run_failing(keep)
                roots = re.findall(r"^server folder (\S+) \((kept|removed after the test[^)]*)\)$", output, re.M)
                self.assertEqual(len(roots), 2, output)
                for root, note in roots:
                    self.assertEqual(note == "kept", keep, output)
                    self.assertEqual(os.path.isdir(root), keep, root)
                for status in ("exit status: still running", "exit status: -9 (ended by SIGKILL)"):
                    self.assertIn(status, output)
                self.assertIn("FAIL: test_fails_while_the_server_runs", output)
                self.assertIn("ConnectionResetError: on purpose", output)
                self.assertEqual(len(re.findall(r"^  \| Sorvane Server: cannot open the database ", output, re.M)), 2,
                                 output)
                self.assertEqual(len(re.findall(r"^  \| [\d:]{12} ServiceStart$", output, re.M)), 2,
                                 output)
                for root, _ in roots:
                    if keep:
                        shutil.rmtree(root)

    def test_a_sanitizer_report_is_shown_from_its_start(self):
        noise = ["line %d" % i for i in range(300)]
        cases = [
            ("address", ["==4711==ERROR: AddressSanitizer: heap-use-after-free on address 0x1"] + noise,
             "==4711==ERROR: AddressSanitizer: heap-use-after-free"),
            ("thread", ["WARNING: ThreadSanitizer: data race (pid=4711)"] + noise, "WARNING: ThreadSanitizer: data race"),
            ("undefined", ["a.cpp:3:5: runtime error: signed integer overflow"] + noise, "runtime error: signed"),
            ("none", noise, "line 260"),
        ]
        for name, lines, first in cases:
            with self.subTest(name), tempfile.NamedTemporaryFile("w", suffix=".txt") as stderr:
                stderr.write("\n".join(["before"] * 5 + lines) + "\n")
                stderr.flush()
                heading, shown = failure_evidence.stderr_excerpt([stderr.name])
                self.assertIn(first, shown[0], (heading, shown[:2]))
                self.assertEqual(len(shown), 40 if name == "none" else failure_evidence.REPORT_LINES)

    def test_the_browser_tests_launcher_tells_the_same(self):
        for keep in (False, True):
            with self.subTest(keep=keep):
                env = dict(os.environ)
                env.pop("SORVANE_KEEP_TEST_DIRS", None)
                if keep:
                    env["SORVANE_KEEP_TEST_DIRS"] = "1"
                launcher = subprocess.Popen([sys.executable, HARNESS, EXECUTABLE], env=env, stdin=subprocess.PIPE,
                                            stdout=subprocess.PIPE, text=True)

                def ask(command):
                    launcher.stdin.write(command + "\n")
                    launcher.stdin.flush()
                    return launcher.stdout.readline().rstrip("\n")

                try:
                    self.assertTrue(launcher.stdout.readline().startswith("ports "))
                    self.assertEqual(ask("start"), "started")
                    # The log writer writes on a thread of its own, maybe after the console answers.
                    self.assertTrue(wait_until(lambda: "ServiceStart" in ask("log"), timeout=60))
                    line = ask("failed")
                    self.assertTrue(line.startswith("evidence "), line)
                    evidence = json.loads(line[len("evidence "):])
                    launcher.stdin.close()
                    self.assertEqual(launcher.wait(timeout=120), 0)
                finally:
                    if launcher.poll() is None:
                        launcher.kill()
                        launcher.wait()
                    launcher.stdout.close()
                self.assertIn("exit status: still running", evidence)
                self.assertRegex(evidence, r"(?m)^  \| [\d:]{12} ServiceStart$")
                root = re.search(r"^server folder (\S+) ", evidence).group(1)
                self.assertEqual(os.path.isdir(root), keep, evidence)
                if keep:
                    shutil.rmtree(root)


if __name__ == "__main__":
    EXECUTABLE = sys.argv.pop(1)
    if "--on-purpose" in sys.argv:
        run_tests([sys.argv[0], "FailsOnPurpose"])
    else:
        run_tests([sys.argv[0], "FailureEvidenceTest"])
