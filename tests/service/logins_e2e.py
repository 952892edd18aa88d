"""The real program's logins and log against what strangers send and what
the disk does: long texts from anonymous peers, a full or read-only database,
a database file that is none, and the console behind a reverse proxy."""
import concurrent.futures
import contextlib
import http.client
import json
import os
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.parse

import websocket

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from service_harness import ServerFolder, free_port, run_tests, wait_until  # noqa: E402

EXECUTABLE = None
ADMIN = {"user": "admin", "pass": "admin"}
COOKIE = "IDHTTPSESSIONID="
CUT = 1000  # bytes of a stranger's text that the log keeps


def ini(web, sock, level=0):
    return "[server]\nwebport=%d\nsocketport=%d\n[debug]\nlevel=%d\n" % (web, sock, level)


def request(port, method, path, fields=None, cookie=None, headers=None, timeout=30):
    """(status, body, the session cookie the answer sets or None)."""
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
    try:
        sent = {"Content-Type": "application/x-www-form-urlencoded"}
        if cookie:
            sent["Cookie"] = COOKIE + cookie
        sent.update(headers or {})
        connection.request(method, path, urllib.parse.urlencode(fields or {}), sent)
        answer = connection.getresponse()
        body = answer.read().decode("utf-8", "replace")
        set_cookie = answer.getheader("Set-Cookie") or ""
        new_cookie = set_cookie[len(COOKIE):].split(";")[0] if set_cookie.startswith(COOKIE) else None
        return answer.status, body, new_cookie
    finally:
        connection.close()


def is_home_page(body):
    return "div_table" in body


def cut(text):
    return text[:CUT] + " ... (%d bytes)" % len(text)


@contextlib.contextmanager
def small_file_system(path, size):
    """A tmpfs of that size at path; raises unittest.SkipTest where none can be mounted."""
    os.makedirs(path, exist_ok=True)
    if os.geteuid() != 0:
        raise unittest.SkipTest("a small file system needs root to mount a tmpfs, and a file size limit would "
                                "stop the log writer before the database")
    mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%d" % size, "tmpfs", path],
                             capture_output=True, text=True)
    if mounted.returncode != 0:
        raise unittest.SkipTest("cannot mount a tmpfs: " + mounted.stderr.strip())
    try:
        yield path
    finally:
        subprocess.run(["umount", "-l", path], capture_output=True)


def fill(path):
    """Writes a file at path until the file system is full."""
    block = b"\0" * (1 << 16)
    with open(path, "wb", buffering=0) as f:
        with contextlib.suppress(OSError):
            for _ in range(1 << 16):  # 4 GiB at most: a bound, never reached on a small file system
                f.write(block)


