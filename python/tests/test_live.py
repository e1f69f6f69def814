"""Live pictures through the package, and switching between live and stored pictures."""

from __future__ import annotations

import numpy as np
import pytest
from conftest import CameraFolder

import quvira


@pytest.mark.parametrize("size", quvira.SIZES, ids=lambda s: f"{s[0]}x{s[1]}")
def test_live_frames_have_the_size(camera_folder: CameraFolder, size: tuple[int, int]) -> None:
    width, height = size
    with quvira.open_live(size=size, device=camera_folder.device) as live:
        assert (live.width, live.height) == size
        frames = list(live.frames(count=3)) + [live.read(bgr=True), live.read(packed=True)]
    assert len(frames) == 5 and frames[-1].flags.c_contiguous
    for frame in frames:
        assert frame.dtype == np.uint8 and frame.shape == (height, width, 3)
    # The test scene moves: the pictures are new ones, not one buffer handed out again.
    assert not np.array_equal(frames[0], frames[1])


@pytest.mark.parametrize(
    "count, error", [(-1, ValueError), (1.5, TypeError), ("3", TypeError)]
)
def test_bad_frame_count(camera_folder: CameraFolder, count, error) -> None:
    with quvira.open_live(size=(160, 120), device=camera_folder.device) as live:
        with pytest.raises(error):
            live.frames(count=count)
        assert list(live.frames(count=0)) == []


@pytest.mark.parametrize(
    "size", [(641, 480), (480, 640), (640,), "640x480", None, (640, 480, 3)]
)
def test_bad_live_size(size) -> None:
    with pytest.raises(ValueError, match="live sizes"):
        quvira.open_live(size=size)


def test_live_and_stored_pictures_take_turns(camera_folder: CameraFolder) -> None:
    """Sessions of both kinds one after the other over one running library: a still reads the
    same after live pictures as before them, and the live pictures keep coming."""
    with quvira.open_camera(device=camera_folder.device) as cam:
        before = cam.picture(1).read().copy()
    for size in ((320, 240), (640, 480)):
        with quvira.open_live(size=size) as live:
            assert live.read().shape == (size[1], size[0], 3)
        with quvira.open_camera() as cam:
            assert np.array_equal(cam.picture(1).read(), before)
    with quvira.open_live(size=(160, 120)) as live:
        live.close()
        with pytest.raises(quvira.SessionClosedError):
            live.read()
