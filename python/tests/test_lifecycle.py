"""The library's life in one process: a second start refused, erasing, the first live pictures.
Every case runs a library of its own, in a Python process of its own."""

from __future__ import annotations

import shutil
import subprocess
from pathlib import Path

import numpy as np
from conftest import COMMAND, read_bmp, run_python


def test_second_start_is_refused() -> None:
    output = run_python("""
        import quvira
        with quvira.open_camera(device="sim") as cam:
            picture = cam.picture(1)
        quvira.shutdown()
        quvira.shutdown()  # harmless
        for start in (quvira.open_camera, quvira.open_live):
            try:
                start()
            except quvira.LibraryRestartError as error:
                print(error)
    """)
    assert output.splitlines() == [
        "the quvira library was shut down in this process and cannot start again (its close "
        "is final until it is unloaded): use a new process"
    ] * 2


def test_shutdown_ends_the_open_session() -> None:
    output = run_python("""
        import quvira
        live = quvira.open_live(size=(160, 120), device="sim")
        quvira.shutdown()
        print(live.closed)
        try:
            live.read()
        except quvira.SessionClosedError as error:
            print(type(error).__name__)
    """)
    assert output.splitlines() == ["True", "SessionClosedError"]


def test_erase(tmp_path: Path, stored_folder: Path) -> None:
    folder = tmp_path / "camera"
    shutil.copytree(stored_folder, folder)
    output = run_python(f"""
        import quvira
        with quvira.open_camera(device="sim:{folder}") as cam:
            before = cam.pictures
            print(len(before))
            cam.erase()
            print(len(cam.pictures))
            for use in (before[0].read, lambda: cam.picture(1)):
                try:
                    use()
                except quvira.NoSuchPictureError as error:
                    print(error)
    """)
    count = len(list(stored_folder.iterdir()))
    assert output.splitlines() == [
        str(count),
        "0",
        "picture 1 was erased",
        "no picture 1: the camera holds 0 pictures",
    ]


def test_first_live_pictures_equal_the_command(tmp_path: Path) -> None:
    """The simulated camera's live scene depends on the picture's number since the start: the
    first pictures of a fresh process equal the command's, after the documented reordering."""
    out = tmp_path / "live"
    command = subprocess.Popen(
        [COMMAND, "live", "--device", "sim", "--size", "320x240", "--count", "2",
         "--format", "bmp", "--out", str(out)],
        stdout=subprocess.DEVNULL,
        stderr=subprocess.PIPE,
        text=True,
    )
    saved = tmp_path / "frames.npz"
    run_python(f"""
        import numpy, quvira
        with quvira.open_live(size=(320, 240), device="sim") as live:
            rgb = live.read()
            bgr = live.read(bgr=True)
        numpy.savez({str(saved)!r}, rgb=rgb, bgr=bgr)
    """)
    _, errors = command.communicate(timeout=60)
    assert command.returncode == 0, errors
    frames = np.load(saved)
    assert frames["rgb"].shape == (240, 320, 3)
    assert frames["rgb"][::-1, :, ::-1].tobytes() == read_bmp(out / "live-0001.bmp").tobytes()
    assert frames["bgr"][::-1].tobytes() == read_bmp(out / "live-0002.bmp").tobytes()
