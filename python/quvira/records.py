"""The small records of the package: picture sizes, the camera's status, its properties."""

from __future__ import annotations

import ctypes
from collections.abc import Iterable
from typing import NamedTuple

import numpy as np
import numpy.typing as npt

from ._library import PROPERTY_COUNT, PropertyBlock, load_library
from .errors import QuviraError

__all__ = ["SIZES", "Image", "Status", "Properties"]

#: A picture: ``uint8``, shape (height, width, 3).
Image = npt.NDArray[np.uint8]

#: The picture sizes of the camera, (width, height), in the order of the library's resolution
#: indexes 0, 1 and 2.
SIZES: tuple[tuple[int, int], ...] = ((640, 480), (320, 240), (160, 120))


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

    COUNT = PROPERTY_COUNT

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
        return tuple.__new__(cls, [int(value) for value in items])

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
