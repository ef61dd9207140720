"""The update check at every start, against a web server on 127.0.0.1 that
the test starts itself."""

import datetime
import http.server
import os
import shutil
import socket
import ssl
import subprocess
import tempfile
import threading
import unittest

from harness import IS_WINDOWS, RED, RESET, SandboxTest, today_stamp

NOTICE_FIRST = "tamberlock has an update"


class VersionServer:
    """Answers every GET with the chosen status and body and counts them."""

    def __init__(self, tls_context=None):
        self.status = 200
        self.body = b"1.24"
        self.truncate = False
        self.redirect_to = None
        self.paths = []
        outer = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                outer.paths.append(self.path)
                if outer.redirect_to and self.path != outer.redirect_to:
                    return self.answer(302, b"moved", {"Location": outer.redirect_to})
                self.answer(outer.status, outer.body)

            def answer(self, status, body, headers=None):
                self.send_response(status)
                length = len(body) + (100 if outer.truncate else 0)
                self.send_header("Content-Length", str(length))
                for k, v in (headers or {}).items():
                    self.send_header(k, v)
                self.end_headers()
                self.wfile.write(body)
                self.close_connection = True

            def log_message(self, *args):
                pass

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        if tls_context is not None:
            self.httpd.socket = tls_context.wrap_socket(self.httpd.socket, server_side=True)
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    @property
    def port(self):
        return self.httpd.server_address[1]

    @property
    def requests(self):
        return len(self.paths)

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


class SilentServer:
    """Accepts every connection, reads the request and never answers; the
    connections stay open until `close`."""

    def __init__(self):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(4)
        self.requests = []
        self.held = []
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return  # closed
            self.held.append(conn)
            request = b""
            while b"\r\n\r\n" not in request:
                try:
                    chunk = conn.recv(4096)
                except OSError:
                    break
                if not chunk:
                    break
                request += chunk
            self.requests.append(request)

    @property
    def port(self):
        return self.sock.getsockname()[1]

    def close(self):
        self.sock.close()
        for conn in self.held:
            conn.close()
        self.thread.join(5)


def closed_port():
    """A port on 127.0.0.1 on which nothing listens (bound, then let go)."""
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def created_mode(mode):
    mask = os.umask(0)
    os.umask(mask)
    return mode & ~mask


