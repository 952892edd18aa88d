"""What a failed whole-program test tells about the servers it ran: each
one's exit status (or that it still runs), the last lines of its stderr and of
its log, and its folder, which is kept for a look afterwards when the
environment variable SORVANE_KEEP_TEST_DIRS is 1. Python tests get it by
running with run_tests(); the browser tests ask the launcher for it.

Folders register while they exist (watch/unwatch). Tests create and remove
them on their own thread, and the result below runs on that thread too, so the
register needs no lock."""
import os
import re
import signal
import unittest

KEEP_VARIABLE = "SORVANE_KEEP_TEST_DIRS"
STDERR_LINES = 40
LOG_LINES = 40
# A sanitizer's report names the fault in its first lines and the threads in
# its last, so one is shown from its start, up to this many lines.
REPORT_LINES = 120
REPORT_START = re.compile(r"^(==\d+==ERROR: |WARNING: ThreadSanitizer|SUMMARY: |.*: runtime error: )")

_watched = []


def keep_requested():
    return os.environ.get(KEEP_VARIABLE, "") == "1"


def watch(folder):
    """Registers an object with evidence() (text) and mark_failed()."""
    _watched.append(folder)


def unwatch(folder):
    if folder in _watched:
        _watched.remove(folder)


def exit_status_text(returncode):
    """How a process ended, for a reader: None is a process that still runs."""
    if returncode is None:
        return "still running"
    if returncode < 0:
        try:
            return "%d (ended by %s)" % (returncode, signal.Signals(-returncode).name)
        except ValueError:
            return "%d (ended by signal %d)" % (returncode, -returncode)
    return str(returncode)


def read_lines(paths):
    """The files' texts joined in that order, line by line; bytes that are no
    UTF-8 are replaced, since a fault may write anything."""
    lines = []
    for path in paths:
        try:
            with open(path, "rb") as f:
                lines.extend(f.read().decode("utf-8", "replace").splitlines())
        except FileNotFoundError:
            continue  # never written
        except OSError as e:
            lines.append("(cannot read %s: %s)" % (path, e.strerror))
    return lines


def last_lines(paths, count):
    return read_lines(paths)[-count:]


def stderr_excerpt(paths):
    """The first sanitizer report from its start when there is one, else the last lines."""
    lines = read_lines(paths)
    for index, line in enumerate(lines):
        if REPORT_START.match(line):
            report = lines[index:index + REPORT_LINES]
            return "the first %d lines of the sanitizer's report in its stderr:" % len(report), report
    lines = lines[-STDERR_LINES:]
    return ("last %d lines of its stderr:" % len(lines) if lines else "its stderr is empty"), lines


def describe(root, kept, status, stderr_paths, log_paths):
    """The text of one server's evidence."""
    where = ("kept" if kept else "removed after the test; %s=1 keeps it" % KEEP_VARIABLE)
    parts = ["server folder %s (%s)" % (root, where), "exit status: %s" % status]
    heading, lines = stderr_excerpt(stderr_paths)
    parts.append(heading)
    parts.extend("  | " + line for line in lines)
    lines = last_lines(log_paths, LOG_LINES)
    parts.append("last %d lines of its log:" % len(lines) if lines else "its log is empty")
    parts.extend("  | " + line for line in lines)
    return "\n".join(parts)


def evidence_of_watched():
    """The evidence of every server folder that still exists, each marked as failed."""
    texts = []
    for folder in list(_watched):
        folder.mark_failed()
        texts.append(folder.evidence())
    return "\n\n".join(texts)


class EvidenceResult(unittest.TextTestResult):
    """Appends the evidence of the servers to each failure and error. unittest
    reports them as they happen, before a test's cleanups remove its folders."""

    def _with_evidence(self, entries):
        evidence = evidence_of_watched()
        if evidence and entries:
            test, text = entries[-1]
            entries[-1] = (test, text + "\n" + evidence + "\n")

    def addError(self, test, err):
        super().addError(test, err)
        self._with_evidence(self.errors)

    def addFailure(self, test, err):
        super().addFailure(test, err)
        self._with_evidence(self.failures)

    def addSubTest(self, test, subtest, err):
        super().addSubTest(test, subtest, err)
        if err is not None:
            self._with_evidence(self.failures if issubclass(err[0], test.failureException) else self.errors)


class EvidenceRunner(unittest.TextTestRunner):
    resultclass = EvidenceResult


def run_tests(argv, verbosity=2):
    """unittest.main with the servers' evidence in every failure."""
    unittest.main(argv=argv, verbosity=verbosity, testRunner=EvidenceRunner)
