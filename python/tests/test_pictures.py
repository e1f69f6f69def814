"""Stored pictures and clips through the package, against what the quvira command makes of the
same camera folder."""

from __future__ import annotations

import itertools

import numpy as np
import pytest
from conftest import CLIP_FRAMES, FOLDER_LAYOUT, CameraFolder

import quvira

STILLS = [n for n, (kind, *_) in enumerate(FOLDER_LAYOUT, 1) if kind == "still"]
CLIP = next(n for n, (kind, *_) in enumerate(FOLDER_LAYOUT, 1) if kind == "clip")


def as_library_buffer(image: np.ndarray, bgr: bool) -> np.ndarray:
    """Undoes the documented reordering: back to blue, green, red, bottom row first."""
    return image[::-1] if bgr else image[::-1, :, ::-1]


def test_listing_matches_the_command(camera: quvira.Camera, camera_folder: CameraFolder) -> None:
    info = camera_folder.info
    assert camera.status == quvira.Status(level=info["level"], status_byte=info["statusByte"])
    listed = [
        (p.number, p.kind, p.width, p.height, p.nbytes, p.is_clip) for p in camera.pictures
    ]
    expected = [
        (p["number"], p["kind"], p["width"], p["height"], p["bytes"], p["kind"] == "clip")
        for p in info["pictures"]
    ]
    assert listed == expected
    layout = [(kind, width, height) for kind, width, height, _ in FOLDER_LAYOUT]
    assert layout == [(kind, width, height) for _, kind, width, height, *_ in listed]


@pytest.mark.parametrize(
    "bgr, packed", [(False, False), (True, False), (False, True), (True, True)],
    ids=["rgb", "bgr", "rgb packed", "bgr packed"],
)
@pytest.mark.parametrize("number", STILLS)
def test_still_equals_command_bmp(
    camera: quvira.Camera, camera_folder: CameraFolder, number: int, bgr: bool, packed: bool
) -> None:
    image = camera.picture(number).read(bgr=bgr, packed=packed)
    assert image.dtype == np.uint8 and image.shape == (*camera_folder.still_bmp(number).shape,)
    assert image.flags.c_contiguous == packed
    assert as_library_buffer(image, bgr).tobytes() == camera_folder.still_bmp(number).tobytes()
    # The documented order itself: top row first, red first unless asked for BGR.
    bmp = camera_folder.still_bmp(number)
    assert np.array_equal(image[0, :, 0 if bgr else 2], bmp[-1, :, 0])


@pytest.mark.parametrize("bgr", [False, True], ids=["rgb", "bgr"])
def test_clip_frames_equal_command_bmps(
    camera: quvira.Camera, camera_folder: CameraFolder, bgr: bool
) -> None:
    clip = camera.picture(CLIP)
    expected = camera_folder.frame_bmps(CLIP)
    assert len(expected) == CLIP_FRAMES
    frames = [as_library_buffer(f, bgr).tobytes() for f in clip.frames(bgr=bgr)]
    assert frames == [e.tobytes() for e in expected]
    # A clip's read() is its first frame; frames() can be taken again.
    assert as_library_buffer(clip.read(bgr=bgr), bgr).tobytes() == expected[0].tobytes()
    assert len(list(clip.frames())) == CLIP_FRAMES


def test_clip_frames_survive_reads_in_between(
    camera: quvira.Camera, camera_folder: CameraFolder
) -> None:
    """The library holds one selected picture: reading another one between two frames must not
    restart, skip or repeat the clip's frames."""
    expected = [e.tobytes() for e in camera_folder.frame_bmps(CLIP)]
    still = camera.picture(STILLS[0])
    frames = []
    # At most one frame more than the clip has: a clip restarted at every read never ends.
    for frame in itertools.islice(camera.picture(CLIP).frames(bgr=True), CLIP_FRAMES + 1):
        frames.append(frame[::-1].tobytes())
        still.read()
    assert frames == expected
    # Two iterators over one clip, taken in turns.
    first, second = camera.picture(CLIP).frames(), camera.picture(CLIP).frames()
    pairs = [(next(first), next(second)) for _ in range(CLIP_FRAMES)]
    assert all(np.array_equal(a, b) for a, b in pairs)
    assert next(first, None) is None and next(second, None) is None


def test_still_frames_give_the_still(camera: quvira.Camera) -> None:
    still = camera.picture(STILLS[0])
    (only,) = list(still.frames())
    assert np.array_equal(only, still.read())


