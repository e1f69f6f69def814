"""Camera sessions over the library: stored pictures and clips, live pictures, status, properties.

The library keeps one camera state per process. The first session starts it (a wait of about
two seconds for the camera); it then keeps running, with the device and registry it started
with, until :func:`shutdown` or the end of the process. Sessions come and go one at a time
over that running library: leaving a ``with`` block ends the session, not the library.

Pictures come from the library as it writes them: blue, green, red, the bottom row first (the
pixel array of a 24-bit BMP). The arrays handed out are views of that very buffer: the default
view reverses the rows and the channels, giving RGB with the top row first; ``bgr=True`` reverses
only the rows, giving the library's own channel order (OpenCV's). Neither copies a byte, so
their strides are negative; ``numpy.ascontiguousarray`` makes a packed copy where one is needed.
"""

from __future__ import annotations

import atexit
import ctypes
import os
import sys
import threading
import weakref
from collections.abc import Iterable, Iterator, Sequence
from typing import NamedTuple, NoReturn, overload

import numpy as np
import numpy.typing as npt

from ._library import Library, PropertyBlock, load_library
from .errors import (
    CameraBusyError,
    CameraLostError,
    CameraNotFoundError,
    LibraryRestartError,
    NoSuchPictureError,
    QuviraError,
    RequestFailedError,
    SessionClosedError,
    UnreadablePictureError,
)

__all__ = [
    "SIZES",
    "Image",
    "Status",
    "Properties",
    "Picture",
    "PictureList",
    "Camera",
    "Live",
    "open_camera",
    "open_live",
    "shutdown",
]

#: A picture: ``uint8``, shape (height, width, 3).
Image = npt.NDArray[np.uint8]

#: The picture sizes of the camera, (width, height), in the order of the library's resolution
#: indexes 0, 1 and 2.
SIZES: tuple[tuple[int, int], ...] = ((640, 480), (320, 240), (160, 120))

_SIZE_OF_BYTES = {width * height * 3: (width, height) for width, height in SIZES}
# The library paints a picture's outer one-pixel ring this grey only when the picture size
# changes; in a fresh buffer the package paints it before every read.
_RING_GREY = 100
_RING_EDGE = np.frombuffer(bytes([_RING_GREY]) * 6, dtype="V6")[0]
_DEFAULT_DEVICE = "driver" if sys.platform == "win32" else "sim"
_DEFAULT_MESSAGES = "box" if sys.platform == "win32" else "stderr"
_ENVIRONMENT = ("QUVIRA_DEVICE", "QUVIRA_REGISTRY", "QUVIRA_MESSAGES")


class Status(NamedTuple):
    """What the camera reports in stored-picture mode."""

    level: int
    """The camera's level, 0 to 9 (its level byte x 10 / 256)."""
    status_byte: int
    """The camera's own status byte, passed on as it comes."""


class Properties(tuple[int, ...]):
    """The ten camera property values, signed 32-bit integers in the library's fixed order.

    An immutable record: index it, iterate it, compare it; :meth:`replace` makes a changed
    copy. The camera cannot be asked for its values, so a session reports the record last sent
    in this process, or the library's defaults (:meth:`defaults`). Values from 0 to 65,535 reach
    the camera as they are; the library sends each value as two bytes, so others arrive cut.
    """

    COUNT = 10

    def __new__(cls, values: Iterable[int]) -> Properties:
        items = tuple(values)
        if len(items) != cls.COUNT:
            raise ValueError(f"a property record holds {cls.COUNT} values, not {len(items)}")
        for position, value in enumerate(items):
            if isinstance(value, bool) or not isinstance(value, (int, np.integer)):
                raise TypeError(
                    f"property {position} must be an integer, not {type(value).__name__}"
                )
            if not -(2**31) <= int(value) < 2**31:
                raise ValueError(f"property {position} = {value} is not a signed 32-bit value")
        return super().__new__(cls, (int(value) for value in items))

    @classmethod
    def defaults(cls) -> Properties:
        """The library's default values (it loads the library; the camera is not started)."""
        block = PropertyBlock()
        if not load_library().Quvira_GetProperty(ctypes.byref(block)):
            raise QuviraError("the library did not report its default properties")
        return cls(block.values)

    def replace(self, position: int, value: int) -> Properties:
        """A copy with the value at ``position`` (0 to 9) replaced."""
        items = list(self)
        items[position] = value
        return Properties(items)

    def __repr__(self) -> str:
        return f"Properties({', '.join(str(value) for value in self)})"


