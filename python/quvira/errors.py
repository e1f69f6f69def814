"""The exceptions of the quvira package.

Every failure of the camera library comes out as one of these, never as a silent 0::

    QuviraError
    ├── LibraryNotFoundError     the shared library cannot be found or is not quvira's
    ├── LibraryRestartError      a second start in one process, which the library cannot do
    ├── CameraBusyError          a camera session is already open in this process
    ├── SessionClosedError       a session (or one of its pictures) used after it was closed
    ├── CameraNotFoundError      no camera: the library could not open it
    ├── CameraLostError          the camera went away; the library does not reconnect
    ├── NoSuchPictureError       no stored picture with that number (also an IndexError)
    ├── UnreadablePictureError   the library cannot make a picture of this stored picture
    └── RequestFailedError       the camera refused a request (a size, a mode, erasing, properties)
"""

from __future__ import annotations

__all__ = [
    "QuviraError",
    "LibraryNotFoundError",
    "LibraryRestartError",
    "CameraBusyError",
    "SessionClosedError",
    "CameraNotFoundError",
    "CameraLostError",
    "NoSuchPictureError",
    "UnreadablePictureError",
    "RequestFailedError",
]


class QuviraError(Exception):
    """Base class of every error this package raises about the camera or its library."""


class LibraryNotFoundError(QuviraError):
    """The shared library (``libquvira.so.1``, ``quvira.dll``) cannot be loaded."""


class LibraryRestartError(QuviraError):
    """The library was asked to start a second time in this process.

    The library keeps one camera state per process, and its close is final until the library is
    unloaded. So once it has started, it keeps the device, registry and message settings it
    started with, and once :func:`quvira.shutdown` has closed it, it cannot start again: use a
    new process for that.
    """


class CameraBusyError(QuviraError):
    """A camera session is already open in this process: the library drives one at a time."""


class SessionClosedError(QuviraError):
    """A session, or a picture listed by it, was used after the session was closed."""


class CameraNotFoundError(QuviraError):
    """No camera: the library could not open it (or the chosen camera cannot exist)."""


class CameraLostError(QuviraError):
    """The camera was lost (unplugged, or it stopped answering).

    The library does not reconnect a lost camera while it stays loaded: a new process is needed
    to use the camera again.
    """


class NoSuchPictureError(QuviraError, IndexError):
    """The camera holds no picture with that number (or it has been erased)."""


class UnreadablePictureError(QuviraError):
    """The library cannot make a picture of this stored picture.

    Its size is none of the camera's, it is damaged or too large for the library, or it is a
    clip without frames. The camera stays usable.
    """


class RequestFailedError(QuviraError):
    """The camera refused a request: a live size, a mode, erasing, or a property record."""
