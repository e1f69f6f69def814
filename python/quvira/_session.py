"""The process-wide library under the sessions: starting it once, shutting it down, the
session base class, and the picture buffers the library writes into.

The library keeps one camera state per process. The first session starts it (a wait of about
two seconds for the camera); it then keeps running, with the device and registry it started
with, until :func:`shutdown` or the end of the process. Sessions come and go one at a time
over that running library: leaving a ``with`` block ends the session, not the library.

Pictures come from the library as it writes them: blue, green, red, the bottom row first (the
pixel array of a 24-bit BMP). The arrays handed out are views of that very buffer: the default
view reverses the rows and the channels, giving RGB with the top row first; ``bgr=True`` reverses
only the rows, giving the library's own channel order (OpenCV's). Neither copies a byte, so
their row stride is negative; ``packed=True`` gives a C-contiguous copy where one is needed.
"""

from __future__ import annotations

import atexit
import ctypes
import os
import sys
import threading
import weakref
from collections.abc import Iterable
from typing import NoReturn

import numpy as np
import numpy.typing as npt

from ._library import BORDER_GREY, Library, PropertyBlock, load_library
from .errors import (
    CameraBusyError,
    CameraLostError,
    CameraNotFoundError,
    LibraryRestartError,
    QuviraError,
    RequestFailedError,
    SessionClosedError,
)
from .records import SIZES, Image, Properties

__all__ = ["shutdown"]

SIZE_OF_BYTES = {width * height * 3: (width, height) for width, height in SIZES}
# The library paints a picture's outer one-pixel ring grey only when the picture size changes;
# in a fresh buffer the package paints it before every read.
_RING_EDGE = np.frombuffer(bytes([BORDER_GREY]) * 6, dtype="V6")[0]
_DEFAULT_DEVICE = "driver" if sys.platform == "win32" else "sim"
_DEFAULT_MESSAGES = "box" if sys.platform == "win32" else "stderr"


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
        self.session: weakref.ref[Session] | None = None
        self.properties: Properties | None = None
        self.exit_hook = False

    def open_session(self) -> Session | None:
        return self.session() if self.session is not None else None


state = _State()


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
    if device and device != "sim:" and os.path.isdir(device):
        # The text of a folder's path names a camera memory folder, as a Path does.
        return "sim:" + os.path.abspath(device)
    # Anything else (a device file such as /dev/video0, a mistyped name) is no device of the
    # library, as the quvira command says.
    raise ValueError(
        f"unknown device {device!r}: use 'sim' (the demo camera), 'sim:FOLDER' or the path of a "
        "camera memory folder, or 'driver' (the camera driver, Windows)"
    )


def _requested_settings(
    device: str | os.PathLike[str] | None,
    registry: str | os.PathLike[str] | None,
    messages: str | None,
) -> dict[str, str | None]:
    if registry is not None and not isinstance(registry, (str, os.PathLike)):
        raise TypeError(f"registry must be a str or a path, not {type(registry).__name__}")
    if messages not in (None, "stderr", "box", "off"):
        raise ValueError(f"messages must be 'stderr', 'box' or 'off', not {messages!r}")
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
        "QUVIRA_MESSAGES": messages if messages in ("stderr", "box", "off") else _DEFAULT_MESSAGES,
    }


def _check_registry_file(path: str) -> None:
    """Refuses, in the command's words, a registry path that is not a regular file: the library
    would read a folder as an empty registry, and a FIFO would hold it up while it starts."""
    if not os.path.lexists(path):
        raise FileNotFoundError(f"registry file {path!r} does not exist")
    if os.path.islink(path) and not os.path.exists(path):
        raise FileNotFoundError(f"registry file {path!r} is a dangling symbolic link")
    if os.path.isdir(path):
        raise IsADirectoryError(f"registry file {path!r} is a folder")
    if not os.path.isfile(path):
        raise OSError(f"registry file {path!r} is not a regular file")


def _check_camera_exists(device: str) -> None:
    """Says at once what the library would find out only after waiting four seconds."""
    if device.startswith("sim:") and not os.path.isdir(device[4:]):
        folder = device[4:]
        if os.path.exists(folder):
            raise CameraNotFoundError(
                f"no camera: {folder!r} is a file, not a camera memory folder (a folder of "
                "picture files)"
            )
        raise CameraNotFoundError(f"no camera: the camera memory folder {folder!r} is missing")
    if device == "driver" and sys.platform != "win32":
        raise CameraNotFoundError("no camera: the camera driver exists only on Windows")


