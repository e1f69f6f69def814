"""PC-camera mode: live pictures of one size."""

from __future__ import annotations

import os
from collections.abc import Iterator

import numpy as np

from ._library import Library
from ._session import Session, register, start, state, view
from .errors import RequestFailedError
from .records import SIZES, Image

__all__ = ["Live", "open_live"]


class Live(Session):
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

    def read(self, *, bgr: bool = False, packed: bool = False) -> Image:
        """One live picture: ``uint8``, shape (height, width, 3), as :meth:`Picture.read` gives
        it (RGB top row first, or BGR with ``bgr=True``; a packed copy with ``packed=True``)."""
        image = np.zeros((self.height, self.width, 3), np.uint8)
        with state.lock:
            self._check()
            if not self._library.Quvira_PC_ReadImage(image.ctypes.data):
                self._failed("the camera delivered no live picture", RequestFailedError)
        return view(image, bgr, packed)

    def frames(
        self, count: int | None = None, *, bgr: bool = False, packed: bool = False
    ) -> Iterator[Image]:
        """``count`` live pictures one after the other, or pictures without end for None."""
        if count is not None:
            if isinstance(count, bool) or not isinstance(count, (int, np.integer)):
                raise TypeError(f"count must be an integer or None, not {type(count).__name__}")
            if count < 0:
                raise ValueError(f"count must not be negative, not {count}")
        return self._frames(count, bgr, packed)

    def _frames(self, count: int | None, bgr: bool, packed: bool) -> Iterator[Image]:
        taken = 0
        while count is None or taken < count:
            yield self.read(bgr=bgr, packed=packed)
            taken += 1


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
    with state.lock:
        live = Live(start(device, registry, messages), wanted)
        live._start_video()
        register(live)
        return live
