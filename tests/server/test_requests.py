# SPDX-License-Identifier: MIT
"""Every endpoint of quvira serve and every refusal, in one table over two servers: a plain
one on loopback (small connection and time bounds), and one with an access token, erasing
allowed and one allowed origin. The stored pictures' files are compared byte for byte with
what quvira pull writes; then the bounds (oversized requests, too many connections, a slow
client) and the Motion-JPEG stream as ffprobe and ffmpeg read it."""
import io
import json
import os
import re
import shutil
import socket
import subprocess
import tempfile
import time
import unittest

from serve_support import Served, pulls, read_all, status_of

try:
    from PIL import Image
except ImportError:  # the sizes are then read from the JPEG header
    Image = None

TOKEN = "test-token-0123456789"
GOOD = "http://good.example"


def jpeg_size(data):
    if Image:
        return Image.open(io.BytesIO(data)).size
    at = 2
    while at < len(data):
        marker, length = data[at + 1], int.from_bytes(data[at + 2:at + 4], "big")
        if marker in (0xC0, 0xC1, 0xC2):
            return (int.from_bytes(data[at + 7:at + 9], "big"),
                    int.from_bytes(data[at + 5:at + 7], "big"))
        at += 2 + length
    return None


class Requests(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="quvira-serve-")
        # Both start their camera at the same time.
        cls.plain = Served("--device", "sim", "--max-connections", "8", "--timeout", "2",
                           wait=False)
        cls.guarded = Served("--device", "sim", "--token", TOKEN, "--allow-erase",
                             "--allow-origin", GOOD, wait=False)
        cls.pulled = {}
        for files in pulls([(os.path.join(cls.work, name), args) for name, args in (
                ("png", ["--frames"]), ("jpeg", ["--format", "jpeg", "--frames"]),
                ("bmp", ["--format", "bmp"]))]):
            cls.pulled.update(files)
        cls.plain.wait_ready()
        cls.guarded.wait_ready()

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work)
        for server in (cls.plain, cls.guarded):
            # A sanitizer's finding ends the process with another code and says why.
            code = server.stop()
            if code != 0 or "runtime error" in server.errors():
                raise AssertionError("quvira serve ended with %d: %s" % (code, server.errors()))

    def file(self, folder, name):
        with open(os.path.join(self.work, folder, name), "rb") as f:
            return f.read()

    def test_every_endpoint_and_refusal(self):
        p, g = self.plain, self.guarded
        host = {"Host": "127.0.0.1:%d" % p.port}
        page = g.get("/?token=" + TOKEN)[2].decode()
        erase_token = re.search(r'"eraseToken": "([0-9a-f]+)"', page).group(1)
        bearer = {"Authorization": "Bearer " + TOKEN}
        # (label, server, method, target, headers, status, what the answer holds: the name of
        # pull's file, a text in its body, or a check of the answer)
        cases = [
            ("page", p, "GET", "/", {}, 200, "quvira camera"),
            ("state", p, "GET", "/api/state", {}, 200, '"device": "sim"'),
            ("list", p, "GET", "/api/pictures", {}, 200, '"number": 7, "kind": "clip"'),
            ("still as PNG", p, "GET", "/pictures/1.png", {}, 200, "pic-0001.png"),
            ("still as JPEG", p, "GET", "/pictures/2.jpg", {}, 200, "pic-0002.jpg"),
            ("still as BMP", p, "GET", "/pictures/5.bmp", {}, 200, "pic-0005.bmp"),
            ("clip as AVI", p, "GET", "/pictures/7.avi", {}, 200, "pic-0007.avi"),
            ("clip as Motion-JPEG AVI", p, "GET", "/pictures/7.avi?format=jpeg", {}, 200,
             lambda h, b: b == self.file("jpeg", "pic-0007.avi")),
            ("clip frame", p, "GET", "/pictures/7/frames/3.png", {}, 200, "pic-0007-0003.png"),
            ("clip frame as JPEG", p, "GET", "/pictures/7/frames/6.jpg", {}, 200,
             "pic-0007-0006.jpg"),
            ("thumbnail", p, "GET", "/pictures/3/thumb.jpg", {}, 200,
             lambda h, b: jpeg_size(b) == (160, 120)),
            ("snapshot", p, "GET", "/snapshot.jpg", {}, 200,
             lambda h, b: jpeg_size(b) == (640, 480)),
            ("snapshot, smaller", p, "GET", "/snapshot.jpg?size=160x120", {}, 200,
             lambda h, b: jpeg_size(b) == (160, 120)),
            ("HEAD", p, "HEAD", "/pictures/1.png", {}, 200,
             lambda h, b: b == b"" and int(h["content-length"]) > 1000),
            ("picture 0", p, "GET", "/pictures/0.png", {}, 400, "not a picture number"),
            ("negative number", p, "GET", "/pictures/-1.png", {}, 400, "not a picture number"),
            ("leading zero", p, "GET", "/pictures/01.png", {}, 400, "not a picture number"),
            ("not a number", p, "GET", "/pictures/one.png", {}, 400, "not a picture number"),
            ("huge number", p, "GET", "/pictures/99999999999.png", {}, 400, "not a picture"),
            ("beyond the count", p, "GET", "/pictures/8.png", {}, 404, "holds 7 pictures"),
            ("unknown extension", p, "GET", "/pictures/1.gif", {}, 404, "files are"),
            ("a still's AVI", p, "GET", "/pictures/1.avi", {}, 404, "is a still"),
            ("a clip as PNG", p, "GET", "/pictures/7.png", {}, 404, "is a clip"),
            ("frame beyond the clip", p, "GET", "/pictures/7/frames/7.png", {}, 404,
             "holds 6 frames"),
            ("frame 0", p, "GET", "/pictures/7/frames/0.png", {}, 400, "not a frame number"),
            ("parent path", p, "GET", "/pictures/../../etc/passwd", {}, 400, "relative"),
            ("encoded parent", p, "GET", "/pictures/%2e%2e/1.png", {}, 400, "encoded"),
            ("encoded slash", p, "GET", "/pictures/1%2f..%2f2.png", {}, 400, "encoded"),
            ("empty part", p, "GET", "/pictures//1.png", {}, 400, "empty"),
            ("a file's path", p, "GET", "/etc/passwd", {}, 404, "nothing here"),
            ("unknown parameter", p, "GET", "/pictures/1.png?quality=50", {}, 400,
             "takes none"),
            ("quality 0", p, "GET", "/pictures/1.jpg?quality=0", {}, 400, "JPEG quality"),
            ("parameter twice", p, "GET", "/pictures/1.jpg?quality=5&quality=6", {}, 400,
             "twice"),
            ("no live size", p, "GET", "/snapshot.jpg?size=300x200", {}, 400, "640x480"),
            ("too fast", p, "GET", "/stream.mjpg?fps=31", {}, 400, "from 1 to 30"),
            ("AVI format", p, "GET", "/pictures/7.avi?format=gif", {}, 400, "png, bmp or jpeg"),
            ("POST a picture", p, "POST", "/pictures/1.png", {}, 405,
             lambda h, b: h.get("allow") == "GET, HEAD"),
            ("DELETE", p, "DELETE", "/", {}, 405, "not answered"),
            ("GET erase", p, "GET", "/api/erase", {}, 405, "POST"),
            ("foreign Host", p, "GET", "/api/state", {"Host": "attacker.example"}, 403,
             "not a name of this computer"),
            ("foreign Host with port", p, "GET", "/", {"Host": "rebind.example:%d" % p.port},
             403, "not a name"),
            ("foreign Host that starts as loopback", p, "GET", "/",
             {"Host": "127.0.0.1.rebind.example:%d" % p.port}, 403, "not a name"),
            ("other loopback address", p, "GET", "/api/state",
             {"Host": "127.1.2.3:%d" % p.port}, 200, '"device"'),
            ("localhost", p, "GET", "/api/state", {"Host": "localhost:%d" % p.port}, 200,
             '"device"'),
            ("cross-origin", p, "GET", "/api/pictures", {"Origin": "http://evil.example"}, 403,
             "cross-origin"),
            ("same origin", p, "GET", "/api/state", {**host, "Origin": "http://" + host["Host"]},
             200, lambda h, b: "access-control-allow-origin" not in h),
            ("erase switched off", p, "POST", "/api/erase", {"X-Quvira-Erase-Token": "x"}, 403,
             "without --allow-erase"),
            ("no token", g, "GET", "/api/state", {}, 401, "access token"),
            ("no token for a picture", g, "GET", "/pictures/1.png", {}, 401, "access token"),
            ("no token for the stream", g, "GET", "/stream.mjpg", {}, 401, "access token"),
            ("wrong token", g, "GET", "/api/state?token=" + TOKEN[:-1] + "X", {}, 401, "wrong"),
            ("shorter token", g, "GET", "/api/state?token=" + TOKEN[:-1], {}, 401, "wrong"),
            ("token in the query", g, "GET", "/api/state?token=" + TOKEN, {}, 200, '"device"'),
            ("token as bearer", g, "GET", "/pictures/1.png", bearer, 200, "pic-0001.png"),
            ("token as cookie", g, "GET", "/api/pictures", {"Cookie": "a=b; quvira_token=" + TOKEN},
             200, '"pictures"'),
            ("page sets the cookie", g, "GET", "/?token=" + TOKEN, {}, 200,
             lambda h, b: "quvira_token=" + TOKEN in h.get("set-cookie", "") and
             "HttpOnly" in h["set-cookie"]),
            ("allowed origin", g, "GET", "/api/state", {**bearer, "Origin": GOOD}, 200,
             lambda h, b: h.get("access-control-allow-origin") == GOOD),
            ("preflight", g, "OPTIONS", "/api/erase", {"Origin": GOOD}, 204,
             lambda h, b: "X-Quvira-Erase-Token" in h.get("access-control-allow-headers", "")),
            ("foreign preflight", g, "OPTIONS", "/api/erase", {"Origin": "http://evil.example"},
             403, "cross-origin"),
            ("erase without its token", g, "POST", "/api/erase", bearer, 403, "erase token"),
            ("erase with the access token", g, "POST", "/api/erase",
             {**bearer, "X-Quvira-Erase-Token": TOKEN}, 403, "erase token"),
            ("erase from another site", g, "POST", "/api/erase",
             {**bearer, "Origin": "http://evil.example", "X-Quvira-Erase-Token": erase_token},
             403, "cross-origin"),
            ("erase", g, "POST", "/api/erase", {**bearer, "X-Quvira-Erase-Token": erase_token},
             200, '"erased": 7'),
            ("erased", g, "GET", "/api/pictures", bearer, 200, '{"pictures": []}'),
            ("erased picture", g, "GET", "/pictures/1.png", bearer, 404, "holds 0 pictures"),
        ]
        for label, server, method, target, headers, status, holds in cases:
            with self.subTest(label):
                got, fields, body = server.get(target, headers=headers, method=method)
                self.assertEqual(got, status, body[:300])
                if callable(holds):
                    self.assertTrue(holds(fields, body), (fields, body[:200]))
                elif holds in self.pulled:
                    self.assertTrue(body == self.pulled[holds],
                                    "%s: %d bytes, pull's %d" % (holds, len(body),
                                                                 len(self.pulled[holds])))
                    self.assertIn(holds, fields.get("content-disposition", ""))
                else:
                    self.assertIn(holds, body.decode(errors="replace"))

    def test_bounds_of_requests_and_connections(self):
        p = self.plain
        # Oversized header, too many fields, an oversized body: refused with their status.
        big = b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Big: " + b"a" * 9000 + b"\r\n\r\n"
        self.assertEqual(status_of(p.raw(big)), 431)
        many = b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n" + b"".join(
            b"X-F%d: 1\r\n" % i for i in range(100)) + b"\r\n"
        self.assertEqual(status_of(p.raw(many)), 431)
        body = b"POST /api/erase HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 5000\r\n\r\n"
        self.assertEqual(status_of(p.raw(body + b"x" * 5000)), 413)
        self.assertEqual(status_of(p.raw(b"NOT HTTP AT ALL\r\n\r\n")), 400)
        self.assertEqual(status_of(p.raw(b"GET / HTTP/1.0\r\n\r\n")), 400, "no Host field")

        # A client that sends a byte a second is dropped at the read time (2 s here), and the
        # others are answered meanwhile.
        slow = socket.create_connection(("127.0.0.1", p.port), timeout=10)
        start = time.monotonic()
        dropped = None
        for byte in b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n":
            try:
                slow.send(bytes([byte]))
            except OSError:
                dropped = time.monotonic() - start
                break
            self.assertEqual(p.get("/api/state")[0], 200)
            slow.settimeout(1)
            try:
                if slow.recv(1) == b"":
                    dropped = time.monotonic() - start
                    break
            except socket.timeout:
                pass
        slow.close()
        self.assertIsNotNone(dropped, "the slow client was never dropped")
        self.assertLess(dropped, 8)

        # Past the connection limit (8): a clear 503, and the others are still answered.
        idle = [socket.create_connection(("127.0.0.1", p.port)) for _ in range(8)]
        time.sleep(0.3)
        over = socket.create_connection(("127.0.0.1", p.port), timeout=10)
        answer = read_all(over)
        over.close()
        self.assertEqual(status_of(answer), 503, answer)
        self.assertIn(b"too many connections", answer)
        for s in idle:
            s.close()
        self.assertTrue(any(p.get("/api/state")[0] == 200 for _ in range(20)))

    def test_the_stream_reads_in_ffprobe_and_its_frames_decode(self):
        url = self.plain.url + "stream.mjpg?size=320x240&fps=15"
        probe = subprocess.run(
            ["ffprobe", "-v", "error", "-read_intervals", "%+#4", "-select_streams", "v:0",
             "-show_entries", "stream=codec_name,width,height", "-of", "csv=p=0", url],
            capture_output=True, text=True, timeout=60)
        self.assertEqual(probe.stdout.strip(), "mjpeg,320,240", probe.stderr)
        decode = subprocess.run(["ffmpeg", "-v", "error", "-i", url, "-frames:v", "10", "-f",
                                 "null", "-"], capture_output=True, text=True, timeout=60)
        self.assertEqual(decode.returncode, 0, decode.stderr)
        self.assertEqual(decode.stderr, "")

    def test_the_command_line_refuses_what_cannot_run(self):
        for args, says in (
                (["--listen", "8080"], "is not ADDRESS:PORT"),
                (["--listen", "127.0.0.1:99999"], "port number"),
                (["--listen", "camera.local:80"], "not an IP address"),
                (["--token", "short"], "--token"),
                (["--allow-origin", "http://a.example/path"], "no path"),
                (["--device", "usb"], "--device 'usb'"),
                (["--registry", "/nonexistent/x.reg"], "--registry"),
                (["--max-connections", "0"], "--max-connections"),
                (["--bogus"], "unknown option '--bogus'")):
            with self.subTest(args):
                run = subprocess.run([os.environ["QUVIRA_TEST_COMMAND"], "serve", *args],
                                     capture_output=True, text=True, timeout=30)
                self.assertEqual(run.returncode, 2, run.stderr)
                self.assertIn(says, run.stderr)


if __name__ == "__main__":
    unittest.main()
