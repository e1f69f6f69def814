"""Finding and loading the quvira shared library, and the prototypes of its twelve functions.

The library is looked for in this order, and the first place that names one decides:

1. the path given to :func:`load_library`;
2. the environment variable ``QUVIRA_LIBRARY``;
3. beside the package: in the package's own folder, then in the library folder that
   ``cmake --install`` recorded when it installed the package with the library;
4. the system's search for ``libquvira.so.1`` (``quvira.dll`` on Windows).

An explicit path or ``QUVIRA_LIBRARY`` that cannot be loaded is an error; it is not passed over
for a library found elsewhere.
"""

from __future__ import annotations

import ctypes
import ctypes.util
import importlib
import os
import sys
import threading
from collections.abc import Callable
from pathlib import Path

from .errors import LibraryNotFoundError, LibraryRestartError

__all__ = ["BORDER_GREY", "PROPERTY_COUNT", "PropertyBlock", "Library", "load_library",
           "loaded_library"]

#: File names of the library on this system, as the system's search knows them.
SYSTEM_NAMES: tuple[str, ...] = ("quvira.dll",) if sys.platform == "win32" else ("libquvira.so.1",)

_PACKAGE_DIR = Path(__file__).resolve().parent


#: The header's QUVIRA_PROPERTY_COUNT: the number of camera property values.
PROPERTY_COUNT = 10
#: The header's QUVIRA_BORDER_GREY: the grey the library paints a picture's outer one-pixel
#: border with when the size (or the interpolation) changes, and otherwise leaves alone.
BORDER_GREY = 100


class PropertyBlock(ctypes.Structure):
    """Ten signed 32-bit camera property values, as the property functions take them."""

    _fields_ = [("values", ctypes.c_int32 * PROPERTY_COUNT)]


_IntPointer = ctypes.POINTER(ctypes.c_int)

# name: (argument types); every function returns a C int, 1 for success and 0 for failure.
_PROTOTYPES: dict[str, list[type]] = {
    "Quvira_Init": [],
    "Quvira_MaxRes": [_IntPointer, _IntPointer],
    "Quvira_Open": [ctypes.c_int],
    "Quvira_DualMode": [ctypes.c_int, _IntPointer, _IntPointer],
    "Quvira_PC_ReadImage": [ctypes.c_void_p],
    "Quvira_DSC_GetPicNum": [_IntPointer],
    "Quvira_DSC_GetPicInfo": [ctypes.c_int, _IntPointer, _IntPointer],
    "Quvira_DSC_ReadImage": [ctypes.c_int, ctypes.c_void_p, _IntPointer],
    "Quvira_DSC_EraseAll": [],
    "Quvira_GetProperty": [ctypes.POINTER(PropertyBlock)],
    "Quvira_SetProperty": [ctypes.POINTER(PropertyBlock)],
    "Quvira_Close": [],
}


class Library:
    """The loaded shared library: its path and its twelve functions with their prototypes.

    The functions are plain ctypes functions (``Quvira_Init`` and so on, all ``__cdecl``);
    ctypes releases the interpreter lock while each one runs.
    """

    def __init__(self, path: str) -> None:
        try:
            self.dll = ctypes.CDLL(path)
        except OSError as error:
            raise LibraryNotFoundError(
                f"cannot load the quvira library {path!r}: {error}"
            ) from None
        for name, arguments in _PROTOTYPES.items():
            try:
                function = getattr(self.dll, name)
            except AttributeError:
                raise LibraryNotFoundError(
                    f"{path!r} is not the quvira library: it has no function {name}"
                ) from None
            function.argtypes = arguments
            function.restype = ctypes.c_int
            setattr(self, name, function)
        self.path = _file_of(self.dll, path)
        """The full path of the file loaded (the system's answer for a library found by name)."""

    # Declared for type checkers; set from _PROTOTYPES in __init__.
    Quvira_Init: Callable[..., int]
    Quvira_MaxRes: Callable[..., int]
    Quvira_Open: Callable[..., int]
    Quvira_DualMode: Callable[..., int]
    Quvira_PC_ReadImage: Callable[..., int]
    Quvira_DSC_GetPicNum: Callable[..., int]
    Quvira_DSC_GetPicInfo: Callable[..., int]
    Quvira_DSC_ReadImage: Callable[..., int]
    Quvira_DSC_EraseAll: Callable[..., int]
    Quvira_GetProperty: Callable[..., int]
    Quvira_SetProperty: Callable[..., int]
    Quvira_Close: Callable[..., int]


