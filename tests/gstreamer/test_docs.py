"""The examples of docs/gstreamer.md run as written, each in a process of its own with the
plugin of the build tree, and what they write equals the quvira command's pictures."""

from __future__ import annotations

import os
import re
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest

SOURCE_DIR = Path(__file__).resolve().parents[2]
COMMAND = os.environ["QUVIRA_TEST_COMMAND"]
PLUGIN_DIR = os.environ["QUVIRA_TEST_PLUGIN_DIR"]
# The plugin's own folder and registry, whatever the environment names.
ENVIRONMENT = {
    **{k: v for k, v in os.environ.items() if not k.startswith("QUVIRA_") or k == "QUVIRA_MESSAGES"},
    "GST_PLUGIN_PATH": PLUGIN_DIR,
}


def blocks(language: str) -> list[str]:
    text = (SOURCE_DIR / "docs" / "gstreamer.md").read_text()
    return re.findall(rf"```{language}\n(.*?)```", text, re.S)


def block(language: str, words: str) -> str:
    (found,) = [code for code in blocks(language) if words in code]
    return found


def run(arguments: list[str], folder: Path) -> subprocess.CompletedProcess[str]:
    result = subprocess.run(
        arguments, cwd=folder, env=ENVIRONMENT, capture_output=True, text=True, timeout=120
    )
    assert result.returncode == 0, f"{arguments}: {result.stdout}\n{result.stderr}"
    return result


def shell(code: str, folder: Path) -> subprocess.CompletedProcess[str]:
    # The build tree of the plugin stands for the one the page names.
    code = code.replace('"$PWD/build/gstreamer"', f'"{PLUGIN_DIR}"')
    code = code.replace("cmake --build build ", f"cmake --build {Path(PLUGIN_DIR).parent} ")
    return run(["bash", "-euo", "pipefail", "-c", code], folder)


def live_pictures(folder: Path, size: str, count: int) -> list[np.ndarray]:
    """`quvira live`'s first pictures of a fresh process, BGR, top row first."""
    out = folder / f"command-{size}"
    run([COMMAND, "live", "--format", "bmp", "--size", size, "--count", str(count),
         "--out", str(out)], folder)
    pictures = []
    for n in range(1, count + 1):
        data = (out / f"live-{n:04d}.bmp").read_bytes()
        offset = int.from_bytes(data[10:14], "little")
        width = int.from_bytes(data[18:22], "little")
        height = int.from_bytes(data[22:26], "little")
        pixels = np.frombuffer(data, np.uint8, offset=offset).reshape(height, width, 3)
        pictures.append(pixels[::-1])
    return pictures


def test_every_example_is_run_here() -> None:
    assert len(blocks("sh")) == 3 and len(blocks("python")) == 2


def test_inspect_finds_the_plugin_without_a_warning(tmp_path: Path) -> None:
    result = shell(block("sh", "gst-inspect-1.0"), tmp_path)
    assert "quvira camera source" in result.stdout
    assert "WARNING" not in result.stderr and "CRITICAL" not in result.stderr, result.stderr


def test_launch_lines_write_the_commands_pictures(tmp_path: Path) -> None:
    shell(block("sh", "filesink location=live.bgr"), tmp_path)
    frames = np.fromfile(tmp_path / "live.bgr", np.uint8).reshape(-1, 240, 320, 3)
    expected = live_pictures(tmp_path, "320x240", 30)
    assert len(frames) == 30
    for n, (frame, picture) in enumerate(zip(frames, expected), 1):
        assert np.array_equal(frame, picture), f"frame {n}"
    # The clip's frames, each one JPEG frame of the AVI file.
    pulled = tmp_path / "pulled"
    run([COMMAND, "pull", "--only", "7", "--frames", "--out", str(pulled)], tmp_path)
    count = subprocess.run(
        ["ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
         "stream=nb_read_frames,width,height", "-of", "csv=p=0", str(tmp_path / "clip.avi")],
        capture_output=True, text=True, check=True,
    ).stdout.strip()
    assert count == f"160,120,{len(list(pulled.glob('pic-0007-*.png')))}"


def test_device_monitor_lists_the_camera(tmp_path: Path) -> None:
    output = shell(block("sh", "gst-device-monitor-1.0"), tmp_path).stdout
    assert "name  : quvira demo camera (simulated)" in output, output
    assert "class : Video/Source" in output and "video/x-raw" in output


def test_opencv_reads_the_first_live_picture(tmp_path: Path) -> None:
    pytest.importorskip("cv2")
    import cv2

    output = run([sys.executable, "-c", block("python", "cv2.VideoCapture")], tmp_path).stdout
    assert output == "True (480, 640, 3)\n"
    first = cv2.imread(str(tmp_path / "first.png"))
    assert np.array_equal(first, live_pictures(tmp_path, "640x480", 1)[0])


def test_python_gi_frames_equal_the_commands(tmp_path: Path) -> None:
    pytest.importorskip("gi")
    run([sys.executable, "-c", block("python", "Gst.parse_launch")], tmp_path)
    frames = np.fromfile(tmp_path / "live.rgb", np.uint8).reshape(-1, 120, 160, 3)
    expected = live_pictures(tmp_path, "160x120", 10)
    assert len(frames) == 10
    for n, (frame, picture) in enumerate(zip(frames, expected), 1):
        assert np.array_equal(frame, picture[:, :, ::-1]), f"frame {n}"
