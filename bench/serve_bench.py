#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""quvira serve's speed and memory, measured on the built command (not a test: it prints
figures beside their goals).

  python3 bench/serve_bench.py [--command build/tools/quvira] [--duration SECONDS] [--only PART]

Parts:
  live      the live stream at 640 x 480, 30 frames a second (the demo camera's own rate), to 1
            and to 20 clients: the server's processor time over the same time (goal: 20 clients
            at most 1.3 times 1 client, since each frame is read and encoded once)
  memory    clients joining and leaving for --duration seconds (streams of both sizes,
            snapshots, stored pictures): the server's resident memory over the run (goal: flat)
  snapshot  GET /snapshot.jpg while a stream runs and while none does: the time to the answer
            against the frame time (goal: within 1.5 frame times)
  stored    GET /pictures/N.png of every picture of a 100-picture camera memory folder, against
            quvira pull of the same folder (goal: at most 1.2 times), and the bytes compared
"""
import argparse
import http.client
import os
import random
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

TICKS = os.sysconf("SC_CLK_TCK")


class Server:
    def __init__(self, command, *args, env=None):
        self.process = subprocess.Popen([command, "serve", "--listen", "127.0.0.1:0", "--quiet",
                                         *args], stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL, env=env,
                                        preexec_fn=lambda: signal.signal(signal.SIGINT,
                                                                         signal.SIG_DFL))
        url = self.process.stdout.readline().decode().strip()
        self.port = int(url.rsplit(":", 1)[1].strip("/"))

    def cpu_seconds(self):
        fields = open("/proc/%d/stat" % self.process.pid).read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / TICKS

    def resident_mb(self):
        for line in open("/proc/%d/status" % self.process.pid):
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
        return 0

    def get(self, path):
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=60)
        connection.request("GET", path)
        answer = connection.getresponse()
        body = answer.read()
        connection.close()
        return answer.status, body

    def stop(self):
        self.process.send_signal(signal.SIGINT)
        self.process.wait(30)


class StreamClient(threading.Thread):
    """Reads a stream and counts its frames until stopped."""

    def __init__(self, port, target):
        super().__init__(daemon=True)
        self.port, self.target = port, target
        self.frames = 0
        self.stopping = False

    def run(self):
        with socket.create_connection(("127.0.0.1", self.port)) as s:
            s.sendall(b"GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" % self.target.encode())
            s.settimeout(10)
            while not self.stopping:
                chunk = s.recv(1 << 16)
                if not chunk:
                    break
                self.frames += chunk.count(b"--quvira-frame\r\n")


def live(command, seconds):
    server = Server(command)
    results = {}
    for clients in (1, 20):
        streams = [StreamClient(server.port, "/stream.mjpg?size=640x480&fps=30")
                   for _ in range(clients)]
        for stream in streams:
            stream.start()
        time.sleep(2)  # the first frames and the mode switch are left out
        cpu, frames, start = server.cpu_seconds(), sum(s.frames for s in streams), time.time()
        time.sleep(seconds)
        cpu = server.cpu_seconds() - cpu
        frames = sum(s.frames for s in streams) - frames
        elapsed = time.time() - start
        for stream in streams:
            stream.stopping = True
        for stream in streams:
            stream.join(15)
        results[clients] = (cpu, frames / clients / elapsed)
        print("live 640x480, %2d client%s: server processor time %.2f s in %.1f s (%.1f %%), "
              "%.1f frames a second each" % (clients, "" if clients == 1 else "s", cpu, elapsed,
                                              100 * cpu / elapsed, frames / clients / elapsed))
        time.sleep(1)
    server.stop()
    ratio = results[20][0] / results[1][0]
    print("live: 20 clients take %.2fx the processor time of 1 (goal: at most 1.3x)" % ratio)


def memory(command, seconds):
    server = Server(command)
    stop = time.time() + seconds
    samples = []
    rng = random.Random(7)
    active = []
    next_sample = time.time()
    while time.time() < stop:
        # Clients join and leave: streams of two sizes, snapshots, stored pictures.
        if len(active) < 20 and rng.random() < 0.5:
            stream = StreamClient(server.port, rng.choice(
                ["/stream.mjpg", "/stream.mjpg?size=320x240", "/stream.mjpg?fps=5"]))
            stream.until = time.time() + rng.uniform(1, 8)
            stream.start()
            active.append(stream)
        for stream in [s for s in active if s.until < time.time()]:
            stream.stopping = True
            active.remove(stream)
        if rng.random() < 0.3:
            server.get(rng.choice(["/snapshot.jpg", "/pictures/%d.png" % rng.randint(1, 6),
                                   "/pictures/%d/thumb.jpg" % rng.randint(1, 7),
                                   "/pictures/7.avi?format=jpeg", "/api/state"]))
        if time.time() >= next_sample:
            samples.append((time.time(), server.resident_mb()))
            next_sample += max(1.0, seconds / 60)
        time.sleep(0.2)
    for stream in active:
        stream.stopping = True
    server.stop()
    warm = [mb for t, mb in samples if t - samples[0][0] >= min(30, seconds / 5)]
    third = max(1, len(warm) // 3)
    print("memory over %d s: resident %.1f MB at the start, %.1f MB after warming up, "
          "%.1f MB at the end, %.1f MB at most; first third %.1f MB, last third %.1f MB on "
          "average (goal: flat)" % (seconds, samples[0][1], warm[0], warm[-1], max(warm),
                                     statistics.mean(warm[:third]), statistics.mean(warm[-third:])))


def snapshot(command):
    server = Server(command)
    frame = 1000 / 30

    def times(count):
        out = []
        for _ in range(count):
            start = time.perf_counter()
            status, _ = server.get("/snapshot.jpg")
            out.append((time.perf_counter() - start) * 1000)
            assert status == 200
        return out

    idle = times(1)  # the first: the camera switches to PC-camera mode
    stream = StreamClient(server.port, "/stream.mjpg")
    stream.start()
    time.sleep(1.5)
    streaming = times(50)
    print("snapshot while a stream runs: median %.1f ms, 95th percentile %.1f ms, most %.1f ms "
          "(frame time %.1f ms; goal: within %.1f ms)" % (
              statistics.median(streaming), sorted(streaming)[47], max(streaming), frame,
              1.5 * frame))
    print("snapshot with the camera in stored-picture mode (a mode switch first): %.1f ms" % idle[0])
    stream.stopping = True
    server.stop()


def stored(command, work):
    # 100 stills of the demo camera's live scene, stored as a camera memory folder.
    live = os.path.join(work, "live")
    subprocess.run([command, "live", "--device", "sim", "--count", "100", "--out", live,
                    "--quiet"], check=True, capture_output=True)
    folder = os.path.join(work, "camera")
    frames = sorted(os.path.join(live, name) for name in os.listdir(live))
    subprocess.run([command, "store", *frames, "--size", "640x480", "--to", folder],
                   check=True, capture_output=True)
    pictures = len([n for n in os.listdir(folder) if ".k" in n])
    device = "sim:" + folder
    # The part of a pull that is not the pictures' work: the same run for one picture.
    start = time.perf_counter()
    subprocess.run([command, "pull", "--device", device, "--only", "1", "--out",
                    os.path.join(work, "one"), "--quiet"], check=True, capture_output=True)
    camera_start = time.perf_counter() - start
    start = time.perf_counter()
    out = os.path.join(work, "pulled")
    subprocess.run([command, "pull", "--device", device, "--out", out, "--quiet"], check=True,
                   capture_output=True)
    pull = time.perf_counter() - start

    start = time.perf_counter()
    server = Server(command, "--device", device)
    started = time.perf_counter() - start
    numbers = list(range(1, pictures + 1))
    bodies = {}
    lock = threading.Lock()

    def fetch():
        # One kept-alive connection each, as a browser's.
        connection = http.client.HTTPConnection("127.0.0.1", server.port, timeout=60)
        while True:
            with lock:
                if not numbers:
                    break
                n = numbers.pop(0)
            connection.request("GET", "/pictures/%d.png" % n)
            answer = connection.getresponse()
            bodies[n] = answer.read()
            assert answer.status == 200, (n, answer.status)
        connection.close()

    start = time.perf_counter()
    if shutil.which("curl"):
        # curl fetches them 8 at a time on kept-alive connections, with little cost of its own.
        got = os.path.join(work, "served")
        os.mkdir(got)
        arguments = []
        for n in numbers:
            arguments += ["-o", os.path.join(got, "%d.png" % n),
                          "http://127.0.0.1:%d/pictures/%d.png" % (server.port, n)]
        subprocess.run(["curl", "-sf", "--parallel", "--parallel-max", "8", *arguments],
                       check=True)
        served = time.perf_counter() - start
        for n in numbers:
            with open(os.path.join(got, "%d.png" % n), "rb") as f:
                bodies[n] = f.read()
    else:
        fetchers = [threading.Thread(target=fetch) for _ in range(os.cpu_count() or 4)]
        for fetcher in fetchers:
            fetcher.start()
        for fetcher in fetchers:
            fetcher.join()
        served = time.perf_counter() - start
    server.stop()
    same = all(bodies[n] == open(os.path.join(out, "pic-%04d.png" % n), "rb").read()
               for n in bodies)
    print("stored: %d pictures; quvira pull %.2f s (a pull of one picture %.2f s); the "
          "server's GETs %.2f s after its start of %.2f s; files the same as pull's: %s" % (
              pictures, pull, camera_start, served, started, "yes" if same else "NO"))
    print("stored: the GETs against pull's work (pull of all less pull of one) %.2fx; server "
          "start and GETs against the whole pull %.2fx (goal: at most 1.2x)" % (
              served / (pull - camera_start), (started + served) / pull))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--command", default="build/tools/quvira")
    parser.add_argument("--duration", type=int, default=60, help="the memory run, in seconds")
    parser.add_argument("--seconds", type=int, default=10, help="each live measurement")
    parser.add_argument("--only", choices=["live", "memory", "snapshot", "stored"])
    arguments = parser.parse_args()
    command = os.path.abspath(arguments.command)
    work = tempfile.mkdtemp(prefix="quvira-serve-bench-")
    try:
        if arguments.only in (None, "live"):
            live(command, arguments.seconds)
        if arguments.only in (None, "snapshot"):
            snapshot(command)
        if arguments.only in (None, "stored"):
            stored(command, work)
        if arguments.only in (None, "memory"):
            memory(command, arguments.duration)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
