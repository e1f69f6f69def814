#!/usr/bin/env bash
# Cross-builds quvira for Windows with Debian's mingw-w64 -posix compilers, installing with
# apt-get whatever this machine lacks (the compilers, zlib for them, GoogleTest's source, and
# Wine with its 32-bit part for the tests).
#
#   bash scripts/build-windows.sh [--no-tests] [x86_64] [i686]
#
# Each architecture (both when none is named) is built in build-windows/ARCH/: quvira.dll, its
# import library quvira.lib, quvira.exe, list_pictures.exe and, unless --no-tests, the test
# programs. tests/windows/run-wine-tests.sh runs them under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."

tests=ON
arches=()
for arg in "$@"; do
    case "$arg" in
    --no-tests) tests=OFF ;;
    x86_64 | i686) arches+=("$arg") ;;
    *) echo "usage: bash scripts/build-windows.sh [--no-tests] [x86_64] [i686]" >&2; exit 2 ;;
    esac
done
((${#arches[@]})) || arches=(x86_64 i686)

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }

packages=(make cmake googletest libgtest-dev libgmock-dev g++-mingw-w64-x86-64-posix
          g++-mingw-w64-i686-posix libz-mingw-w64-dev wine wine64 wine32:i386)
# QUVIRA_WINE32=qemu: the 32-bit Wine tests run through qemu where the kernel cannot run them.
[ "${QUVIRA_WINE32:-}" != qemu ] || packages+=(qemu-user-static)
missing=()
for p in "${packages[@]}"; do installed "$p" || missing+=("$p"); done
if ((${#missing[@]})); then
    echo "installing: ${missing[*]}"
    # Wine runs 32-bit programs with its i386 part.
    if ! dpkg --print-foreign-architectures | grep -qx i386; then
        $sudo dpkg --add-architecture i386
    fi
    $sudo apt-get update -q
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

for arch in "${arches[@]}"; do
    echo "== Windows $arch"
    cmake -S . -B "build-windows/$arch" -DCMAKE_TOOLCHAIN_FILE="cmake/mingw-$arch.cmake" \
        -DCMAKE_BUILD_TYPE=Release -DQUVIRA_BENCH=OFF -DQUVIRA_TESTS=$tests -DQUVIRA_WERROR=ON > /dev/null
    cmake --build "build-windows/$arch" -j2
    ls -l "build-windows/$arch"/quvira.dll "build-windows/$arch"/quvira.lib \
        "build-windows/$arch"/quvira.exe "build-windows/$arch"/list_pictures.exe
done
