# SPDX-License-Identifier: MIT
"""The blocks of docs/serve.md, run in order as a reader runs them, in a scratch folder: the
built command for build/tools/quvira, a free port for 8080 (so that the test may run beside
others), no display for ffplay (SDL's dummy drivers), and VLC, which refuses to run as root, as
the nobody user when the test runs as root."""
import os
import re
import shutil
import socket
import subprocess
import tempfile
import unittest

SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
PAGE = os.path.join(SOURCE, "docs", "serve.md")


def blocks():
    """The blocks of the page that this test runs: ("sh", script) to run, ("text", output)
    for what the block before prints."""
    text = open(PAGE, encoding="utf-8").read()
    return re.findall(r"<!-- test: tests/server/test_docs.py -->\n```(sh|text)\n(.*?)```", text,
                      re.S)


class Docs(unittest.TestCase):
    def test_every_block_of_the_page_runs(self):
        found = blocks()
        self.assertGreaterEqual(len(found), 5)
        work = tempfile.mkdtemp(prefix="quvira-serve-docs-")
        os.chmod(work, 0o777)
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            port = str(s.getsockname()[1])
        environment = dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy")
        environment.pop("QUVIRA_DEVICE", None)
        command = os.environ["QUVIRA_TEST_COMMAND"]
        stopped = False
        try:
            printed = ""
            for number, (kind, block) in enumerate(found, 1):
                if kind == "text":
                    self.assertEqual(printed.strip(), block.replace("8080", port).strip(),
                                     "block %d: what the block before prints" % number)
                    continue
                script = block.replace("build/tools/quvira", command).replace("8080", port)
                script = script.replace(command + " serve --device sim",
                                        command + " serve --device sim --listen 127.0.0.1:" + port)
                if os.geteuid() == 0 and "cvlc" in script:
                    script = script.replace("cvlc ", "setpriv --reuid=65534 --regid=65534 "
                                                     "--clear-groups env HOME=" + work + " cvlc ")
                run = subprocess.run(["bash", "-e", "-o", "pipefail", "-c", script], cwd=work,
                                     env=environment, capture_output=True, text=True, timeout=60)
                self.assertEqual(run.returncode, 0, "block %d:\n%s\n%s\n%s" % (
                    number, script, run.stdout, run.stderr))
                printed = run.stdout
                if "the same bytes as quvira pull" in script:
                    self.assertIn("the same bytes as quvira pull", run.stdout)
                if "ffprobe" in script:
                    self.assertEqual(run.stdout.strip().splitlines()[-1], "mjpeg,640,480")
                if "serve.pid" in script and "kill" in script:
                    stopped = True
                    self.assertIn("stopped by SIGTERM", run.stdout)
        finally:
            pid = os.path.join(work, "serve.pid")
            if not stopped and os.path.exists(pid):
                with open(pid) as f:
                    subprocess.run(["kill", f.read().strip()], capture_output=True)
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    unittest.main()
