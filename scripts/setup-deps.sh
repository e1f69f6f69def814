#!/usr/bin/env bash
# Installs with apt-get whatever this machine lacks to build and test quvira.
#   bash scripts/setup-deps.sh           everything below
#   bash scripts/setup-deps.sh library   only what the library alone needs
#
#   g++, make, cmake:            the build; all the library needs
#   libpng-dev:                  PNG files of the quvira command
#   libturbojpeg0-dev:           JPEG files and Motion-JPEG AVI files of the quvira command
#   libgtest-dev, libgmock-dev:  the tests
#   libbenchmark-dev:            the benchmarks in bench/
#   libboost-dev:                quvira serve's HTTP server (Boost.Beast and Boost.Asio, headers
#                                only; the Windows build uses the same headers)
#   chromium, chromium-driver:   the test of quvira serve's page in headless Chromium
#   vlc-bin, vlc-plugin-base:    docs/serve.md's example of recording the stream with VLC
#   pkg-config:                  the packaging check builds a program through quvira.pc
#   ffmpeg:                      the tests check the command's AVI files with ffprobe
#   python3-numpy, python3-pytest: the Python package (its pictures are numpy arrays) and its
#                                tests
#   python3-setuptools, python3-pip, python3-venv: installing the Python package with pip
#                                without the network, as the README and the tests do it
#   python3-pil:                 the tests check the README's example of a picture into Pillow
#   libgstreamer1.0-dev, libgstreamer-plugins-base1.0-dev: the GStreamer plugin (QUVIRA_GSTREAMER
#                                is off without them)
#   gstreamer1.0-tools, gstreamer1.0-plugins-base, gstreamer1.0-plugins-base-apps,
#   gstreamer1.0-plugins-good, python3-gi, gir1.2-gstreamer-1.0, python3-opencv: the tests run
#                                the GStreamer page's examples (gst-launch-1.0, gst-inspect-1.0,
#                                gst-device-monitor-1.0, videoconvert, jpegenc, avimux, Python GI
#                                and OpenCV's GStreamer back end)
#   libsdl2-dev:                 the preview window of quvira live --show (optional: without
#                                it the command says that it has no preview window)
#   xvfb, xdotool, x11-apps:     the test of that window runs it on a virtual X display, presses
#                                its keys and takes a screenshot of it (xwd)
#   libopencv-core-dev, libopencv-imgproc-dev: optional, only for the benchmarks' comparison
#                            with OpenCV (they build without it); set
#                            QUVIRA_NO_BENCH_REFERENCES=1 to skip them
#   (bench/run-pull-bench.sh fetches its photographs, Debian's python3-skimage package, with
#    apt-get download and unpacks them into build/ without installing anything)
set -euo pipefail

case "${1:-all}" in
library) packages=(g++ make cmake) ;;
all)
    packages=(g++ make cmake libpng-dev libturbojpeg0-dev libgtest-dev libgmock-dev libbenchmark-dev
        libboost-dev chromium chromium-driver vlc-bin vlc-plugin-base pkg-config ffmpeg python3-numpy python3-pytest python3-setuptools python3-pip python3-venv
        python3-pil libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev gstreamer1.0-tools
        gstreamer1.0-plugins-base gstreamer1.0-plugins-base-apps gstreamer1.0-plugins-good
        python3-gi gir1.2-gstreamer-1.0 python3-opencv
        libsdl2-dev xvfb xdotool x11-apps)
    if [ "${QUVIRA_NO_BENCH_REFERENCES:-0}" != 1 ]; then
        packages+=(libopencv-core-dev libopencv-imgproc-dev)
    fi
    ;;
*)
    echo "usage: bash scripts/setup-deps.sh [library|all]" >&2
    exit 2
    ;;
esac
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
    echo "installing: ${missing[*]}"
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get update -q
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
