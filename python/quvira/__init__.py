"""quvira: the dual-mode USB camera from Python, its pictures as numpy arrays.

Stored pictures and clips::

    import quvira

    with quvira.open_camera(device="sim") as cam:
        print(cam.status)                    # Status(level=8, status_byte=0)
        for pic in cam.pictures:             # number, kind ("still"/"clip"), width, height
            image = pic.read()               # uint8, (height, width, 3), RGB, top row first
            for frame in pic.frames():       # a clip's frames, one array each
                ...

Live pictures::

    with quvira.open_live(size=(320, 240)) as live:
        for image in live.frames(count=30):
            ...

The package calls the camera library (``libquvira.so.1``, ``quvira.dll``) through ctypes; see
:func:`load_library` for where it looks. The library keeps one camera state per process: it
starts with the first session and keeps its device and registry until :func:`shutdown` or the
end of the process, and it cannot start again after :func:`shutdown` (a
:class:`LibraryRestartError` says so). Failures are exceptions (:mod:`quvira.errors`).
"""

from ._library import load_library
from ._session import shutdown
from .camera import Camera, Picture, PictureList, open_camera
from .live import Live, open_live
from .records import SIZES, Image, Properties, Status
from . import errors
from .errors import (
    CameraBusyError,
    CameraLostError,
    CameraNotFoundError,
    LibraryNotFoundError,
    LibraryRestartError,
    NoSuchPictureError,
    QuviraError,
    RequestFailedError,
    SessionClosedError,
    UnreadablePictureError,
)

#: The package's version, the same as the library's.
__version__ = "1.0.0"

__all__ = [
    "__version__",
    "load_library",
    "open_camera",
    "open_live",
    "shutdown",
    "SIZES",
    "Camera",
    "Image",
    "Live",
    "Picture",
    "PictureList",
    "Properties",
    "Status",
]
# The exceptions, in the order their module lists them.
__all__ += errors.__all__
