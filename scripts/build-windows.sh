#!/usr/bin/env bash
# Cross-builds quvira for Windows with Debian's mingw-w64 -posix compilers, installing with
# apt-get whatever this machine lacks (the compilers, zlib for them, GoogleTest's source, and
# Wine with its 32-bit part for the tests).
#
#   bash scripts/build-windows.sh [--no-tests] [--package] [x86_64] [i686]
#
# Each architecture (both when none is named) is built in build-windows/ARCH/: quvira.dll, its
# import library quvira.lib, quvira.exe, list_pictures.exe and, unless --no-tests, the test
# programs. tests/windows/run-wine-tests.sh runs them under Wine.
#
# --package then makes the Windows packages from both builds (building the one not named, if
# it is missing, without tests) into build-windows/packages/: quvira-VERSION-x64.msi,
# quvira-VERSION-x86.msi and quvira-VERSION-windows-x64.zip (installer/make_packages.py, with
# wixl and msitools; it runs the filter's registration once under Wine).
set -euo pipefail
cd "$(dirname "$0")/.."

tests=ON
package=no
arches=()
missing_arches=()
for arg in "$@"; do
    case "$arg" in
    --no-tests) tests=OFF ;;
    --package) package=yes ;;
    x86_64 | i686) arches+=("$arg") ;;
    *) echo "usage: bash scripts/build-windows.sh [--no-tests] [--package] [x86_64] [i686]" >&2; exit 2 ;;
    esac
done
((${#arches[@]})) || arches=(x86_64 i686)
if [ "$package" = yes ]; then
    # The packages take both architectures: one not named is built only where it is missing.
    for arch in x86_64 i686; do
        [[ " ${arches[*]} " == *" $arch "* ]] || [ -f "build-windows/$arch/quvira-capture.dll" ] ||
            missing_arches+=("$arch")
    done
fi

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }

packages=(make cmake googletest libgtest-dev libgmock-dev g++-mingw-w64-x86-64-posix
          g++-mingw-w64-i686-posix libz-mingw-w64-dev wine wine64 wine32:i386)
packages+=(libboost-dev) # quvira serve: Boost.Beast and Boost.Asio, headers only
# The packages are made with wixl and msitools' msibuild and msiinfo.
[ "$package" = no ] || packages+=(wixl msitools)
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

build() {
    echo "== Windows $1"
    cmake -S . -B "build-windows/$1" -DCMAKE_TOOLCHAIN_FILE="cmake/mingw-$1.cmake" \
        -DCMAKE_BUILD_TYPE=Release -DQUVIRA_BENCH=OFF -DQUVIRA_TESTS=$2 -DQUVIRA_WERROR=ON > /dev/null
    cmake --build "build-windows/$1" -j2
    ls -l "build-windows/$1"/quvira.dll "build-windows/$1"/quvira.lib \
        "build-windows/$1"/quvira.exe "build-windows/$1"/list_pictures.exe
}
for arch in "${arches[@]}"; do build "$arch" "$tests"; done
for arch in "${missing_arches[@]}"; do build "$arch" OFF; done

if [ "$package" = yes ]; then
    echo "== Windows packages"
    python3 installer/make_packages.py --x64 build-windows/x86_64 --x86 build-windows/i686 \
        --out build-windows/packages
fi