def start(
    device: str | os.PathLike[str] | None,
    registry: str | os.PathLike[str] | None,
    messages: str | None,
) -> Library:
    """Starts the library once per process, or checks that the running one fits the request."""
    requested = _requested_settings(device, registry, messages)
    if state.closed:
        raise LibraryRestartError(
            "the quvira library was shut down in this process and cannot start again (its "
            "close is final until it is unloaded): use a new process"
        )
    if state.lost:
        raise CameraLostError(
            "the camera was lost earlier in this process and the library does not reconnect "
            "it: use a new process"
        )
    current = state.open_session()
    if current is not None:
        raise CameraBusyError(
            f"a camera session is already open in this process ({current!r}); close it first"
        )
    if state.settings is None:
        if requested["QUVIRA_REGISTRY"] is not None:
            _check_registry_file(requested["QUVIRA_REGISTRY"])
        wanted = requested["QUVIRA_DEVICE"] or _effective_settings()["QUVIRA_DEVICE"]
        assert wanted is not None
        _check_camera_exists(wanted)
        state.library = load_library()
        # The library reads these once, when it starts.
        for name, value in requested.items():
            if value is not None:
                os.environ[name] = value
        state.settings = _effective_settings()
    else:
        for name, value in requested.items():
            if value is not None and value != state.settings[name]:
                raise LibraryRestartError(
                    f"the quvira library runs with {name}={state.settings[name]!r} in this "
                    f"process and cannot start again with {value!r}: a process starts it only "
                    "once, so use a new process for another choice"
                )
    library = state.library
    assert library is not None
    if not state.started:
        # Waits about two seconds for the camera, four when there is none.
        if not library.Quvira_Init():
            raise CameraNotFoundError(
                f"no camera: the library could not open the camera "
                f"(QUVIRA_DEVICE={state.settings['QUVIRA_DEVICE']!r}); its message on "
                "standard error, or in a message box, says more"
            )
        state.started = True
        if not state.exit_hook:
            atexit.register(_close_at_exit)
            state.exit_hook = True
    return library


def _close_at_exit() -> None:
    with state.lock:
        if state.started and not state.closed and state.library is not None:
            state.library.Quvira_Close()
            state.closed = True


def shutdown() -> None:
    """Closes the camera library for the rest of this process.

    It ends the open session, if any, stops the library's watchdog, closes the camera and frees
    the library's buffers (``Quvira_Close``). The library cannot start again in this process:
    every later :func:`open_camera` or :func:`open_live` raises
    :class:`~quvira.LibraryRestartError`. Without it, the library closes when the process ends.
    Shutting down a library that never started does nothing.
    """
    with state.lock:
        session = state.open_session()
        if session is not None:
            session.close()
        if state.started and not state.closed and state.library is not None:
            state.library.Quvira_Close()
            state.closed = True


def paint_ring(image: Image) -> None:
    """Paints the outer one-pixel ring of a packed picture grey."""
    height, width, _ = image.shape
    row = width * 3
    image[0] = BORDER_GREY
    image[-1] = BORDER_GREY
    # The last pixel of each row and the first of the next are six adjacent bytes: one item of
    # a six-byte type per row, far quicker to fill than two columns of three-byte pixels.
    edges: npt.NDArray[np.void] = np.ndarray(
        (height - 1,), dtype="V6", buffer=image, offset=row - 3, strides=(row,)
    )
    edges[...] = _RING_EDGE


def view(image: Image, bgr: bool, packed: bool = False) -> Image:
    """The library's bottom-up BGR buffer seen top row first, as RGB or as BGR: a view of it,
    or with ``packed`` a C-contiguous copy."""
    top_first = image[::-1]
    if not packed:
        return top_first if bgr else top_first[:, :, ::-1]
    # Whole rows copy as plain memory; swapping two channels then is two strided copies, many
    # times quicker than numpy.ascontiguousarray of the reversed-channel view.
    out = top_first.copy()
    if not bgr:
        out[:, :, 0] = top_first[:, :, 2]
        out[:, :, 2] = top_first[:, :, 0]
    return out


class Session:
    """What every session shares: the library, closing, failure reports and the properties."""

    def __init__(self, library: Library) -> None:
        self._library = library
        self._closed = False
        self._count = ctypes.c_int()

    def __enter__(self) -> Session:
        return self

    def __exit__(self, *exception: object) -> None:
        self.close()

    @property
    def closed(self) -> bool:
        """True once the session has been closed."""
        return self._closed

    def close(self) -> None:
        """Ends the session (the library keeps running; see :func:`shutdown`)."""
        with state.lock:
            if self._closed:
                return
            self._closed = True
            if state.open_session() is self:
                state.session = None
            if not state.lost and not state.closed:
                self._end()

    def _end(self) -> None:
        """What the kind of session does when it ends."""

    def _check(self) -> None:
        if self._closed:
            raise SessionClosedError(f"{self!r} is closed")
        if state.lost:
            raise CameraLostError("the camera was lost; the library does not reconnect it")

    def _connected(self) -> bool:
        """Whether the library still has the camera (asks it for its number of pictures)."""
        return bool(self._library.Quvira_DSC_GetPicNum(ctypes.byref(self._count)))

    def _failed(self, what: str, error: type[QuviraError]) -> NoReturn:
        """After a call returned 0: the camera was lost, or else ``error`` with ``what``."""
        if not self._connected():
            state.lost = True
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
        with state.lock:
            self._check()
            return state.properties or Properties.defaults()

    @properties.setter
    def properties(self, values: Iterable[int]) -> None:
        record = values if isinstance(values, Properties) else Properties(values)
        block = PropertyBlock()
        block.values[:] = list(record)
        with state.lock:
            self._check()
            if not self._library.Quvira_SetProperty(ctypes.byref(block)):
                self._failed("the camera did not accept the properties", RequestFailedError)
            state.properties = record


def register(session: Session) -> None:
    """Makes ``session`` the open one (held weakly: a session dropped unclosed frees the slot)."""
    state.session = weakref.ref(session)
