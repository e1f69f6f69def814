"""How much reading a 640 x 480 still through the package costs beyond the library's own call.

For each 640 x 480 still of the camera it times, many times over and interleaved, the library's
two calls alone (Quvira_DSC_GetPicInfo and Quvira_DSC_ReadImage into one buffer, through
ctypes with everything prepared) and ``Picture.read()`` (and ``read(bgr=True)``), in a
shuffled order each round, and prints the least and the median time of each with the package's
extra cost in percent.

    QUVIRA_LIBRARY=build/libquvira.so PYTHONPATH=python \\
        /usr/bin/python3 python/benchmarks/read_speed.py [--device sim:FOLDER] [--rounds N]
"""

from __future__ import annotations

import argparse
import ctypes
import random
import statistics
import time

import numpy as np

import quvira
from quvira._library import load_library


def main() -> None:
    """Times the reads and prints one line per picture and way of reading."""
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--device", default="sim", help="sim (default) or sim:FOLDER")
    parser.add_argument("--rounds", type=int, default=300, help="reads of each kind (300)")
    arguments = parser.parse_args()

    library = load_library()
    with quvira.open_camera(device=arguments.device) as camera:
        stills = [p for p in camera.pictures if p.kind == "still" and p.width == 640]
        if not stills:
            raise SystemExit("the camera holds no 640 x 480 still")
        buffer = np.empty(640 * 480 * 3, np.uint8)
        address = buffer.ctypes.data
        size, is_clip, ready = ctypes.c_int(), ctypes.c_int(), ctypes.c_int()
        size_p, is_clip_p, ready_p = ctypes.byref(size), ctypes.byref(is_clip), ctypes.byref(ready)

        for picture in stills:
            index = picture.index

            def library_alone() -> None:
                library.Quvira_DSC_GetPicInfo(index, size_p, is_clip_p)
                library.Quvira_DSC_ReadImage(index, address, ready_p)

            ways = {
                "library alone": library_alone,
                "read()": picture.read,
                "read(bgr=True)": lambda: picture.read(bgr=True),
            }
            times: dict[str, list[float]] = {name: [] for name in ways}
            for _ in range(20):  # warm the caches and the allocator
                for way in ways.values():
                    way()
            order = list(ways.items())
            for _ in range(arguments.rounds):
                random.shuffle(order)  # no way always follows the same other
                for name, way in order:
                    start = time.perf_counter()
                    way()
                    times[name].append(time.perf_counter() - start)
            # The least time is the one least disturbed by other work on the machine; the
            # median says how much that disturbance was.
            base = min(times["library alone"])
            base_median = statistics.median(times["library alone"])
            for name, samples in times.items():
                least, median = min(samples), statistics.median(samples)
                print(
                    f"picture {picture.number}: {name:15s} least {least * 1e6:7.1f} us "
                    f"({(least / base - 1) * 100:+5.1f} %), median {median * 1e6:7.1f} us "
                    f"({(median / base_median - 1) * 100:+5.1f} %)"
                )


if __name__ == "__main__":
    main()