class _State:
    """The package's view of the process-wide library state. Guarded by ``lock``."""

    def __init__(self) -> None:
        self.lock = threading.RLock()
        self.library: Library | None = None
        # The environment the library chose its device, registry and messages from.
        self.settings: dict[str, str | None] | None = None
        self.started = False  # Quvira_Init succeeded
        self.closed = False  # Quvira_Close ran: final for this process
        self.lost = False  # the camera was lost: final for this process
        self.session: weakref.ref[_Session] | None = None
        self.properties: Properties | None = None
        self.exit_hook = False

    def open_session(self) -> _Session | None:
        return self.session() if self.session is not None else None


_state = _State()


def _device_setting(device: str | os.PathLike[str] | None) -> str | None:
    """QUVIRA_DEVICE for a ``device`` argument; a folder path means a camera memory folder."""
    if device is None:
        return None
    if isinstance(device, os.PathLike):
        return "sim:" + os.path.abspath(os.fspath(device))
    if not isinstance(device, str):
        raise TypeError(f"device must be a str or a path, not {type(device).__name__}")
    if device in ("sim", "driver"):
        return device
    if device.startswith("sim:") and len(device) > 4:
        return "sim:" + os.path.abspath(device[4:])
    raise ValueError(
        f"device {device!r} is none of 'sim' (the demo camera), 'sim:FOLDER' (a camera memory "
        "folder) and 'driver' (the camera driver, Windows)"
    )


def _requested_settings(
    device: str | os.PathLike[str] | None,
    registry: str | os.PathLike[str] | None,
    messages: str | None,
) -> dict[str, str | None]:
    if registry is not None and not isinstance(registry, (str, os.PathLike)):
        raise TypeError(f"registry must be a str or a path, not {type(registry).__name__}")
    if messages not in (None, "stderr", "box"):
        raise ValueError(f"messages must be 'stderr' or 'box', not {messages!r}")
    return {
        "QUVIRA_DEVICE": _device_setting(device),
        "QUVIRA_REGISTRY": None if registry is None else os.path.abspath(os.fspath(registry)),
        "QUVIRA_MESSAGES": messages,
    }


def _effective_settings() -> dict[str, str | None]:
    """The device, registry and messages the library takes from the environment now."""
    device = os.environ.get("QUVIRA_DEVICE") or _DEFAULT_DEVICE
    if device.startswith("sim:"):
        device = "sim:" + os.path.abspath(device[4:])
    registry = os.environ.get("QUVIRA_REGISTRY") or None
    messages = os.environ.get("QUVIRA_MESSAGES")
    return {
        "QUVIRA_DEVICE": device,
        "QUVIRA_REGISTRY": os.path.abspath(registry) if registry else None,
        "QUVIRA_MESSAGES": messages if messages in ("stderr", "box") else _DEFAULT_MESSAGES,
    }


def _check_camera_exists(device: str) -> None:
    """Says at once what the library would find out only after waiting four seconds."""
    if device.startswith("sim:") and not os.path.isdir(device[4:]):
        raise CameraNotFoundError(f"no camera: the camera memory folder {device[4:]!r} is missing")
    if device == "driver" and sys.platform != "win32":
        raise CameraNotFoundError("no camera: the camera driver exists only on Windows")