def test_outer_ring_is_grey_in_every_read(camera: quvira.Camera) -> None:
    # Two reads of one size in a row: the library paints the ring only on a size change.
    for image in (camera.picture(1).read(), camera.picture(2).read(bgr=True)):
        ring = np.concatenate([image[0], image[-1], image[:, 0], image[:, -1]])
        assert (ring == 100).all()


@pytest.mark.parametrize(
    "get",
    [
        lambda cam: cam.picture(0),
        lambda cam: cam.picture(len(FOLDER_LAYOUT) + 1),
        lambda cam: cam.picture(-1),
        lambda cam: cam.pictures[len(FOLDER_LAYOUT)],
        lambda cam: cam.pictures[-len(FOLDER_LAYOUT) - 1],
    ],
    ids=["number 0", "number past the last", "negative number", "index past the end",
         "negative index past the start"],
)
def test_no_such_picture(camera: quvira.Camera, get) -> None:
    with pytest.raises(quvira.NoSuchPictureError, match="no picture"):
        get(camera)


def test_picture_lists_are_python_sequences(camera: quvira.Camera) -> None:
    pictures = camera.pictures
    assert pictures[-1].number == len(FOLDER_LAYOUT)
    assert [p.number for p in pictures[1:3]] == [2, 3]
    with pytest.raises(IndexError):  # NoSuchPictureError is an IndexError too
        pictures[99]
    with pytest.raises(TypeError):
        camera.picture("1")


def test_closed_session_refuses_use(camera_folder: CameraFolder) -> None:
    with quvira.open_camera(device=camera_folder.device) as cam:
        picture = cam.picture(1)
        frames = cam.picture(CLIP).frames()
        next(frames)
    for use in (picture.read, lambda: next(frames), lambda: cam.pictures, cam.erase):
        with pytest.raises(quvira.SessionClosedError):
            use()
    # The library keeps running: a new session reads the same picture.
    with quvira.open_camera() as cam:
        assert cam.picture(1).read().shape == (480, 640, 3)


@pytest.mark.parametrize(
    "second",
    [lambda: quvira.open_camera(), lambda: quvira.open_live(size=(160, 120))],
    ids=["camera", "live"],
)
def test_one_session_at_a_time(camera: quvira.Camera, second) -> None:
    with pytest.raises(quvira.CameraBusyError):
        second()
    assert camera.picture(1).read().shape == (480, 640, 3)


@pytest.mark.parametrize(
    "arguments",
    [{"device": "sim"}, {"registry": __file__}, {"messages": "box"}],
    ids=["device", "registry", "messages"],
)
def test_running_library_keeps_its_choice(camera_folder: CameraFolder, arguments) -> None:
    with quvira.open_camera(device=camera_folder.device):
        pass
    with pytest.raises(quvira.LibraryRestartError, match="only once"):
        quvira.open_camera(**arguments)
    # The same choice again is no second start.
    with quvira.open_camera(device=camera_folder.path) as cam:
        assert len(cam.pictures) == len(FOLDER_LAYOUT)


@pytest.mark.parametrize(
    "arguments, error",
    [
        ({"device": ""}, ValueError),
        ({"device": "sim:"}, ValueError),
        ({"device": 3}, TypeError),
        ({"messages": "log"}, ValueError),
        ({"registry": 1.5}, TypeError),
    ],
)
def test_bad_camera_choice(arguments, error) -> None:
    with pytest.raises(error):
        quvira.open_camera(**arguments)


def test_properties_record(camera: quvira.Camera) -> None:
    defaults = quvira.Properties.defaults()
    assert len(defaults) == 10 and camera.properties == defaults
    changed = defaults.replace(3, 1500)
    camera.properties = changed
    assert camera.properties == changed and changed[3] == 1500
    camera.properties = list(defaults)
    assert camera.properties == defaults


@pytest.mark.parametrize(
    "values, error",
    [
        (range(9), ValueError),
        (range(11), ValueError),
        ([0] * 9 + [2**31], ValueError),
        ([0] * 9 + [-(2**31) - 1], ValueError),
        ([0] * 9 + ["1"], TypeError),
        ([0] * 9 + [1.0], TypeError),
        ([0] * 9 + [True], TypeError),
    ],
    ids=["9 values", "11 values", "too large", "too small", "text", "float", "bool"],
)
def test_bad_properties(camera: quvira.Camera, values, error) -> None:
    before = camera.properties
    with pytest.raises(error):
        camera.properties = values
    assert camera.properties == before
