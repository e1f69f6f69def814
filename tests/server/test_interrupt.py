# SPDX-License-Identifier: MIT
"""quvira serve away from loopback and at its end: listening on every address it makes up an
access token and prints it with the URL, and refuses requests without it; Ctrl+C then ends it
at once with every connection closed (a stream, a kept-alive connection, one half sent), says
so, exits 0 and leaves no file behind."""
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import unittest

from serve_support import QUVIRA, read_all, reset_interrupt, status_of


class Interrupt(unittest.TestCase):
    def test_a_token_away_from_loopback_and_ctrl_c_closes_everything(self):
        work = tempfile.mkdtemp(prefix="quvira-interrupt-")
        try:
            server = subprocess.Popen([QUVIRA, "serve", "--listen", "0.0.0.0:0", "--device",
                                       "sim"], cwd=work, stdout=subprocess.PIPE,
                                      stderr=subprocess.PIPE, preexec_fn=reset_interrupt)
            url = server.stdout.readline().decode().strip()
            self.assertRegex(url, r"^http://0\.0\.0\.0:\d+/\?token=[0-9a-f]{32}$")
            port = int(url.split(":")[2].split("/")[0])
            token = url.split("token=")[1]

            def ask(target):
                with socket.create_connection(("127.0.0.1", port), timeout=20) as s:
                    s.sendall(b"GET %s HTTP/1.1\r\nHost: 192.0.2.7:%d\r\nConnection: close\r\n"
                              b"\r\n" % (target.encode(), port))
                    return read_all(s)

            refused = ask("/api/state")
            self.assertEqual(status_of(refused), 401)
            self.assertIn(b"access token", refused)
            self.assertEqual(status_of(ask("/api/state?token=" + token[:-1])), 401)
            self.assertEqual(status_of(ask("/api/state?token=" + token)), 200)

            stream = socket.create_connection(("127.0.0.1", port), timeout=20)
            stream.sendall(b"GET /stream.mjpg?token=%s HTTP/1.1\r\nHost: h\r\n\r\n" % token.encode())
            head = b""
            while b"image/jpeg" not in head:
                more = stream.recv(65536)
                self.assertTrue(more, head)
                head += more
            kept = socket.create_connection(("127.0.0.1", port), timeout=20)
            kept.sendall(b"GET /api/state?token=%s HTTP/1.1\r\nHost: h\r\n\r\n" % token.encode())
            self.assertEqual(status_of(kept.recv(65536)), 200)
            half = socket.create_connection(("127.0.0.1", port), timeout=20)
            half.sendall(b"GET /api/sta")
            time.sleep(0.3)

            start = time.monotonic()
            server.send_signal(signal.SIGINT)
            code = server.wait(20)
            took = time.monotonic() - start
            errors = server.stderr.read().decode()
            server.stdout.close()
            server.stderr.close()
            self.assertEqual(code, 0, errors)
            self.assertLess(took, 5)
            self.assertIn("stopped by Ctrl+C (SIGINT): 3 connections closed, the camera closed",
                          errors)
            for s in (stream, kept, half):
                s.settimeout(5)
                rest = read_all(s)
                self.assertFalse(rest.endswith(b"\r\n\r\n") and b"HTTP/1.1" in rest[-200:])
                s.close()
            with self.assertRaises(OSError):
                socket.create_connection(("127.0.0.1", port), timeout=5).close()
            self.assertEqual(os.listdir(work), [], "the server leaves nothing behind")
        finally:
            shutil.rmtree(work)


if __name__ == "__main__":
    unittest.main()
