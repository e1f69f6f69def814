#!/usr/bin/env bash
# The end-to-end benchmark of `quvira pull` (bench/pull_end_to_end.cpp): builds it and the command
# in build/, fetches its photographs and runs it.
#
#   bash bench/run-pull-bench.sh
#
# The photographs are scikit-image's sample pictures, from Debian's python3-skimage package. When
# that package is not installed, its .deb is fetched with apt-get download and only unpacked into
# build/bench-photos (nothing is installed); set QUVIRA_BENCH_PHOTOS=FOLDER to use other ones
# with the same names.
set -euo pipefail
cd "$(dirname "$0")/.."

photos="${QUVIRA_BENCH_PHOTOS:-}"
if [ -z "$photos" ]; then
    photos=/usr/lib/python3/dist-packages/skimage/data
    if [ ! -f "$photos/astronaut.png" ]; then
        photos="$PWD/build/bench-photos/usr/lib/python3/dist-packages/skimage/data"
        if [ ! -f "$photos/astronaut.png" ]; then
            echo "fetching the photographs: python3-skimage (unpacked into build/bench-photos)"
            mkdir -p build/bench-photos
            # apt-get download fetches as the _apt user, into a folder that user may write.
            download=$(mktemp -d)
            chmod 777 "$download"
            (cd "$download" && apt-get download python3-skimage > /dev/null)
            dpkg-deb -x "$download"/python3-skimage_*.deb build/bench-photos
            rm -rf "$download"
        fi
    fi
fi
if [ ! -f "$photos/astronaut.png" ]; then
    echo "no photographs in '$photos': install python3-skimage or set QUVIRA_BENCH_PHOTOS" >&2
    exit 1
fi

if [ ! -f build/CMakeCache.txt ]; then
    cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo > /dev/null
fi
cmake --build build -j2 --target quvira_cli pull_end_to_end > /dev/null
build/bench/pull_end_to_end build/tools/quvira "$photos"