def _start(
    device: str | os.PathLike[str] | None,
    registry: str | os.PathLike[str] | None,
    messages: str | None,
) -> Library:
    """Starts the library once per process, or checks that the running one fits the request."""
    requested = _requested_settings(device, registry, messages)
    if _state.closed:
        raise LibraryRestartError(
            "the quvira library was shut down in this process and cannot start again (its "
            "close is final until it is unloaded): use a new process"
        )
    if _state.lost:
        raise CameraLostError(
            "the camera was lost earlier in this process and the library does not reconnect "
            "it: use a new process"
        )
    current = _state.open_session()
    if current is not None:
        raise CameraBusyError(
            f"a camera session is already open in this process ({current!r}); close it first"
        )
    if _state.settings is None:
        if requested["QUVIRA_REGISTRY"] is not None and not os.path.isfile(
            requested["QUVIRA_REGISTRY"]
        ):
            raise FileNotFoundError(f"registry file {requested['QUVIRA_REGISTRY']!r} is missing")
        wanted = requested["QUVIRA_DEVICE"] or _effective_settings()["QUVIRA_DEVICE"]
        assert wanted is not None
        _check_camera_exists(wanted)
        _state.library = load_library()
        # The library reads these once, when it starts.
        for name, value in requested.items():
            if value is not None:
                os.environ[name] = value
        _state.settings = _effective_settings()
    else:
        for name, value in requested.items():
            if value is not None and value != _state.settings[name]:
                raise LibraryRestartError(
                    f"the quvira library runs with {name}={_state.settings[name]!r} in this "
                    f"process and cannot start again with {value!r}: a process starts it only "
                    "once, so use a new process for another choice"
                )
    library = _state.library
    assert library is not None
    if not _state.started:
        # Waits about two seconds for the camera, four when there is none.
        if not library.Quvira_Init():
            raise CameraNotFoundError(
                f"no camera: the library could not open the camera "
                f"(QUVIRA_DEVICE={_state.settings['QUVIRA_DEVICE']!r}); its message on "
                "standard error, or in a message box, says more"
            )
        _state.started = True
        if not _state.exit_hook:
            atexit.register(_close_at_exit)
            _state.exit_hook = True
    return library


def _close_at_exit() -> None:
    with _state.lock:
        if _state.started and not _state.closed and _state.library is not None:
            _state.library.Quvira_Close()
            _state.closed = True


def shutdown() -> None:
    """Closes the camera library for the rest of this process.

    It ends the open session, if any, stops the library's watchdog, closes the camera and frees
    the library's buffers (``Quvira_Close``). The library cannot start again in this process:
    every later :func:`open_camera` or :func:`open_live` raises
    :class:`~quvira.LibraryRestartError`. Without it, the library closes when the process ends.
    Shutting down a library that never started does nothing.
    """
    with _state.lock:
        session = _state.open_session()
        if session is not None:
            session.close()
        if _state.started and not _state.closed and _state.library is not None:
            _state.library.Quvira_Close()
            _state.closed = True


def _paint_ring(image: Image) -> None:
    """Paints the outer one-pixel ring of a packed picture grey."""
    height, width, _ = image.shape
    row = width * 3
    image[0] = _RING_GREY
    image[-1] = _RING_GREY
    # The last pixel of each row and the first of the next are six adjacent bytes: one item of
    # a six-byte type per row, far quicker to fill than two columns of three-byte pixels.
    edges = np.ndarray((height - 1,), dtype="V6", buffer=image, offset=row - 3, strides=(row,))
    edges[...] = _RING_EDGE


def _view(image: Image, bgr: bool) -> Image:
    """The library's bottom-up BGR buffer seen top row first, as RGB or as BGR."""
    return image[::-1] if bgr else image[::-1, :, ::-1]