class LoginsTest(unittest.TestCase):
    def make(self, level=0, ini_extra=""):
        self.web, self.sock = free_port(), free_port()
        folder = ServerFolder(EXECUTABLE, ini(self.web, self.sock, level) + ini_extra)
        self.addCleanup(folder.cleanup)
        return folder

    def start(self, folder):
        folder.start()
        self.assertTrue(wait_until(lambda: self.answers(), timeout=30), folder.stderr_lines())

    def answers(self):
        try:
            request(self.web, "GET", "/favicon.ico", timeout=2)
            return True
        except OSError:
            return False

    def login(self, headers=None):
        status, body, cookie = request(self.web, "POST", "/", ADMIN, headers=headers)
        return status, is_home_page(body), cookie

    def test_texts_of_strangers_are_cut_in_the_log(self):
        folder = self.make(level=6)
        self.start(folder)
        name = "N" * ((1 << 20) - 64)  # the body, fields and all, may have 1 MiB
        for _ in range(20):
            status, body, _ = request(self.web, "POST", "/", {"user": name, "pass": "x"})
            self.assertEqual(status, 200)
        origin = "http://" + "o" * 60000 + ".example"
        for _ in range(5):
            with self.assertRaises(websocket.WebSocketBadStatusException):
                websocket.create_connection("ws://127.0.0.1:%d/" % self.web, origin=origin, timeout=10)
            self.assertEqual(request(self.web, "POST", "/new", {"title": "t"}, headers={"Origin": origin})[0], 403)
        target = "/" + "p" * 60000
        self.assertEqual(request(self.web, "GET", target)[0], 200)
        many = "&".join(["a"] * 1001)
        self.assertEqual(request(self.web, "GET", target + "?" + many)[0], 413)
        client = websocket.create_connection("ws://127.0.0.1:%d/" % self.sock, timeout=10)
        client.recv()  # the message list
        long_id = "I" * 200000
        client.send(json.dumps({"guid": long_id, "received": [long_id], "confirm": long_id}))
        client.close()
        self.assertTrue(folder.wait_for_line("confirm Msg-ID:" + cut(long_id)), "the client's report")
        self.assertEqual(folder.stop(), 0)
        texts = folder.log_texts()
        self.assertEqual(texts.count("HTTP: Login ERROR user:" + cut(name)), 20)
        self.assertEqual(texts.count("DB: GetUserPassword: [" + cut(name) + "]"), 20)
        host = "127.0.0.1:%d" % self.web
        self.assertEqual(texts.count("HTTP: Connect refused:[127.0.0.1][%s][%s]" % (cut(origin), host)), 5)
        self.assertEqual(texts.count("HTTP: Cross-site refused:[/new][%s][]" % cut(origin)), 5)
        self.assertIn("HTTP: ARequestInfo Document:[%s]" % cut(target), texts)
        self.assertIn("HTTP: Too many form fields:[1001] from [127.0.0.1] for [%s]" % cut(target), texts)
        for prefix in ("guid:", "received Msg-ID:", "confirm Msg-ID:"):
            self.assertIn(prefix + cut(long_id), texts)
        self.assertLess(max(len(t) for t in texts), 2 * CUT)
        log_bytes = sum(os.path.getsize(os.path.join(folder.log_dir, f)) for f in os.listdir(folder.log_dir))
        self.assertLess(log_bytes, 200000, "20 MiB of names and 300 KB of headers sent")

    def test_operators_own_texts_stay_whole(self):
        folder = self.make()
        self.start(folder)
        _, home, cookie = self.login()
        self.assertTrue(home)
        title = "T" * 5000
        request(self.web, "POST", "/new", {"type": "Alarm", "title": title, "message": "m"}, cookie)
        self.assertEqual(folder.stop(), 0)
        self.assertIn("NewAlarm: [Alarm] [%s] [m]" % title, folder.log_texts())

    def test_right_password_logs_in_on_a_full_disk(self):
        folder = self.make()
        with small_file_system(folder.data_root, 16 << 20):
            self.start(folder)
            self.assertTrue(folder.wait_for_line("DB: erzeuge Tabelle [user]"))
            filler = os.path.join(folder.data_root, "filler")
            fill(filler)
            with concurrent.futures.ThreadPoolExecutor(4) as pool:  # logins at the same moment, too
                answers = list(pool.map(lambda _: self.login(), range(8)))
            for status, home, cookie in answers:
                self.assertEqual((status, home), (200, True))
                self.assertIsNotNone(cookie)
                self.assertEqual(request(self.web, "GET", "/users", cookie=cookie)[0], 200, "the login holds")
            status, body, _ = request(self.web, "POST", "/", {"user": "admin", "pass": "wrong"})
            self.assertFalse(is_home_page(body), "a wrong password is still refused")
            database = os.path.join(folder.data_dir, "database.db3")
            stamp_fault = ("Sorvane Server: cannot stamp the last login in the database %s: database or disk is "
                           "full; logins go on without it" % database)
            self.assertEqual(folder.stderr_lines().count(stamp_fault), 1, folder.stderr_lines())
            os.remove(filler)
            self.assertEqual(self.login()[:2], (200, True))
            self.assertIn("Sorvane Server: the last login is stamped again in the database " + database,
                          folder.stderr_lines())
            self.assertEqual(folder.stop(), 0)

    def test_right_password_logs_in_from_a_read_only_database(self):
        folder = self.make()
        db_dir = os.path.join(folder.root, "db")
        with open(os.path.join(folder.program_dir, "konfig.ini"), "a") as f:
            f.write("[db]\ndir=%s/\n" % db_dir)
        with small_file_system(db_dir, 1 << 20):
            self.start(folder)
            self.assertTrue(folder.wait_for_line("DB: erzeuge Tabelle [user]"))
            self.assertEqual(folder.stop(), 0)
            remount = subprocess.run(["mount", "-o", "remount,ro", db_dir], capture_output=True, text=True)
            if remount.returncode != 0:
                self.skipTest("cannot make the tmpfs read-only: " + remount.stderr.strip())
            self.start(folder)
            for _ in range(3):
                status, home, cookie = self.login()
                self.assertEqual((status, home), (200, True))
                self.assertEqual(request(self.web, "GET", "/users", cookie=cookie)[0], 200)
            # A change is still refused, as the users page shows it: no new table.
            status, body, _ = request(self.web, "POST", "/users/new", {"username": "neu"}, cookie)
            self.assertEqual((status, "div_users" in body), (200, False))
            told = [line for line in folder.stderr_lines()
                    if line.startswith("Sorvane Server: cannot stamp the last login in the database ")]
            self.assertEqual(len(told), 1, folder.stderr_lines())
            self.assertEqual(folder.stop(), 0)
            logged = [t for t in folder.log_texts() if t.startswith("DB: !!! Error SetUserLastLoginDate [")]
            self.assertEqual(logged, ["DB: !!! Error SetUserLastLoginDate [attempt to write a readonly database]"])

    def test_a_database_file_that_is_none_is_said_on_stderr(self):
        folder = self.make()
        os.makedirs(folder.data_dir)
        database = os.path.join(folder.data_dir, "database.db3")
        with open(database, "wb") as f:
            f.write(b"no database, only text\n" * 100)
        self.start(folder)
        line = "Sorvane Server: cannot open the database %s: file is not a database" % database
        self.assertTrue(wait_until(lambda: line in folder.stderr_lines()), folder.stderr_lines())
        self.assertEqual(self.login()[:2], (500, False))
        self.assertEqual(folder.stop(), 0)
        self.assertEqual(folder.stderr_lines().count(line), 1)
        self.assertIn("DB: !!! Error make_FDConn file is not a database", folder.log_texts())

    def test_folder_texts_are_used_as_written(self):
        """The log and database folder texts are followed directly by the file names: without a trailing
        delimiter the files lie beside the folder, their names beginning with its name."""
        log_name = time.strftime("SorvaneServer-%Y-%m-%d.log")
        for delimiter in ("", "/"):
            with self.subTest(delimiter=delimiter):
                folder = self.make()
                base = os.path.join(folder.root, "")
                with open(os.path.join(folder.program_dir, "konfig.ini"), "a") as f:
                    f.write("[log]\ndir={0}logs{1}\n[db]\ndir={0}db{1}\n".format(base, delimiter))
                if delimiter:
                    os.makedirs(base + "db")
                self.start(folder)
                self.assertEqual(self.login()[:2], (200, True))
                self.assertEqual(folder.stop(), 0)
                log_file = base + "logs" + delimiter + log_name
                with open(log_file, "rb") as f:
                    self.assertTrue(f.read().endswith(b" Logger DoTerminate\r\n"))
                self.assertTrue(os.path.isfile(base + "db" + delimiter + "database.db3"))
                if not delimiter:
                    self.assertEqual(os.listdir(base + "logs"), [], "the folder is made, the files go beside it")
                    self.assertFalse(os.path.exists(base + "db"))

    def test_console_behind_a_reverse_proxy(self):
        """What reaches the console from the three usual proxy setups: it logs in, keeps the login and raises a
        message; what a browser marks as another site's is still refused."""
        folder = self.make()
        self.start(folder)
        setups = [
            ("Host is the upstream address", "http://console.example", "127.0.0.1:%d" % self.web),
            ("the proxy ends TLS", "https://console.example", "console.example"),
            ("the proxy listens on another port", "http://console.example:8080", "console.example"),
        ]
        for name, origin, host in setups:
            with self.subTest(name):
                page = {"Origin": origin, "Host": host, "Sec-Fetch-Site": "same-origin"}
                _, _, first = request(self.web, "GET", "/", headers={"Host": host, "Sec-Fetch-Site": "none"})
                self.assertIsNotNone(first)
                status, body, cookie = request(self.web, "POST", "/", ADMIN, first, page)
                self.assertEqual((status, is_home_page(body)), (200, True))
                self.assertIsNotNone(cookie, "the login gives a session")
                self.assertNotEqual(cookie, first)
                self.assertEqual(request(self.web, "GET", "/users", cookie=cookie, headers=page)[0], 200)
                title = "Hinter dem Proxy " + name
                status, _, _ = request(self.web, "POST", "/new", {"type": "Alarm", "title": title, "message": "m"},
                                       cookie, page)
                self.assertEqual(status, 200)
                self.assertIn(title, request(self.web, "GET", "/", cookie=cookie, headers=page)[1])
                ws = websocket.create_connection("ws://127.0.0.1:%d/" % self.web, origin=origin, host=host,
                                                 cookie=COOKIE + cookie, header=["Sec-Fetch-Site: same-origin"],
                                                 timeout=10)
                ws.close()
                for marker in ("cross-site", "same-site"):
                    foreign = dict(page, **{"Sec-Fetch-Site": marker, "Origin": "https://evil.example"})
                    status, _, _ = request(self.web, "POST", "/new", {"type": "Alarm", "title": "Fremd"}, cookie,
                                           foreign)
                    self.assertEqual(status, 403, marker)
                    with self.assertRaises(websocket.WebSocketBadStatusException):
                        websocket.create_connection("ws://127.0.0.1:%d/" % self.web, origin=origin, host=host,
                                                    header=["Sec-Fetch-Site: " + marker], timeout=10)
                # Without Sec-Fetch-Site, Origin and Host are compared as before.
                bare = {"Origin": origin, "Host": host}
                self.assertEqual(request(self.web, "POST", "/new", {"title": "Fremd"}, cookie, bare)[0], 403)
        self.assertEqual(folder.stop(), 0)
        self.assertNotIn("NewAlarm: [Alarm] [Fremd] []", folder.log_texts())


if __name__ == "__main__":
    EXECUTABLE = sys.argv[1]
    run_tests(sys.argv[:1])