_lock = threading.Lock()
_loaded: Library | None = None


def _recorded_library_dir() -> Path | None:
    """The library folder that ``cmake --install`` recorded beside the installed package."""
    try:
        # Written by cmake --install; a source tree or a pip install has none.
        location = importlib.import_module(f"{__package__}._location")
    except ImportError:
        return None
    return (_PACKAGE_DIR / str(location.LIBRARY_DIR)).resolve()


class _DlInfo(ctypes.Structure):
    _fields_ = [
        ("dli_fname", ctypes.c_char_p),
        ("dli_fbase", ctypes.c_void_p),
        ("dli_sname", ctypes.c_char_p),
        ("dli_saddr", ctypes.c_void_p),
    ]


def _file_of(dll: ctypes.CDLL, asked: str) -> str:
    """The full path of the file the system loaded for ``asked``: a name alone is looked up in
    the system's folders, so the loader is asked where the library's code lies."""
    try:
        if sys.platform == "win32":
            buffer = ctypes.create_unicode_buffer(32768)
            kernel32 = ctypes.WinDLL("kernel32", use_last_error=True)
            kernel32.GetModuleFileNameW.argtypes = [
                ctypes.c_void_p,
                ctypes.c_wchar_p,
                ctypes.c_uint32,
            ]
            kernel32.GetModuleFileNameW.restype = ctypes.c_uint32
            if kernel32.GetModuleFileNameW(dll._handle, buffer, len(buffer)):
                return buffer.value
        else:
            dladdr = ctypes.CDLL(None).dladdr
            dladdr.argtypes = [ctypes.c_void_p, ctypes.POINTER(_DlInfo)]
            dladdr.restype = ctypes.c_int
            info = _DlInfo()
            address = ctypes.cast(dll.Quvira_Init, ctypes.c_void_p).value
            if dladdr(address, ctypes.byref(info)) and info.dli_fname:
                return os.path.abspath(os.fsdecode(info.dli_fname))
    except (AttributeError, OSError):
        pass
    return os.path.abspath(asked) if os.path.sep in asked else asked


def _candidates(path: str | os.PathLike[str] | None) -> tuple[list[str], bool]:
    """The paths or names to try, in order, and whether the first was asked for explicitly."""
    if path is not None:
        return [os.fspath(path)], True
    from_environment = os.environ.get("QUVIRA_LIBRARY")
    if from_environment:
        return [from_environment], True
    found: list[str] = []
    folders = [_PACKAGE_DIR]
    recorded = _recorded_library_dir()
    if recorded is not None:
        folders.append(recorded)
    for folder in folders:
        for name in SYSTEM_NAMES:
            if (folder / name).is_file():
                found.append(str(folder / name))
    found.extend(SYSTEM_NAMES)
    if sys.platform == "win32":
        # The system's DLL search leaves out PATH for ctypes; find_library looks there.
        on_path = ctypes.util.find_library("quvira")
        if on_path:
            found.append(on_path)
    return found, False


def load_library(path: str | os.PathLike[str] | None = None) -> Library:
    """Loads the quvira shared library once per process and returns it.

    ``path`` names the library file; without it the library is looked for as the module
    documentation says. Loading again returns the library already loaded; asking for another
    file then raises :class:`~quvira.LibraryRestartError`, since the camera state lives in the
    library that was loaded first. Raises :class:`~quvira.LibraryNotFoundError` when no
    library can be loaded.
    """
    global _loaded
    with _lock:
        if _loaded is not None:
            if path is not None and not _same_file(os.fspath(path), _loaded.path):
                raise LibraryRestartError(
                    f"the quvira library is already loaded from {_loaded.path!r} in this "
                    f"process; {os.fspath(path)!r} cannot replace it"
                )
            return _loaded
        candidates, explicit = _candidates(path)
        if explicit:
            _loaded = Library(candidates[0])
            return _loaded
        reasons: list[str] = []
        for candidate in candidates:
            try:
                _loaded = Library(candidate)
                return _loaded
            except LibraryNotFoundError as error:
                reasons.append(str(error))
        raise LibraryNotFoundError(
            "the quvira library was not found (set QUVIRA_LIBRARY to its file, or install it "
            "where the system finds it): " + "; ".join(reasons)
        )


def loaded_library() -> Library | None:
    """The library loaded so far in this process, or None."""
    return _loaded


def _same_file(a: str, b: str) -> bool:
    try:
        return os.path.samefile(a, b)
    except OSError:
        return os.path.abspath(a) == os.path.abspath(b)
