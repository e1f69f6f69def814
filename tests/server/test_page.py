# SPDX-License-Identifier: MIT
"""quvira serve's page in headless Chromium (Debian's chromium and chromedriver, driven over
the WebDriver protocol with the standard library): it loads without a console error, shows the
live picture (its pixels against a snapshot's) and one thumbnail per stored picture; a click on
a thumbnail opens the picture, and its download buttons fetch the same bytes as quvira pull;
on a phone's width nothing runs off the screen."""
import base64
import io
import json
import os
import shutil
import socket
import subprocess
import tempfile
import time
import unittest
import urllib.request

from serve_support import Served, pulls, wait_until

from PIL import Image, ImageChops


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Browser:
    """One Chromium session through chromedriver."""

    def __init__(self, downloads):
        self.profile = tempfile.mkdtemp(prefix="quvira-chromium-")
        self.port = free_port()
        self.driver = subprocess.Popen(["chromedriver", "--port=%d" % self.port],
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.base = "http://127.0.0.1:%d" % self.port
        if not wait_until(lambda: self._ready(), 30):
            raise RuntimeError("chromedriver did not start")
        args = ["--headless=new", "--disable-gpu", "--no-first-run",
                "--disable-background-networking", "--disable-component-update",
                "--disable-sync", "--disable-quic", "--window-size=1000,1600",
                "--user-data-dir=" + self.profile]
        if os.geteuid() == 0:
            args.append("--no-sandbox")
        session = self.call("POST", "/session", {"capabilities": {"alwaysMatch": {
            "browserName": "chrome",
            "goog:loggingPrefs": {"browser": "ALL"},
            "goog:chromeOptions": {"binary": shutil.which("chromium"), "args": args}}}})
        self.session = "/session/" + session["sessionId"]
        self.call("POST", self.session + "/goog/cdp/execute", {
            "cmd": "Browser.setDownloadBehavior",
            "params": {"behavior": "allow", "downloadPath": downloads}})

    def _ready(self):
        try:
            return self.call("GET", "/status")["ready"]
        except OSError:
            return False

    def call(self, method, path, body=None):
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request(self.base + path, data=data, method=method,
                                         headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(request, timeout=60) as answer:
            return json.loads(answer.read())["value"]

    def go(self, url):
        self.call("POST", self.session + "/url", {"url": url})

    def run(self, script, *args):
        return self.call("POST", self.session + "/execute/sync", {"script": script, "args": list(args)})

    def find(self, selector):
        found = self.call("POST", self.session + "/element",
                          {"using": "css selector", "value": selector})
        return next(iter(found.values()))

    def click(self, selector):
        self.call("POST", self.session + "/element/%s/click" % self.find(selector), {})

    def element_picture(self, selector):
        png = self.call("GET", self.session + "/element/%s/screenshot" % self.find(selector))
        return Image.open(io.BytesIO(base64.b64decode(png))).convert("RGB")

    def console(self):
        return self.call("POST", self.session + "/se/log", {"type": "browser"})

    def close(self):
        try:
            self.call("DELETE", self.session)
        finally:
            self.driver.terminate()
            self.driver.wait(20)
            shutil.rmtree(self.profile, ignore_errors=True)


def alike(a, b):
    """The share of the 64 x 48 cells of two pictures that look the same. Two live pictures of
    the demo camera differ only where its disc moved (a few percent of the cells); a stored
    picture of its scene keeps the colour bars but little else."""
    a, b = a.resize((64, 48), Image.BOX), b.resize((64, 48), Image.BOX)
    return sum(1 for v in ImageChops.difference(a, b).convert("L").getdata() if v < 16) / 3072


class Page(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="quvira-page-")
        self.downloads = os.path.join(self.work, "downloads")
        os.mkdir(self.downloads)
        self.server = Served("--device", "sim")
        self.browser = Browser(self.downloads)

    def tearDown(self):
        self.browser.close()
        code = self.server.stop()
        shutil.rmtree(self.work)
        self.assertEqual(code, 0, self.server.errors())

    def downloaded(self, name):
        """The file once the download is over: no partial file left, its size settled."""
        path = os.path.join(self.downloads, name)
        sizes = []

        def done():
            if not os.path.exists(path) or any(n.endswith(".crdownload")
                                               for n in os.listdir(self.downloads)):
                return False
            sizes.append(os.path.getsize(path))
            return len(sizes) > 5 and len(set(sizes[-5:])) == 1

        self.assertTrue(wait_until(done, 30), name + " not downloaded")
        with open(path, "rb") as f:
            return f.read()

    def test_the_page_shows_the_camera_and_fetches_pulls_files(self):
        b = self.browser
        b.go(self.server.url)
        pictures = json.loads(self.server.get("/api/pictures")[2])["pictures"]
        # One thumbnail per stored picture, each loaded.
        loaded = "return [...document.querySelectorAll('#grid img')]" \
                 ".filter(i => i.complete && i.naturalWidth > 0).length"
        self.assertTrue(wait_until(lambda: b.run(loaded) == len(pictures), 30),
                        "%s of %d thumbnails" % (b.run(loaded), len(pictures)))
        # The live picture, once it streams, against a snapshot taken beside it.
        self.assertTrue(wait_until(lambda: b.run(
            "return document.getElementById('live').naturalWidth") == 640, 30))
        time.sleep(0.5)
        shown = b.element_picture("#live")
        snapshot = Image.open(io.BytesIO(self.server.get("/snapshot.jpg")[2])).convert("RGB")
        self.assertGreater(alike(shown, snapshot), 0.85)
        # It is the camera's moving scene: a moment later the disc has moved, and it is none of
        # the stored pictures.
        time.sleep(0.3)
        self.assertLess(alike(shown, b.element_picture("#live")), 0.995)
        for picture in pictures[:6]:
            stored = Image.open(io.BytesIO(self.server.get(
                "/pictures/%d.png" % picture["number"])[2])).convert("RGB")
            self.assertLess(alike(shown, stored), 0.8)
        state = json.loads(self.server.get("/api/state")[2])
        self.assertGreaterEqual(state["liveClients"], 1)

        with tempfile.TemporaryDirectory() as png, tempfile.TemporaryDirectory() as jpeg:
            pulled, pulled_jpeg = pulls([(png, []), (jpeg, ["--format", "jpeg"])])
        # A still: the click opens it, the buttons download its PNG and JPEG files.
        b.click("#grid li:nth-child(1) button")
        self.assertTrue(wait_until(lambda: b.run(
            "const i = document.getElementById('viewer-picture');"
            "return document.getElementById('viewer').open && i.complete && i.naturalWidth") == 640))
        self.assertTrue(b.run("return document.getElementById('viewer-picture').src")
                        .endswith("/pictures/1.png"))
        b.click("#viewer-downloads a:nth-child(1)")
        self.assertTrue(self.downloaded("pic-0001.png") == pulled["pic-0001.png"])
        b.click("#viewer-downloads a:nth-child(2)")
        self.assertTrue(self.downloaded("pic-0001.jpg") == pulled_jpeg["pic-0001.jpg"])
        b.run("document.getElementById('viewer').close()")
        # The clip: its first frame, and its Motion-JPEG AVI file.
        clip = next(p for p in pictures if p["kind"] == "clip")
        b.click("#grid li:nth-child(%d) button" % clip["number"])
        self.assertTrue(wait_until(lambda: b.run(
            "return document.getElementById('viewer-picture').naturalWidth") == 160))
        b.click("#viewer-downloads a:nth-child(1)")
        name = "pic-%04d.avi" % clip["number"]
        self.assertTrue(self.downloaded(name) == pulled_jpeg[name])

        severe = [entry for entry in b.console() if entry["level"] == "SEVERE"]
        self.assertEqual(severe, [])

        # On a phone's width the page fits: nothing scrolls sideways.
        b.call("POST", b.session + "/window/rect", {"width": 390, "height": 844})
        self.assertLessEqual(b.run("return document.documentElement.scrollWidth"),
                             b.run("return window.innerWidth"))


if __name__ == "__main__":
    unittest.main()