class _Session:
    """What every session shares: the library, closing, failure reports and the properties."""

    def __init__(self, library: Library) -> None:
        self._library = library
        self._closed = False
        self._count = ctypes.c_int()

    def __enter__(self) -> _Session:
        return self

    def __exit__(self, *exception: object) -> None:
        self.close()

    @property
    def closed(self) -> bool:
        """True once the session has been closed."""
        return self._closed

    def close(self) -> None:
        """Ends the session (the library keeps running; see :func:`shutdown`)."""
        with _state.lock:
            if self._closed:
                return
            self._closed = True
            if _state.open_session() is self:
                _state.session = None
            if not _state.lost and not _state.closed:
                self._end()

    def _end(self) -> None:
        """What the kind of session does when it ends."""

    def _check(self) -> None:
        if self._closed:
            raise SessionClosedError(f"{self!r} is closed")
        if _state.lost:
            raise CameraLostError("the camera was lost; the library does not reconnect it")

    def _connected(self) -> bool:
        """Whether the library still has the camera (asks it for its number of pictures)."""
        return bool(self._library.Quvira_DSC_GetPicNum(ctypes.byref(self._count)))

    def _failed(self, what: str, error: type[QuviraError]) -> NoReturn:
        """After a call returned 0: the camera was lost, or else ``error`` with ``what``."""
        if not self._connected():
            _state.lost = True
            raise CameraLostError(
                f"{what}: the camera was lost, and the library does not reconnect it"
            )
        raise error(what)

    @property
    def properties(self) -> Properties:
        """The camera properties: the record last set in this process, or the defaults.

        Setting it sends the ten values to the camera (any iterable of ten integers);
        :class:`~quvira.RequestFailedError` when the camera refuses them.
        """
        with _state.lock:
            self._check()
            return _state.properties or Properties.defaults()

    @properties.setter
    def properties(self, values: Iterable[int]) -> None:
        record = values if isinstance(values, Properties) else Properties(values)
        block = PropertyBlock()
        block.values[:] = list(record)
        with _state.lock:
            self._check()
            if not self._library.Quvira_SetProperty(ctypes.byref(block)):
                self._failed("the camera did not accept the properties", RequestFailedError)
            _state.properties = record


class Picture:
    """One stored picture of the camera: a still or a clip.

    ``number`` counts from 1, as the camera and the ``quvira`` command do. A picture belongs to
    the session that listed it; after that session closes, or after the camera is erased, it
    can no longer be read.
    """

    __slots__ = ("_camera", "_generation", "index", "number", "kind", "width", "height", "nbytes")

    def __init__(
        self, camera: Camera, generation: int, index: int, nbytes: int, is_clip: bool
    ) -> None:
        self._camera = camera
        self._generation = generation
        self.index = index
        """Position in the camera's list, from 0."""
        self.number = index + 1
        """The picture's number, from 1."""
        self.kind = "clip" if is_clip else "still"
        """``"still"`` or ``"clip"``."""
        self.width, self.height = _SIZE_OF_BYTES.get(nbytes, (0, 0))
        """Size in pixels (0 x 0 for a size the camera does not have)."""
        self.nbytes = nbytes
        """Bytes of one finished picture, width x height x 3."""

    @property
    def is_clip(self) -> bool:
        """True for a clip."""
        return self.kind == "clip"

    def read(self, *, bgr: bool = False) -> Image:
        """The finished picture (a clip's first frame): ``uint8``, shape (height, width, 3).

        RGB with the top row first; with ``bgr=True`` blue, green, red (the library's order).
        Either way a view of the library's buffer, made without copying. The outer one-pixel
        ring is always grey (100, 100, 100): the library's pipeline fills it with no picture.
        """
        return self._camera._read(self, bgr)

    def frames(self, *, bgr: bool = False) -> Iterator[Image]:
        """Every frame of a clip, one array each as :meth:`read` gives it; a still gives itself.

        The clip is read from the camera once and cut into frames as they are asked for.
        """
        return self._camera._frames(self, bgr)

    def __repr__(self) -> str:
        return (
            f"Picture(number={self.number}, kind={self.kind!r}, width={self.width}, "
            f"height={self.height})"
        )


