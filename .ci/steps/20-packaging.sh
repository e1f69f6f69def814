#!/usr/bin/env bash
# Packaging. First the library alone, configured without the test, benchmark and PNG libraries,
# installed into a folder; a C program of another project (tests/packaging) builds against that
# tree once through find_package and once through pkg-config, and reads every picture of the demo
# camera. Then the command joins the same build, the whole tree is installed (the command must
# find the library through a relative RUNPATH), and the Debian package is made, installed with
# dpkg, its command and the C program run from it, and it is removed again with nothing left.
set -euo pipefail
cd "$(dirname "$0")/../.."
bash scripts/setup-deps.sh

build=build-package
work=$(mktemp -d)
package_installed=0
cleanup() {
    if ((package_installed)); then dpkg -r quvira >/dev/null 2>&1 || true; fi
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "packaging: FAILED: $*" >&2
    exit 1
}
phase() { echo "-- packaging: $* ($((SECONDS))s)"; }

# dpkg waits for nobody: retry while another installer holds its lock.
dpkg_locked() {
    local out
    for _ in $(seq 90); do
        if out=$(dpkg "$@" 2>&1); then
            echo "$out"
            return 0
        fi
        grep -qi "lock" <<<"$out" || break
        sleep 2
    done
    echo "$out" >&2
    return 1
}

version=$(sed -n 's/^#define QUVIRA_VERSION_STRING "\(.*\)"$/\1/p' include/quvira.h)
major=${version%%.*}
[ -n "$version" ] || fail "no QUVIRA_VERSION_STRING in include/quvira.h"
export QUVIRA_DEVICE=sim
unset QUVIRA_REGISTRY LD_LIBRARY_PATH

# The consumer program through the installed pkg-config file; extra compiler arguments follow.
build_with_pkg_config() {
    local out=$1
    shift
    local found
    found=$(pkg-config --modversion quvira) || fail "pkg-config does not find quvira"
    [ "$found" = "$version" ] || fail "quvira.pc says version $found, the header $version"
    # shellcheck disable=SC2046
    cc -std=c99 -Wall -Wextra -Werror -DEXPECTED_VERSION="\"$found\"" tests/packaging/consumer.c \
        -o "$out" $(pkg-config --cflags --libs quvira) "$@" || fail "consumer does not build through pkg-config"
}

run_consumer() {
    local output
    output=$("$@") || fail "consumer $1 failed: $output"
    grep -q "^quvira $version: [1-9][0-9]* pictures" <<<"$output" || fail "consumer $1 printed: $output"
    echo "$output"
}

# 1. The library alone: no GoogleTest, Google Benchmark or libpng is even looked for.
phase "library alone"
rm -f "$build/CMakeCache.txt"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DQUVIRA_TESTS=OFF -DQUVIRA_BENCH=OFF \
    -DQUVIRA_COMMAND=OFF >/dev/null
if grep -E '^(GTest_DIR|GTEST_[A-Z_]*|benchmark_DIR|PNG_[A-Z_]*)[:=]' "$build/CMakeCache.txt"; then
    fail "the library-only configuration looked for test, benchmark or PNG libraries (above)"
fi
cmake --build "$build" -j2 >/dev/null
prefix=$work/library
cmake --install "$build" --prefix "$prefix" >/dev/null
listing=$(cd "$prefix" && find . ! -type d | sed 's|^\./||' | sort)
expected=$(printf '%s\n' include/quvira.h lib/cmake/quvira/quviraConfig.cmake \
    lib/cmake/quvira/quviraConfigVersion.cmake lib/cmake/quvira/quviraTargets-release.cmake \
    lib/cmake/quvira/quviraTargets.cmake lib/libquvira.so "lib/libquvira.so.$major" \
    "lib/libquvira.so.$version" lib/pkgconfig/quvira.pc | sort)
