"""Each failure comes out as its exception. Every case runs a library of its own, in a Python
process of its own."""

from __future__ import annotations

import os
import shutil
from pathlib import Path

import pytest
from conftest import run_command, run_python

REMOVAL_REPORT = r"""REGEDIT4

[HKEY_LOCAL_MACHINE\SOFTWARE\VORNA\KIRNOVA\TAVREL9]
"USB_ConnectOk"=dword:00000064
"""


@pytest.mark.parametrize(
    "arguments, expected",
    [
        ("device='sim:/no/such/folder'", "CameraNotFoundError: no camera: the camera memory "
         "folder '/no/such/folder' is missing"),
        ("device='sim', registry='/no/such/file.reg'", "FileNotFoundError: registry file "
         "'/no/such/file.reg' does not exist"),
        ("device='sim', registry='/tmp'", "IsADirectoryError: registry file '/tmp' is a folder"),
        ("device='driver'", "CameraNotFoundError: no camera: the camera driver exists only "
         "on Windows"),
        (f"device='sim:{__file__}'", f"CameraNotFoundError: no camera: {__file__!r} is a file, "
         "not a camera memory folder (a folder of picture files)"),
        ("device='/dev/video0'", "ValueError: unknown device '/dev/video0': use 'sim' (the demo "
         "camera), 'sim:FOLDER' or the path of a camera memory folder, or 'driver' (the camera "
         "driver, Windows)"),
        ("device='/no/such/folder'", "ValueError: unknown device '/no/such/folder': use 'sim' "
         "(the demo camera), 'sim:FOLDER' or the path of a camera memory folder, or 'driver' "
         "(the camera driver, Windows)"),
    ],
    ids=["missing folder", "missing registry", "folder for a registry", "driver", "file for a folder",
         "device file", "missing folder's path"],
)
def test_refused_before_the_library_starts(arguments: str, expected: str) -> None:
    output = run_python(f"""
        import quvira
        try:
            quvira.open_camera({arguments})
        except Exception as error:
            print(f"{{type(error).__name__}}: {{error}}")
        print(quvira._library.loaded_library())
    """)
    assert output.splitlines() == [expected, "None"]


def test_no_camera(tmp_path: Path) -> None:
    """A folder the library cannot read leaves the camera absent: the library waits for it four
    seconds and reports that it found none."""
    (tmp_path / "x.kZZ").write_bytes(b"")
    output = run_python(f"""
        import quvira
        try:
            quvira.open_camera(device="sim:{tmp_path}")
        except quvira.CameraNotFoundError as error:
            print(error)
    """)
    assert output.startswith("no camera: the library could not open the camera")


@pytest.mark.parametrize("mode", ["stored", "live"])
def test_camera_lost(tmp_path: Path, mode: str) -> None:
    """The registry reports the camera removed: the library's watchdog notices within 200 ms,
    and from then on every session and every new open says the camera is lost."""
    registry = tmp_path / "removed.reg"
    registry.write_text(REMOVAL_REPORT)
    use = "cam.picture(1).read()" if mode == "stored" else "cam.read()"
    opening = "open_camera" if mode == "stored" else "open_live"
    output = run_python(f"""
        import time, quvira
        try:
            with quvira.{opening}(device="sim", registry={str(registry)!r}) as cam:
                time.sleep(0.5)
                {use}
        except quvira.CameraLostError as error:
            print("lost:", error)
        for again in (quvira.open_camera, quvira.open_live):
            try:
                again()
            except quvira.CameraLostError as error:
                print("again:", error)
    """)
    lines = output.splitlines()
    assert len(lines) == 3 and lines[0].startswith("lost: ") and "lost" in lines[0][6:]
    assert all(line.startswith("again: the camera was lost") for line in lines[1:])


def test_unreadable_pictures(tmp_path: Path, stored_folder: Path) -> None:
    """Pictures the library cannot make: each one raises, and the camera stays usable."""
    good = sorted(stored_folder.glob("*.k02"))[0].read_bytes()
    folder = tmp_path / "camera"
    folder.mkdir()
    (folder / "pic-0001.k02").write_bytes(good)
    (folder / "pic-0002.k07").write_bytes(good)  # size code 7: no size of the camera
    (folder / "pic-0003.k02").write_bytes(good[:5])  # shorter than its frame marker
    (folder / "pic-0004.k0b").write_bytes(bytes(4096))  # a clip without a frame
    output = run_python(f"""
        import quvira
        with quvira.open_camera(device="sim:{folder}") as cam:
            for picture in list(cam.pictures) + [cam.picture(1)]:
                try:
                    print(picture.number, picture.read().shape)
                except quvira.UnreadablePictureError as error:
                    print(picture.number, "unreadable:", error)
            print(cam.picture(4).kind, len(list(cam.picture(4).frames())))
    """)
    assert output.splitlines() == [
        "1 (480, 640, 3)",
        "2 unreadable: picture 2: the library cannot read it",
        "3 unreadable: picture 3: the library cannot read it",
        "4 unreadable: picture 4: the clip holds no frame",
        "1 (480, 640, 3)",
        "clip 0",
    ]


def test_folder_as_text_erase_and_silence(tmp_path: Path, stored_folder: Path) -> None:
    """A camera memory folder named by a plain string; with messages="off" a picture the library
    cannot make raises and nothing reaches standard error; erase removes the folder's picture
    files, as ``quvira erase`` does, so the next process finds none."""
    folder = tmp_path / "camera"
    shutil.copytree(stored_folder, folder)
    (folder / "notes.txt").write_text("not a picture")
    # Size code 7: none of the camera's sizes, which the library refuses with a message.
    (folder / "pic-0000.k07").write_bytes(sorted(folder.glob("*.k02"))[0].read_bytes())
    output = run_python(f"""
        import os, sys, tempfile, quvira
        log = tempfile.TemporaryFile()
        kept = os.dup(2)
        os.dup2(log.fileno(), 2)
        with quvira.open_camera(device={str(folder)!r}, messages="off") as cam:
            try:
                cam.picture(1).read()
            except quvira.UnreadablePictureError:
                print("unreadable")
            cam.erase()
            print(len(cam.pictures))
        os.dup2(kept, 2)
        log.seek(0)
        print(repr(log.read().decode()))
    """)
    assert output.splitlines() == ["unreadable", "0", "''"]
    assert [p.name for p in folder.iterdir()] == ["notes.txt"]
    info = run_command("info", f"--device=sim:{folder}")
    assert "stored pictures: 0" in info