class PictureList(Sequence[Picture]):
    """The camera's stored pictures when they were listed, in camera order (index 0 is number 1).

    An index out of range raises :class:`~quvira.NoSuchPictureError` (an ``IndexError``).
    """

    def __init__(self, pictures: list[Picture]) -> None:
        self._pictures = pictures

    def __len__(self) -> int:
        return len(self._pictures)

    @overload
    def __getitem__(self, index: int) -> Picture: ...

    @overload
    def __getitem__(self, index: slice) -> PictureList: ...

    def __getitem__(self, index: int | slice) -> Picture | PictureList:
        if isinstance(index, slice):
            return PictureList(self._pictures[index])
        try:
            return self._pictures[index]
        except IndexError:
            count = len(self._pictures)
            raise NoSuchPictureError(
                f"no picture at index {index}: the camera holds {count} picture"
                f"{'' if count == 1 else 's'}"
            ) from None

    def __iter__(self) -> Iterator[Picture]:
        return iter(self._pictures)

    def __repr__(self) -> str:
        return f"PictureList({self._pictures!r})"


class Camera(_Session):
    """A session in stored-picture mode: status, stored pictures and clips, erasing.

    Made by :func:`open_camera`. Its methods may be called from several threads; they run one at
    a time.
    """

    def __init__(self, library: Library) -> None:
        super().__init__(library)
        self._generation = 0  # goes up with every erase: older pictures are gone
        self._selection = 0  # goes up with every picture selection in the library
        self._picture_count = 0
        self._size = ctypes.c_int()
        self._is_clip = ctypes.c_int()
        self._ready = ctypes.c_int()
        self._status = ctypes.c_int()
        self._level = ctypes.c_int()

    def __enter__(self) -> Camera:
        return self

    def __repr__(self) -> str:
        return f"<quvira.Camera{' (closed)' if self._closed else ''}>"

    def _enter_mode(self) -> None:
        if not self._library.Quvira_Open(0):
            self._failed("the camera did not accept its configuration", RequestFailedError)
        if not self._library.Quvira_DualMode(
            1, ctypes.byref(self._status), ctypes.byref(self._level)
        ):
            self._failed("the camera did not enter stored-picture mode", RequestFailedError)

    @property
    def status(self) -> Status:
        """The camera's level and status byte, as it reports them now."""
        with _state.lock:
            self._check()
            if not self._library.Quvira_DualMode(
                1, ctypes.byref(self._status), ctypes.byref(self._level)
            ):
                self._failed("the camera did not report its status", RequestFailedError)
            return Status(level=self._level.value, status_byte=self._status.value)

    def _count_pictures(self) -> int:
        if not self._library.Quvira_DSC_GetPicNum(ctypes.byref(self._count)):
            _state.lost = True
            raise CameraLostError(
                "the camera did not report its number of pictures: it was lost, and the "
                "library does not reconnect it"
            )
        self._picture_count = self._count.value
        return self._picture_count

    def _describe(self, index: int) -> tuple[int, bool]:
        """Selects picture ``index`` in the library: its bytes and whether it is a clip."""
        self._selection += 1
        if not self._library.Quvira_DSC_GetPicInfo(
            index, ctypes.byref(self._size), ctypes.byref(self._is_clip)
        ):
            self._failed(
                f"picture {index + 1}: the camera gave no information on it", NoSuchPictureError
            )
        return self._size.value, bool(self._is_clip.value)

    @property
    def pictures(self) -> PictureList:
        """The stored pictures, as the camera lists them now."""
        with _state.lock:
            self._check()
            listed = []
            for index in range(self._count_pictures()):
                nbytes, is_clip = self._describe(index)
                listed.append(Picture(self, self._generation, index, nbytes, is_clip))
            return PictureList(listed)

    def picture(self, number: int) -> Picture:
        """The stored picture with this number (from 1); :class:`~quvira.NoSuchPictureError`
        when the camera holds none."""
        if isinstance(number, bool) or not isinstance(number, (int, np.integer)):
            raise TypeError(f"a picture number is an integer, not {type(number).__name__}")
        with _state.lock:
            self._check()
            count = self._count_pictures()
            if not 1 <= number <= count:
                raise NoSuchPictureError(
                    f"no picture {number}: the camera holds {count} picture"
                    f"{'' if count == 1 else 's'}"
                    + (f" (numbers 1 to {count})" if count else "")
                )
            nbytes, is_clip = self._describe(int(number) - 1)
            return Picture(self, self._generation, int(number) - 1, nbytes, is_clip)

    def erase(self) -> None:
        """Erases every stored picture. Pictures listed before can no longer be read."""
        with _state.lock:
            self._check()
            if not self._library.Quvira_DSC_EraseAll():
                self._failed("the camera did not erase its pictures", RequestFailedError)
            self._generation += 1
            self._count_pictures()

    def _check_picture(self, picture: Picture) -> None:
        if picture._camera is not self:
            raise ValueError(f"{picture!r} belongs to another session")
        self._check()
        if picture._generation != self._generation:
            raise NoSuchPictureError(f"picture {picture.number} was erased")
        if picture.index >= self._picture_count:
            raise NoSuchPictureError(
                f"no picture {picture.number}: the camera holds {self._picture_count} now"
            )

    def _new_image(self, picture: Picture, nbytes: int) -> Image:
        size = _SIZE_OF_BYTES.get(nbytes)
        if size is None:
            raise UnreadablePictureError(
                f"picture {picture.number}: the camera reports {nbytes} bytes, no picture size "
                "the library makes"
            )
        image = np.empty((size[1], size[0], 3), np.uint8)
        _paint_ring(image)
        return image

    def _read_into(self, picture: Picture, is_clip: bool, image: Image, what: str) -> bool:
        """One ``Quvira_DSC_ReadImage`` into ``image``; False when a clip has no more frames."""
        self._ready.value = 0
        if not self._library.Quvira_DSC_ReadImage(
            picture.index, image.ctypes.data, ctypes.byref(self._ready)
        ):
            self._failed(
                f"picture {picture.number}: the library cannot read {what}",
                UnreadablePictureError,
            )
        return not is_clip or bool(self._ready.value)

    def _read(self, picture: Picture, bgr: bool) -> Image:
        with _state.lock:
            self._check_picture(picture)
            nbytes, is_clip = self._describe(picture.index)
            image = self._new_image(picture, nbytes)
            if not self._read_into(picture, is_clip, image, "it"):
                raise UnreadablePictureError(f"picture {picture.number}: the clip holds no frame")
        return _view(image, bgr)

    def _frames(self, picture: Picture, bgr: bool) -> Iterator[Image]:
        if not picture.is_clip:
            yield self._read(picture, bgr)
            return
        delivered = 0
        selection = -1
        while True:
            with _state.lock:
                self._check_picture(picture)
                if selection != self._selection:
                    # First frame, or another picture was read in between: select the clip again
                    # and pass over the frames already delivered.
                    nbytes, is_clip = self._describe(picture.index)
                    selection = self._selection
                    skipped = self._new_image(picture, nbytes)
                    for _ in range(delivered):
                        if not self._read_into(picture, is_clip, skipped, "a frame"):
                            return
                image = self._new_image(picture, nbytes)
                if not self._read_into(picture, is_clip, image, f"frame {delivered + 1}"):
                    return
            delivered += 1
            yield _view(image, bgr)