[ "$listing" = "$expected" ] || fail "installed tree differs: $(diff <(echo "$expected") <(echo "$listing"))"
echo "$listing"
[ "$(readlink "$prefix/lib/libquvira.so")" = "libquvira.so.$major" ] || fail "libquvira.so link"
[ "$(readlink "$prefix/lib/libquvira.so.$major")" = "libquvira.so.$version" ] || fail "soname link"
soname=$(readelf -d "$prefix/lib/libquvira.so.$version" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
[ "$soname" = "libquvira.so.$major" ] || fail "soname is '$soname'"

phase "consumer through find_package"
cmake -S tests/packaging -B "$work/consumer" -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_C_FLAGS="-Wall -Wextra -Werror" >/dev/null || fail "find_package(quvira) failed"
cmake --build "$work/consumer" >/dev/null || fail "consumer does not build through find_package"
run_consumer "$work/consumer/consumer"
if cmake -S tests/packaging -B "$work/consumer-next" -DCMAKE_PREFIX_PATH="$prefix" \
    -DQUVIRA_WANTED=$((major + 1)).0 >/dev/null 2>&1; then
    fail "find_package(quvira $((major + 1)).0) accepted version $version"
fi

phase "consumer through pkg-config"
PKG_CONFIG_PATH=$prefix/lib/pkgconfig build_with_pkg_config "$work/consumer-pc" \
    -Wl,-rpath,"$prefix/lib"
run_consumer "$work/consumer-pc"

# 2. The whole tree with the command.
phase "library and command"
cmake -S . -B "$build" -DQUVIRA_COMMAND=ON >/dev/null
cmake --build "$build" -j2 >/dev/null
prefix=$work/full
cmake --install "$build" --prefix "$prefix" >/dev/null
# (Output is kept in variables before grep -q looks at it: with pipefail, a writer cut short by
# grep -q's early exit would fail the whole pipeline.)
dynamic=$(readelf -d "$prefix/bin/quvira")
runpath=$(sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p' <<<"$dynamic")
[ "$runpath" = '$ORIGIN/../lib' ] || fail "installed quvira has RUNPATH '$runpath'"
grep -q '(RPATH)' <<<"$dynamic" && fail "installed quvira has an RPATH"
loaded=$(ldd "$prefix/bin/quvira")
grep -q "libquvira.so.$major => $prefix/bin/../lib/" <<<"$loaded" ||
    fail "installed quvira does not load the installed library: $loaded"
"$prefix/bin/quvira" info >/dev/null || fail "installed quvira info failed"
if [ -e tools/quvira.1 ]; then
    [ -e "$prefix/share/man/man1/quvira.1" ] || fail "manual page not installed"
fi

# 3. The Debian package.
phase "Debian package"
(cd "$build" && cpack -G DEB >/dev/null)
deb=$build/quvira_${version}_$(dpkg --print-architecture).deb
[ -f "$deb" ] || fail "cpack made no $deb"
dpkg-deb -I "$deb" | sed -n '/Package:/p;/Version:/p;/Depends:/p'
if [ "$(dpkg-query -W -f='${Status}' quvira 2>/dev/null || true)" = "install ok installed" ]; then
    fail "a quvira package is installed already; remove it first"
fi
dpkg_locked -i "$deb" >/dev/null || fail "dpkg -i $deb"
package_installed=1
[ "$(command -v quvira)" = /usr/bin/quvira ] || fail "quvira is not /usr/bin/quvira"
said=$(quvira --version) || fail "quvira --version failed"
grep -q "$version" <<<"$said" || fail "quvira --version printed: $said"
echo "$said"
quvira info || fail "quvira info from the package failed"
build_with_pkg_config "$work/consumer-system"
run_consumer "$work/consumer-system"
files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sed 's|^\.||')
dpkg_locked -r quvira >/dev/null || fail "dpkg -r quvira"
package_installed=0
for f in $files; do
    [ ! -e "$f" ] && [ ! -L "$f" ] || fail "$f is still there after dpkg -r"
done
dpkg-query -W quvira >/dev/null 2>&1 && fail "dpkg still knows quvira after dpkg -r"
cache=$(ldconfig -p)
grep -q libquvira <<<"$cache" && fail "the linker cache still names libquvira"
phase "done"