class UpdateCheck(SandboxTest):
    def setUp(self):
        super().setUp()
        self.server = VersionServer()
        self.addCleanup(self.server.close)
        self.sb.env["TAMBERLOCK_UPDATE_URL"] = f"http://127.0.0.1:{self.server.port}"
        self.cache = os.path.join(self.sb.root, "update.txt")
        self.download = os.path.join(self.sb.tmp, "tmbr.txt")
        os.remove(self.cache)

    def write_cache(self, text):
        self.sb.write(self.cache, text)

    def read_cache(self):
        return self.sb.read(self.cache).decode()

    def pwd(self, **kw):
        run = self.sb.run("pwd", **kw)
        self.assertEqual(run.status, 0, msg=run.stdout + run.stderr)
        self.assertEqual(run.stderr, "")
        root = self.sb.host(self.sb.root)
        self.assertTrue(run.stdout.endswith(root + "\n"), msg=run.stdout)
        return run.stdout[: -len(root + "\n")]

    def assertNotice(self, before_root):
        lines = before_root.split("\n")
        self.assertEqual(len(lines), 4, msg=before_root)
        self.assertEqual(lines[0], NOTICE_FIRST)
        self.assertTrue(lines[1].startswith("Go to ") and lines[1].endswith(" and download again."),
                        msg=lines[1])
        self.assertGreater(len(lines[1]), len("Go to  and download again."))
        self.assertEqual(lines[2:], ["", ""])

    def days_ago(self, n):
        return (datetime.date.today() - datetime.timedelta(days=n)).strftime("%Y%m%d")

    def test_no_cache_and_own_version_writes_cache_without_notice(self):
        self.server.body = b" 1.24 \n"
        self.assertEqual(self.pwd(), "")
        self.assertEqual(self.server.paths, ["/static/tmbr.txt"])
        self.assertEqual(self.read_cache(), "1.24\n" + today_stamp())
        self.assertEqual(self.sb.read(self.download), b" 1.24 \n")
        if IS_WINDOWS:
            # Windows files carry no permission bits, only the read-only
            # attribute, which neither file gets.
            for path in (self.cache, self.download):
                self.assertTrue(os.stat(path).st_mode & 0o200, msg=path)
        else:
            self.assertEqual(os.stat(self.cache).st_mode & 0o777, created_mode(0o777))
            self.assertEqual(os.stat(self.download).st_mode & 0o777, created_mode(0o666))
        # The next start answers from the cache.
        self.assertEqual(self.pwd(), "")
        self.assertEqual(self.server.requests, 1)

    def test_newer_version_prints_notice_and_caches_it(self):
        self.server.body = b"1.25"
        self.assertNotice(self.pwd())
        self.assertEqual(self.read_cache(), "1.25\n" + today_stamp())
        self.assertNotice(self.pwd())
        self.assertEqual(self.server.requests, 1)

    def test_notice_is_two_red_lines_and_a_plain_empty_line_before_anything_else(self):
        self.write_cache("1.25\n" + today_stamp())
        run = self.sb.run(env={"FORCE_COLOR": "1"})
        self.assertEqual(run.status, 1)
        lines = run.stdout.split("\n")
        self.assertEqual(lines[0], RED + NOTICE_FIRST + RESET)
        self.assertTrue(lines[1].startswith(RED + "Go to ") and
                        lines[1].endswith(" and download again." + RESET), msg=lines[1])
        self.assertEqual(lines[2:], ["", RED + "expected a command. Open help to view commands." + RESET, ""])
        self.assertEqual(self.server.requests, 0)

    def test_fresh_cache_makes_no_request(self):
        for version, notice in ((" 1.24 ", False), ("1.25", True), ("1.24.0", True), ("v1.24", True)):
            with self.subTest(version=version):
                self.write_cache(version + "\n" + self.days_ago(29))
                out = self.pwd()
                if notice:
                    self.assertNotice(out)
                else:
                    self.assertEqual(out, "")
        self.assertEqual(self.server.requests, 0)

    def test_stale_cache_fetches_again(self):
        self.write_cache("1.25\n" + self.days_ago(31))
        self.assertEqual(self.pwd(), "")
        self.assertEqual(self.server.requests, 1)
        self.assertEqual(self.read_cache(), "1.24\n" + today_stamp())

    def test_cache_without_line_feed_answers_no_and_prints_nothing(self):
        for text in ("1.24", "1.25", ""):
            with self.subTest(text=text):
                self.write_cache(text)
                self.assertEqual(self.pwd(), "")
                self.assertEqual(self.read_cache(), text)
        self.assertEqual(self.server.requests, 0)

    def test_carriage_returns_in_the_cache(self):
        # Line 1 is trimmed, so CR LF after it is harmless ...
        self.write_cache("1.24\r\n" + today_stamp())
        self.assertEqual(self.pwd(), "")
        self.assertEqual(self.server.requests, 0)
        # ... but a CR after the day makes it unparsable, hence stale.
        self.server.body = b"1.25\r\n"
        self.write_cache("1.24\r\n" + today_stamp() + "\r\n")
        self.assertNotice(self.pwd())
        self.assertEqual(self.server.requests, 1)
        self.assertEqual(self.read_cache(), "1.25\n" + today_stamp())

    def test_not_found_prints_the_body_and_no_notice(self):
        self.server.status, self.server.body = 404, b"Not Found"
        for cache in (None, "1.25\n" + self.days_ago(40)):
            with self.subTest(cache=cache):
                if cache is not None:
                    self.write_cache(cache)
                self.assertEqual(self.pwd(), "Not Found\n")
                if cache is None:
                    self.assertFalse(os.path.exists(self.cache))
                else:
                    self.assertEqual(self.read_cache(), cache)
                self.assertFalse(os.path.exists(self.download))
        self.assertEqual(self.server.requests, 2)

    def test_no_server_listening_prints_http_error_and_no_notice(self):
        stale = "1.25\n" + self.days_ago(40)
        self.write_cache(stale)
        env = {"TAMBERLOCK_UPDATE_URL": f"http://127.0.0.1:{closed_port()}"}
        out = self.pwd(env=env)
        self.assertTrue(out.startswith("http error: "), msg=out)
        self.assertEqual(out.count("\n"), 1, msg=out)
        # The text written, not one made again: the day may pass meanwhile.
        self.assertEqual(self.read_cache(), stale)
        # Every start tries again while the cache is stale.
        self.assertTrue(self.pwd(env=env).startswith("http error: "))

    def test_a_server_that_never_answers_is_given_up(self):
        # The client gives up a server that stays silent for its stall limit
        # (30 s) after the request went out. The margin covers a slow start
        # on a loaded machine; a check still waiting after it counts as hung,
        # and the test fails instead of waiting with it.
        limit_seconds = 120
        silent = SilentServer()
        self.addCleanup(silent.close)
        base = f"http://127.0.0.1:{silent.port}"
        stale = "1.25\n" + self.days_ago(40)
        self.write_cache(stale)
        argv, env = self.sb.command("pwd", env={"TAMBERLOCK_UPDATE_URL": base})
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            try:
                proc = subprocess.run(argv, cwd=self.sb.root, env=env, stdin=subprocess.DEVNULL,
                                      stdout=out, stderr=err, timeout=limit_seconds)
            except subprocess.TimeoutExpired:
                self.fail(f"the update check still waited for a silent server after {limit_seconds} s")
            out.seek(0)
            err.seek(0)
            stdout, stderr = out.read().decode(), err.read().decode()
        self.assertEqual((proc.returncode, stderr), (0, ""), msg=stdout + stderr)
        # The request did reach the server: the check ended by giving up the
        # wait, not because it could not connect.
        self.assertEqual(len(silent.requests), 1)
        self.assertTrue(silent.requests[0].startswith(b"GET /static/tmbr.txt "), msg=silent.requests)
        lines = stdout.split("\n")
        prefix = f"http error: GET {base}/static/tmbr.txt: "
        self.assertTrue(lines[0].startswith(prefix) and len(lines[0]) > len(prefix), msg=stdout)
        self.assertEqual(lines[1:], [self.sb.host(self.sb.root), ""])
        # The text written, not one made again: the day may pass meanwhile.
        self.assertEqual(self.read_cache(), stale)

    def test_body_cut_short_is_an_io_error(self):
        self.server.truncate = True
        self.server.body = b"1.25"
        out = self.pwd()
        self.assertTrue(out.startswith("io error: "), msg=out)
        self.assertEqual(out.count("\n"), 1, msg=out)
        self.assertFalse(os.path.exists(self.cache))
        self.assertFalse(os.path.exists(self.download))

    def test_redirect_is_followed(self):
        self.server.redirect_to = "/moved"
        self.server.body = b"1.25"
        self.assertNotice(self.pwd())
        self.assertEqual(self.server.paths, ["/static/tmbr.txt", "/moved"])
        self.assertEqual(self.read_cache(), "1.25\n" + today_stamp())

    def test_trailing_slash_of_the_base_address(self):
        self.assertEqual(self.pwd(env={"TAMBERLOCK_UPDATE_URL": f"http://127.0.0.1:{self.server.port}/"}), "")
        self.assertEqual(self.server.paths, ["/static/tmbr.txt"])

    def test_download_copy_replaces_a_link_instead_of_writing_through_it(self):
        victim = os.path.join(self.sb.top, "victim.txt")
        self.sb.write(victim, "precious")
        os.symlink(victim, self.download)
        self.server.body = b"1.25"
        self.assertNotice(self.pwd())
        self.assertEqual(self.sb.read(victim), b"precious")
        self.assertFalse(os.path.islink(self.download))
        self.assertEqual(self.sb.read(self.download), b"1.25")


@unittest.skipUnless(shutil.which("openssl"), "needs the openssl program to make a certificate")
class UpdateCheckOverTls(SandboxTest):
    def test_a_certificate_that_nobody_vouches_for_is_refused(self):
        key = os.path.join(self.sb.top, "key.pem")
        cert = os.path.join(self.sb.top, "cert.pem")
        subprocess.run(
            ["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
             "-days", "2", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"],
            check=True, capture_output=True)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        server = VersionServer(context)
        self.addCleanup(server.close)
        cache = os.path.join(self.sb.root, "update.txt")
        os.remove(cache)
        run = self.sb.run("pwd", env={"TAMBERLOCK_UPDATE_URL": f"https://127.0.0.1:{server.port}"})
        self.assertTrue(run.stdout.startswith("http error: "), msg=run.stdout)
        self.assertEqual(run.stdout.split("\n")[1:], [self.sb.host(self.sb.root), ""])
        self.assertFalse(os.path.exists(cache))


if __name__ == "__main__":
    unittest.main()
