"""Stored-picture mode: the camera's status, its stills and clips, erasing."""

from __future__ import annotations

import ctypes
import os
from collections.abc import Iterator, Sequence
from typing import overload

import numpy as np

from ._library import Library
from ._session import SIZE_OF_BYTES, Session, paint_ring, register, start, state, view
from .errors import (
    CameraLostError,
    NoSuchPictureError,
    RequestFailedError,
    UnreadablePictureError,
)
from .records import Image, Status

__all__ = ["Picture", "PictureList", "Camera", "open_camera"]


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
        self.width, self.height = SIZE_OF_BYTES.get(nbytes, (0, 0))
        """Size in pixels, as the library reports it. For a stored picture whose size code is
        none of the camera's, the library reports the size of the picture before it, and reading
        it raises :class:`~quvira.UnreadablePictureError`."""
        self.nbytes = nbytes
        """Bytes of one finished picture, width x height x 3."""

    @property
    def is_clip(self) -> bool:
        """True for a clip."""
        return self.kind == "clip"

    def read(self, *, bgr: bool = False, packed: bool = False) -> Image:
        """The finished picture (a clip's first frame): ``uint8``, shape (height, width, 3).

        RGB with the top row first; with ``bgr=True`` blue, green, red (the library's order).
        Either way a view of the library's buffer, made without copying, with a negative row
        stride; ``packed=True`` gives a C-contiguous copy instead (for libraries that need
        one). The outer one-pixel ring is always grey (100, 100, 100): the library's pipeline
        fills it with no picture.
        """
        return self._camera._read(self, bgr, packed)

    def frames(self, *, bgr: bool = False, packed: bool = False) -> Iterator[Image]:
        """Every frame of a clip, one array each as :meth:`read` gives it; a still gives itself.

        The clip is read from the camera once and cut into frames as they are asked for.
        """
        return self._camera._frames(self, bgr, packed)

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


class Camera(Session):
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
        with state.lock:
            self._check()
            if not self._library.Quvira_DualMode(
                1, ctypes.byref(self._status), ctypes.byref(self._level)
            ):
                self._failed("the camera did not report its status", RequestFailedError)
            return Status(level=self._level.value, status_byte=self._status.value)

    def _count_pictures(self) -> int:
        if not self._library.Quvira_DSC_GetPicNum(ctypes.byref(self._count)):
            state.lost = True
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
        with state.lock:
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
        with state.lock:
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
        with state.lock:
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
        size = SIZE_OF_BYTES.get(nbytes)
        if size is None:
            raise UnreadablePictureError(
                f"picture {picture.number}: the camera reports {nbytes} bytes, no picture size "
                "the library makes"
            )
        image = np.empty((size[1], size[0], 3), np.uint8)
        paint_ring(image)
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

    def _read(self, picture: Picture, bgr: bool, packed: bool) -> Image:
        with state.lock:
            self._check_picture(picture)
            nbytes, is_clip = self._describe(picture.index)
            image = self._new_image(picture, nbytes)
            if not self._read_into(picture, is_clip, image, "it"):
                raise UnreadablePictureError(f"picture {picture.number}: the clip holds no frame")
        return view(image, bgr, packed)

    def _frames(self, picture: Picture, bgr: bool, packed: bool) -> Iterator[Image]:
        if not picture.is_clip:
            yield self._read(picture, bgr, packed)
            return
        delivered = 0
        selection = -1
        while True:
            with state.lock:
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
            yield view(image, bgr, packed)


def open_camera(
    device: str | os.PathLike[str] | None = None,
    registry: str | os.PathLike[str] | None = None,
    *,
    messages: str | None = None,
) -> Camera:
    """Opens the camera in stored-picture mode; use it as a context manager.

    ``device``: ``"sim"`` (the built-in demo camera), ``"sim:FOLDER"``, an existing folder's path
    as a ``str`` or any folder as a ``Path`` (a camera memory folder), ``"driver"`` (the camera
    driver, Windows); other text is an unknown device (``ValueError``); ``registry``: a ``.reg`` file
    with the camera's settings and colour tuning; ``messages``: ``"stderr"`` or ``"box"`` for the
    library's messages to the user, ``"off"`` for none (the exceptions say what failed, and no
    line of the library or the simulated camera reaches standard error). Each left at None keeps what the environment says
    (``QUVIRA_DEVICE``, ``QUVIRA_REGISTRY``, ``QUVIRA_MESSAGES``). The package puts its choice
    into that environment before the library starts, which reads it there once.

    The first session of a process starts the library, which waits about two seconds for the
    camera. Raises :class:`~quvira.CameraNotFoundError` when there is no camera,
    :class:`~quvira.CameraBusyError` while another session is open, and
    :class:`~quvira.LibraryRestartError` after :func:`shutdown` or for another device, registry
    or messages choice than the running library's (a process starts the library only once).
    """
    with state.lock:
        camera = Camera(start(device, registry, messages))
        camera._enter_mode()
        camera._count_pictures()
        register(camera)
        return camera
