"""Shared pieces of the package's tests: the built command, a generated camera memory folder,
the command's own BMP files of it, and a runner for cases that need a library of their own.

The tests run against the simulated camera. They need the built library (``QUVIRA_LIBRARY``,
else ``build/libquvira.so.1`` of the source tree) and the built ``quvira`` command
(``QUVIRA_TEST_COMMAND``, else ``build/tools/quvira``). All tests of one process share one
library, started on the camera folder below; a case that needs another device, a shut-down
library or a lost camera runs its own Python process through :func:`run_python`.
"""

from __future__ import annotations

import json
import os
import subprocess
import sys
import textwrap
from collections.abc import Iterator
from dataclasses import dataclass
from pathlib import Path

import numpy as np
import pytest

SOURCE_DIR = Path(__file__).resolve().parents[2]
PACKAGE_PARENT = SOURCE_DIR / "python"

os.environ.setdefault("QUVIRA_LIBRARY", str(SOURCE_DIR / "build" / "libquvira.so.1"))
os.environ.setdefault("QUVIRA_TEST_COMMAND", str(SOURCE_DIR / "build" / "tools" / "quvira"))
# The library's messages are lines on standard error, on every system.
os.environ["QUVIRA_MESSAGES"] = "stderr"
for _name in ("QUVIRA_DEVICE", "QUVIRA_REGISTRY"):
    os.environ.pop(_name, None)

COMMAND = os.environ["QUVIRA_TEST_COMMAND"]

# The package of this source tree, whatever else is installed.
sys.path.insert(0, str(PACKAGE_PARENT))
import quvira  # noqa: E402  (after QUVIRA_LIBRARY is set)


def run_command(*arguments: str | os.PathLike[str]) -> str:
    """Runs the quvira command; its standard output. A failing command fails the test."""
    result = subprocess.run(
        [COMMAND, *map(str, arguments)], capture_output=True, text=True, timeout=60
    )
    assert result.returncode == 0, f"quvira {arguments}: {result.stderr}"
    return result.stdout


def write_bmp(path: Path, rgb: np.ndarray) -> None:
    """Writes a 24-bit BMP (rows bottom first, blue, green, red) of an RGB array."""
    height, width, _ = rgb.shape
    row = (width * 3 + 3) & ~3
    pixels = np.zeros((height, row), np.uint8)
    pixels[:, : width * 3] = rgb[::-1, :, ::-1].reshape(height, width * 3)
    header = b"BM" + (54 + pixels.size).to_bytes(4, "little") + bytes(4)
    header += (54).to_bytes(4, "little")
    info = (
        (40).to_bytes(4, "little")
        + width.to_bytes(4, "little")
        + height.to_bytes(4, "little")
        + (1).to_bytes(2, "little")
        + (24).to_bytes(2, "little")
        + bytes(24)
    )
    path.write_bytes(header + info + pixels.tobytes())


def read_bmp(path: Path) -> np.ndarray:
    """The pixel array of a 24-bit BMP as the file holds it: (height, width, 3), bottom row
    first, blue, green, red."""
    data = path.read_bytes()
    offset = int.from_bytes(data[10:14], "little")
    width = int.from_bytes(data[18:22], "little", signed=True)
    height = int.from_bytes(data[22:26], "little", signed=True)
    assert data[:2] == b"BM" and int.from_bytes(data[28:30], "little") == 24 and height > 0
    row = (width * 3 + 3) & ~3
    pixels = np.frombuffer(data, np.uint8, row * height, offset).reshape(height, row)
    return pixels[:, : width * 3].reshape(height, width, 3)


