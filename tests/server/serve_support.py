# SPDX-License-Identifier: MIT
"""Runs the built `quvira serve` for the server's tests: the process, its URL, plain HTTP
requests over sockets (so that malformed and oversized ones can be sent too), and the files
`quvira pull` writes for the same pictures."""
import http.client
import os
import signal
import socket
import subprocess
import tempfile
import time

QUVIRA = os.environ["QUVIRA_TEST_COMMAND"]


def reset_interrupt():
    # A shell's background job ignores SIGINT, and its children inherit that: the server is
    # to see Ctrl+C as a terminal would send it.
    signal.signal(signal.SIGINT, signal.SIG_DFL)


class Served:
    """One `quvira serve` process on a free port."""

    def __init__(self, *args, env=None, wait=True):
        self.stderr = tempfile.TemporaryFile()
        self.process = subprocess.Popen(
            [QUVIRA, "serve", "--listen", "127.0.0.1:0", "--quiet", *args],
            stdout=subprocess.PIPE, stderr=self.stderr, env=env or dict(os.environ),
            preexec_fn=reset_interrupt)
        if wait:
            self.wait_ready()

    def wait_ready(self):
        """Waits for the URL line: the camera has started (about two seconds)."""
        line = self.process.stdout.readline().decode().strip()
        if not line.startswith("http://"):
            self.process.wait(10)
            raise RuntimeError("quvira serve did not start: " + self.errors())
        self.url = line
        self.port = int(line.split("//", 1)[1].split("/", 1)[0].rsplit(":", 1)[1])

    def errors(self):
        if self.stderr.closed:
            return self.stopped_errors
        self.stderr.seek(0)
        self.stopped_errors = self.stderr.read().decode(errors="replace")
        return self.stopped_errors

    def stop(self, sig=signal.SIGINT, timeout=20):
        if self.process.poll() is None:
            self.process.send_signal(sig)
        code = self.process.wait(timeout)
        self.process.stdout.close()
        self.errors()
        self.stderr.close()
        return code

    def get(self, path, headers=None, method="GET", body=None):
        """(status, headers as a dict of lower-case names, body)."""
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=60)
        try:
            connection.request(method, path, body=body, headers=headers or {})
            answer = connection.getresponse()
            data = answer.read()
            return answer.status, {k.lower(): v for k, v in answer.getheaders()}, data
        finally:
            connection.close()

    def raw(self, data, timeout=10):
        """Sends `data` as it is and returns all the server answers before it closes."""
        with socket.create_connection(("127.0.0.1", self.port), timeout=timeout) as s:
            s.sendall(data)
            return read_all(s)


def read_all(s):
    chunks = []
    try:
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            chunks.append(chunk)
    except (ConnectionResetError, socket.timeout):
        pass
    return b"".join(chunks)


def status_of(answer):
    """The status code of a raw HTTP answer, or 0 for none."""
    try:
        return int(answer.split(b" ", 2)[1])
    except (IndexError, ValueError):
        return 0


def pull(folder, *args, device="sim"):
    """The files `quvira pull` writes into `folder` for the camera `device`."""
    return pulls([(folder, args)], device)[0]


def pulls(runs, device="sim"):
    """Several pulls at once ((folder, arguments) each): their files, in order."""
    processes = [subprocess.Popen([QUVIRA, "pull", "--device", device, "--out", folder,
                                   "--quiet", *args], stdout=subprocess.DEVNULL,
                                  stderr=subprocess.PIPE) for folder, args in runs]
    for process in processes:
        _, errors = process.communicate()
        if process.returncode != 0:
            raise RuntimeError("quvira pull failed: " + errors.decode())
    return [read_folder(folder) for folder, _ in runs]


def read_folder(folder):
    files = {}
    for name in os.listdir(folder):
        with open(os.path.join(folder, name), "rb") as f:
            files[name] = f.read()
    return files


def wait_until(condition, seconds=20):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if condition():
            return True
        time.sleep(0.05)
    return False