class Live(_Session):
    """A session in PC-camera mode: live pictures of one size.

    Made by :func:`open_live`. Ending it stops the camera's live pictures.
    """

    def __init__(self, library: Library, size: tuple[int, int]) -> None:
        super().__init__(library)
        self.size = size
        """(width, height) of the live pictures."""
        self.width, self.height = size
        self._index = SIZES.index(size)

    def __enter__(self) -> Live:
        return self

    def __repr__(self) -> str:
        closed = " (closed)" if self._closed else ""
        return f"<quvira.Live {self.width}x{self.height}{closed}>"

    def _start_video(self) -> None:
        if not self._library.Quvira_Open(self._index):
            self._failed(
                f"the camera did not accept the live size {self.width}x{self.height}",
                RequestFailedError,
            )
        if not self._library.Quvira_DualMode(0, None, None):
            self._failed("the camera did not start its live pictures", RequestFailedError)

    def _end(self) -> None:
        # Setting the size again stops the camera's live pictures.
        self._library.Quvira_Open(self._index)

    def read(self, *, bgr: bool = False) -> Image:
        """One live picture: ``uint8``, shape (height, width, 3), a view like
        :meth:`Picture.read` gives (RGB top row first, or BGR with ``bgr=True``)."""
        image = np.zeros((self.height, self.width, 3), np.uint8)
        with _state.lock:
            self._check()
            if not self._library.Quvira_PC_ReadImage(image.ctypes.data):
                self._failed("the camera delivered no live picture", RequestFailedError)
        return _view(image, bgr)

    def frames(self, count: int | None = None, *, bgr: bool = False) -> Iterator[Image]:
        """``count`` live pictures one after the other, or pictures without end for None."""
        if count is not None:
            if isinstance(count, bool) or not isinstance(count, (int, np.integer)):
                raise TypeError(f"count must be an integer or None, not {type(count).__name__}")
            if count < 0:
                raise ValueError(f"count must not be negative, not {count}")
        return self._frames(count, bgr)

    def _frames(self, count: int | None, bgr: bool) -> Iterator[Image]:
        taken = 0
        while count is None or taken < count:
            yield self.read(bgr=bgr)
            taken += 1