def scene(width: int, height: int, seed: int) -> np.ndarray:
    """A small RGB picture: gradients and noise, different for every seed."""
    generator = np.random.default_rng(seed)
    y, x = np.mgrid[0:height, 0:width]
    rgb = np.stack([x * 255 // width, y * 255 // height, (x + y + 40 * seed) % 256], axis=-1)
    rgb = rgb + generator.integers(-30, 30, rgb.shape)
    return np.clip(rgb, 0, 255).astype(np.uint8)


@dataclass
class CameraFolder:
    """A generated camera memory folder, and what the command made of it."""

    path: Path
    info: dict  # quvira info --json
    pulled: Path  # quvira pull --format bmp --frames

    @property
    def device(self) -> str:
        return f"sim:{self.path}"

    def still_bmp(self, number: int) -> np.ndarray:
        return read_bmp(self.pulled / f"pic-{number:04d}.bmp")

    def frame_bmps(self, number: int) -> list[np.ndarray]:
        return [read_bmp(p) for p in sorted(self.pulled.glob(f"pic-{number:04d}-*.bmp"))]


# What the folder holds, in camera order: (kind, width, height, quvira store options).
FOLDER_LAYOUT = [
    ("still", 640, 480, []),
    ("still", 640, 480, ["--raw"]),
    ("still", 320, 240, []),
    ("still", 160, 120, ["--raw"]),
    ("clip", 320, 240, ["--clip"]),
    ("still", 320, 240, []),
]
CLIP_FRAMES = 3


def make_camera_folder(folder: Path, inputs: Path) -> None:
    """Stores small generated pictures into ``folder`` with ``quvira store``, as laid out in
    FOLDER_LAYOUT."""
    inputs.mkdir(parents=True, exist_ok=True)
    for position, (kind, width, height, options) in enumerate(FOLDER_LAYOUT):
        count = CLIP_FRAMES if kind == "clip" else 1
        images = []
        for frame in range(count):
            image = inputs / f"input-{position}-{frame}.bmp"
            write_bmp(image, scene(97 + 13 * position, 61 + 7 * frame, 10 * position + frame))
            images.append(image)
        run_command("store", *images, "--size", f"{width}x{height}", "--to", folder, *options)


@pytest.fixture(scope="session")
def stored_folder(tmp_path_factory: pytest.TempPathFactory) -> Path:
    """The generated camera folder alone (do not change it: copy it)."""
    root = tmp_path_factory.mktemp("stored")
    make_camera_folder(root / "camera", root / "inputs")
    return root / "camera"


@pytest.fixture(scope="session")
def camera_folder(stored_folder: Path, tmp_path_factory: pytest.TempPathFactory) -> CameraFolder:
    """The generated camera folder, with the command's ``info --json`` and BMP files of it."""
    folder = stored_folder
    pulled = tmp_path_factory.mktemp("pulled")
    device = f"--device=sim:{folder}"
    # The two commands each wait two seconds for the camera: let them wait together.
    pull = subprocess.Popen(
        [COMMAND, "pull", device, "--out", str(pulled), "--format", "bmp", "--frames"],
        stdout=subprocess.DEVNULL,
        stderr=subprocess.PIPE,
        text=True,
    )
    info = json.loads(run_command("info", device, "--json"))
    _, errors = pull.communicate(timeout=60)
    assert pull.returncode == 0, errors
    return CameraFolder(folder, info, pulled)


@pytest.fixture
def camera(camera_folder: CameraFolder) -> Iterator[quvira.Camera]:
    """A session on the generated folder (the process's library starts with the first one)."""
    with quvira.open_camera(device=camera_folder.device) as session:
        yield session


def run_python(code: str, env: dict[str, str] | None = None, timeout: float = 60) -> str:
    """Runs ``code`` in a Python process of its own, with the package importable; its standard
    output. A process that fails fails the test, with its standard error."""
    environment = dict(os.environ)
    environment["PYTHONPATH"] = os.pathsep.join(
        [str(PACKAGE_PARENT), *filter(None, [environment.get("PYTHONPATH")])]
    )
    environment.update(env or {})
    result = subprocess.run(
        [sys.executable, "-c", textwrap.dedent(code)],
        capture_output=True,
        text=True,
        env=environment,
        timeout=timeout,
    )
    assert result.returncode == 0, f"stdout:\n{result.stdout}\nstderr:\n{result.stderr}"
    return result.stdout
