"""The whole program's lifecycle, run as a user would run it."""
import os
import signal
import socket
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from service_harness import ServerFolder, free_port, run_tests, wait_until  # noqa: E402

EXECUTABLE = None
VERSION = None


def ini(web, sock, level=None):
    text = "[server]\nwebport=%d\nsocketport=%d\n" % (web, sock)
    if level is not None:
        text += "[debug]\nlevel=%d\n" % level
    return text


class LifecycleTest(unittest.TestCase):
    def make(self, ini_text=None):
        folder = ServerFolder(EXECUTABLE, ini_text)
        self.addCleanup(folder.cleanup)
        return folder

    def started(self, folder):
        folder.start()
        self.assertTrue(folder.wait_for_line("ServiceStart"), folder.log_texts())

    def test_start_and_stop_at_level_five(self):
        web, sock = free_port(), free_port()
        folder = self.make(ini(web, sock, 5))
        self.started(folder)
        self.assertEqual(folder.stop(), 0)
        texts = folder.log_texts()
        self.assertEqual(texts[0], "Logger started")
        self.assertEqual(texts[1], "Version:[%s]" % VERSION)
        for line in ("ini => WebPort:[%d]" % web, "ini => SocketPort:[%d]" % sock, "ini => DebugLevel:[5]",
                     "ServiceStart", "Socket Port:%d" % sock, "StartUp", "Shutdown"):
            self.assertIn(line, texts)
        stops = [t for t in texts if t.startswith("ServiceStop")]
        self.assertEqual(stops, ["ServiceStop", "ServiceStop 1", "ServiceStop 2", "ServiceStop 3"])
        self.assertLess(texts.index("ServiceStart"), texts.index("ServiceStop"))
        self.assertEqual(texts[-1], "Logger DoTerminate")
        self.assertTrue(os.path.isdir(folder.log_dir))

    def test_level_four_logs_no_stop_lines_and_sigint_stops_too(self):
        folder = self.make(ini(free_port(), free_port(), 4))
        self.started(folder)
        self.assertEqual(folder.stop(signal.SIGINT), 0)
        texts = folder.log_texts()
        self.assertFalse([t for t in texts if t.startswith("ServiceStop")])
        self.assertEqual(texts[-1], "Logger DoTerminate")

    def test_pause_and_continue_are_logged(self):
        folder = self.make(ini(free_port(), free_port()))
        self.started(folder)
        folder.send_signal(signal.SIGUSR1)
        self.assertTrue(folder.wait_for_line("ServicePause"))
        folder.send_signal(signal.SIGUSR2)
        self.assertTrue(folder.wait_for_line("ServiceContinue"))
        self.assertEqual(folder.stop(), 0)

    def test_system_shutdown_runs_no_stop_handler_and_still_writes_the_last_lines(self):
        folder = self.make(ini(free_port(), free_port(), 5))
        self.started(folder)
        self.assertEqual(folder.stop(signal.SIGPWR), 0)
        texts = folder.log_texts()
        self.assertIn("ServiceShutdown", texts)
        self.assertFalse([t for t in texts if t.startswith("ServiceStop")])
        self.assertEqual(texts[-1], "Logger DoTerminate")

    def test_taken_client_port_is_logged_and_the_service_runs_on(self):
        with socket.socket() as blocker:
            blocker.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            blocker.bind(("0.0.0.0", 0))
            blocker.listen()
            sock = blocker.getsockname()[1]
            folder = self.make(ini(free_port(), sock))
            self.started(folder)
            self.assertTrue(wait_until(lambda: any(t.startswith("!!! Error ServiceStart:")
                                                   for t in folder.log_texts())))
            texts = folder.log_texts()
            self.assertLess(texts.index("Socket Port:%d" % sock),
                            [i for i, t in enumerate(texts) if t.startswith("!!! Error ServiceStart:")][0])
            self.assertIsNone(folder.proc.poll())
            self.assertEqual(folder.stop(), 0)

    def test_a_port_above_65535_is_refused_and_no_wrapped_port_listens(self):
        # Each port is a free one plus 65536, so that its wrapped value is a
        # port that nothing else listens on.
        cases = [
            ("webport", "HTTP: !!! Error Execute:port: Invalid argument"),
            ("socketport", "!!! Error ServiceStart:port: Invalid argument"),
        ]
        for key, error_line in cases:
            with self.subTest(key=key):
                ports = {"webport": free_port(), "socketport": free_port()}
                wrapped = ports[key]
                ports[key] += 65536
                folder = self.make("[server]\nwebport=%d\nsocketport=%d\n" % (ports["webport"], ports["socketport"]))
                self.started(folder)
                self.assertTrue(folder.wait_for_line(error_line), folder.log_texts())
                with self.assertRaises(ConnectionRefusedError):
                    socket.create_connection(("127.0.0.1", wrapped), timeout=5).close()
                self.assertIsNone(folder.proc.poll())
                self.assertEqual(folder.stop(), 0)

    def test_install_and_uninstall_write_and_remove_the_unit(self):
        folder = self.make()  # no konfig.ini: defaults, no "ini =>" lines
        unit_dir = os.path.join(folder.root, "units")
        os.makedirs(unit_dir)
        unit = os.path.join(unit_dir, "SorvaneServerService.service")

        result = folder.run_switches("-INSTALL", SORVANE_SYSTEMD_UNIT_DIR=unit_dir)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("installed", result.stdout)
        with open(unit) as f:
            text = f.read()
        self.assertIn("Description=Sorvane Server\n", text)
        self.assertIn("ExecStart=%s\n" % folder.exe, text)
        self.assertIn("Type=notify\n", text)
        self.assertIn("WantedBy=multi-user.target\n", text)
        texts = folder.log_texts()
        self.assertEqual(texts[1], "Version:[%s]" % VERSION)
        self.assertFalse([t for t in texts if t.startswith("ini =>")])
        self.assertNotIn("ServiceStart", texts)
        self.assertTrue(os.path.exists(os.path.join(folder.data_dir, "database.db3")))

        result = folder.run_switches("/uninstall", "/Silent", SORVANE_SYSTEMD_UNIT_DIR=unit_dir)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout, "")
        self.assertFalse(os.path.exists(unit))

    @unittest.skipIf(os.environ.get("SORVANE_SANITIZE") == "thread",
                     "ThreadSanitizer cannot map its shadow memory under such a stack limit")
    def test_a_worker_that_cannot_be_created_ends_the_program_with_an_error(self):
        folder = self.make(ini(free_port(), free_port()))
        # Threads take their stack size from this limit; one of a terabyte cannot be mapped.
        huge = 1 << 40

        def limit_stack():
            import resource
            resource.setrlimit(resource.RLIMIT_STACK, (huge, resource.getrlimit(resource.RLIMIT_STACK)[1]))

        result = folder.run_switches(preexec_fn=limit_stack)
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("could not be created", result.stderr)

    def test_folder_keys_are_used_as_written(self):
        folder = self.make()
        logs = os.path.join(folder.root, "mylogs") + "/"
        with open(os.path.join(folder.program_dir, "konfig.ini"), "w") as f:
            f.write("[LOG]\nDir=%s\n[server]\nwebport=abc\nsocketport=%d\n" % (logs, free_port()))
        result = folder.run_switches("-install", "-silent",
                                     SORVANE_SYSTEMD_UNIT_DIR=folder.root)
        self.assertEqual(result.returncode, 0, result.stderr)
        texts = folder.log_texts(logs)
        self.assertIn("ini => WebPort:[8001]", texts)
        self.assertTrue(os.path.isdir(folder.data_dir), "the data folder is created in any case")
        self.assertFalse(os.path.isdir(folder.log_dir))

    def test_storage_faults_are_told_on_stderr_once_and_again_when_cleared(self):
        """The service runs on without its folders or its log; stderr (the journal) says why, once per fault,
        and says so again when the log is written again."""
        cases = [
            ("a file where the data folder should be",
             lambda f: open(f.data_dir, "w").close(),
             lambda f: (os.remove(f.data_dir), os.mkdir(f.data_dir)),
             lambda f: ["Sorvane Server: cannot create the data folder %s/: File exists" % f.data_dir,
                        "Sorvane Server: cannot create the log folder %s/: Not a directory; log lines are lost until "
                        "it can be created" % f.log_dir,
                        "Sorvane Server: cannot open the database {0}: unable to open database file ({0})".format(
                            os.path.join(f.data_dir, "database.db3"))]),
            ("a full disk under the log file",
             lambda f: (os.makedirs(f.log_dir), os.symlink("/dev/full", today_log(f))),
             lambda f: os.remove(today_log(f)),
             lambda f: ["Sorvane Server: cannot write the log file %s: No space left on device; log lines are lost "
                        "until it can be written" % today_log(f)]),
        ]
        for name, break_it, mend_it, told in cases:
            with self.subTest(name):
                folder = self.make(ini(free_port(), free_port()))
                break_it(folder)
                folder.start()
                faults = told(folder)
                self.assertTrue(wait_until(lambda: len(folder.stderr_lines()) >= len(faults)), folder.stderr_lines())
                # The workers tell their own faults, each from its own thread.
                self.assertEqual(sorted(folder.stderr_lines()), sorted(faults))
                for sig in (signal.SIGUSR1, signal.SIGUSR2):  # more lines, more failed writes, nothing more told
                    folder.send_signal(sig)
                    time.sleep(0.3)
                self.assertEqual(len(folder.stderr_lines()), len(faults))
                self.assertIsNone(folder.proc.poll(), "the service runs on")
                mend_it(folder)
                folder.send_signal(signal.SIGUSR1)
                self.assertTrue(folder.wait_for_line("ServicePause"))
                self.assertEqual(folder.stop(), 0)
                lines = folder.stderr_lines()
                self.assertEqual(lines[len(faults):],
                                 ["Sorvane Server: the log file %s is written again" % today_log(folder)])
                self.assertEqual(folder.log_texts()[-1], "Logger DoTerminate")


def today_log(folder):
    return os.path.join(folder.log_dir, time.strftime("SorvaneServer-%Y-%m-%d.log"))


if __name__ == "__main__":
    EXECUTABLE, VERSION = sys.argv[1], sys.argv[2]
    run_tests(sys.argv[:1])