def _register(session: _Session) -> None:
    _state.session = weakref.ref(session)


def open_camera(
    device: str | os.PathLike[str] | None = None,
    registry: str | os.PathLike[str] | None = None,
    *,
    messages: str | None = None,
) -> Camera:
    """Opens the camera in stored-picture mode; use it as a context manager.

    ``device``: ``"sim"`` (the built-in demo camera), ``"sim:FOLDER"`` or a path (a camera
    memory folder), ``"driver"`` (the camera driver, Windows); ``registry``: a ``.reg`` file
    with the camera's settings and colour tuning; ``messages``: ``"stderr"`` or ``"box"`` for the
    library's messages to the user. Each left at None keeps what the environment says
    (``QUVIRA_DEVICE``, ``QUVIRA_REGISTRY``, ``QUVIRA_MESSAGES``). The package puts its choice
    into that environment before the library starts, which reads it there once.

    The first session of a process starts the library, which waits about two seconds for the
    camera. Raises :class:`~quvira.CameraNotFoundError` when there is no camera,
    :class:`~quvira.CameraBusyError` while another session is open, and
    :class:`~quvira.LibraryRestartError` after :func:`shutdown` or for another device, registry
    or messages choice than the running library's (a process starts the library only once).
    """
    with _state.lock:
        camera = Camera(_start(device, registry, messages))
        camera._enter_mode()
        camera._count_pictures()
        _register(camera)
        return camera


def open_live(
    size: tuple[int, int] = (640, 480),
    device: str | os.PathLike[str] | None = None,
    registry: str | os.PathLike[str] | None = None,
    *,
    messages: str | None = None,
) -> Live:
    """Opens the camera in PC-camera mode for live pictures of ``size`` (width, height):
    640 x 480, 320 x 240 or 160 x 120. Everything else as for :func:`open_camera`."""
    try:
        wanted = (int(size[0]), int(size[1])) if len(size) == 2 else None
    except (TypeError, ValueError):
        wanted = None
    if wanted not in SIZES:
        raise ValueError(
            f"size {size!r} is none of the camera's live sizes "
            + ", ".join(f"({width}, {height})" for width, height in SIZES)
        )
    assert wanted is not None
    with _state.lock:
        live = Live(_start(device, registry, messages), wanted)
        live._start_video()
        _register(live)
        return live
