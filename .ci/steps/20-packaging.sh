#!/usr/bin/env bash
# Packaging. First the library alone, configured without the test, benchmark and PNG libraries,
# installed into a folder; a C program of another project (tests/packaging) builds against that
# tree once through find_package and once through pkg-config, and reads every picture of the demo
# camera. Then the command joins the same build and the whole tree is installed (the command holds
# the library itself: no RUNPATH, no libquvira loaded). Last, the same build in the Debian layout makes
# the Debian packages: lintian must find no error and no warning that the package does not
# override with its reason; libquvira-dev with the library alone must build the C program through
# find_package and pkg-config, the quvira package's command must run, python3-quvira must import
# and read the demo camera through the installed library, and removing them all must leave no
# file and no dpkg record.
set -euo pipefail
cd "$(dirname "$0")/../.."
bash scripts/setup-deps.sh
# The Debian packages are made with dpkg-dev's tools and checked with lintian.
missing=()
for p in dpkg-dev lintian; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get update -q
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# The build folder is the one docs/packages.md names, so that the page's block (run last) finds
# this build done and makes the packages again as a reader would.
build=build-deb
work=$(mktemp -d)
packages=(python3-quvira quvira libquvira-dev libquvira1 gstreamer1.0-quvira)
packages_installed=0
cleanup() {
    if ((packages_installed)); then dpkg -r "${packages[@]}" >/dev/null 2>&1 || true; fi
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
    -DQUVIRA_COMMAND=OFF -DQUVIRA_GSTREAMER=OFF >/dev/null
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

# The consumer program against an installed tree (PREFIX with the library in PREFIX/LIBDIR),
# through find_package and through pkg-config. Without a PREFIX, against the system's.
consume_tree() {
    local prefix=$1 libdir=$2 name=$3
    phase "consumer through find_package ($name)"
    cmake -S tests/packaging -B "$work/$name" ${prefix:+-DCMAKE_PREFIX_PATH="$prefix"} \
        -DCMAKE_C_FLAGS="-Wall -Wextra -Werror" >/dev/null || fail "find_package(quvira) failed"
    cmake --build "$work/$name" >/dev/null || fail "consumer does not build through find_package"
    run_consumer "$work/$name/consumer"
    phase "consumer through pkg-config ($name)"
    if [ -n "$prefix" ]; then
        PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig build_with_pkg_config "$work/$name-pc" \
            -Wl,-rpath,"$prefix/$libdir"
    else
        build_with_pkg_config "$work/$name-pc"
    fi
    run_consumer "$work/$name-pc"
}

consume_tree "$prefix" lib library-tree
if cmake -S tests/packaging -B "$work/consumer-next" -DCMAKE_PREFIX_PATH="$prefix" \
    -DQUVIRA_WANTED=$((major + 1)).0 >/dev/null 2>&1; then
    fail "find_package(quvira $((major + 1)).0) accepted version $version"
fi

# 2. The whole tree with the command.
phase "library and command"
cmake -S . -B "$build" -DQUVIRA_COMMAND=ON -DQUVIRA_GSTREAMER=ON >/dev/null
cmake --build "$build" -j2 >/dev/null
prefix=$work/full
cmake --install "$build" --prefix "$prefix" >/dev/null
# (Output is kept in variables before grep -q looks at it: with pipefail, a writer cut short by
# grep -q's early exit would fail the whole pipeline.)
dynamic=$(readelf -d "$prefix/bin/quvira")
grep -q 'R.*PATH' <<<"$dynamic" && fail "installed quvira has an RPATH or RUNPATH"
grep -q 'libquvira' <<<"$dynamic" && fail "installed quvira needs the shared library: $dynamic"
"$prefix/bin/quvira" info >/dev/null || fail "installed quvira info failed"
if [ -e tools/quvira.1 ]; then
    [ -e "$prefix/share/man/man1/quvira.1" ] || fail "manual page not installed"
fi
# The GStreamer plugin loads from the installed prefix and finds the library beside it.
check_plugin() {
    local inspected
    inspected=$(GST_REGISTRY=$work/gst-registry-$2.bin GST_PLUGIN_PATH=$1 \
        gst-inspect-1.0 quvirasrc 2>&1) || fail "gst-inspect-1.0 quvirasrc ($2): $inspected"
    grep -q "Filename .*libgstquvira.so" <<<"$inspected" || fail "quvirasrc ($2): $inspected"
    grep -Eq "WARNING|CRITICAL" <<<"$inspected" && fail "gst-inspect-1.0 quvirasrc ($2) warned"
    return 0
}
check_plugin "$prefix/lib/gstreamer-1.0" installed-prefix
# A user's own install, configured for the folder GStreamer reads for a user: found there with
# no GST_PLUGIN_PATH, and the library found in the prefix's lib.
cmake -S . -B "$build" -DQUVIRA_GSTREAMER_PLUGIN_DIR=share/gstreamer-1.0/plugins >/dev/null
home=$work/home
for component in runtime gstreamer; do
    cmake --install "$build" --prefix "$home/.local" --component "$component" >/dev/null
done
inspected=$(env -u GST_PLUGIN_PATH -u XDG_DATA_HOME HOME="$home" \
    GST_REGISTRY="$work/gst-registry-user.bin" gst-inspect-1.0 quvirasrc 2>&1) ||
    fail "gst-inspect-1.0 quvirasrc (user install): $inspected"
grep -q "Filename .*$home/.local/share/gstreamer-1.0/plugins/libgstquvira.so" <<<"$inspected" ||
    fail "quvirasrc (user install): $inspected"
cmake -S . -B "$build" -DQUVIRA_GSTREAMER_PLUGIN_DIR= >/dev/null

# 3. The Debian packages, from the same build in the Debian layout.
phase "Debian packages"
cmake -S . -B "$build" -DQUVIRA_DEBIAN=ON >/dev/null
made=$(cmake --build "$build" -j2 --target deb) || fail "making the Debian packages: $made"
grep -v '^\[' <<<"$made"
triplet=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
arch=$(dpkg-architecture -qDEB_HOST_ARCH)
lib=usr/lib/$triplet
# The Debian layout's library files still work from any prefix, here installed and then moved.
cmake --install "$build" --prefix "$work/debian-layout" --component runtime >/dev/null
cmake --install "$build" --prefix "$work/debian-layout" --component development >/dev/null
mv "$work/debian-layout" "$work/debian-layout-moved"
consume_tree "$work/debian-layout-moved" "lib/$triplet" debian-layout
declare -A deb
for p in "${packages[@]}"; do
    deb[$p]=$build/${p}_${version}_$arch.deb
    [ "$p" != python3-quvira ] || deb[$p]=$build/${p}_${version}_all.deb
    [ -f "${deb[$p]}" ] || fail "no ${deb[$p]}"
done

# What each package holds, beside its copyright file, changelog and lintian overrides.
declare -A expected=(
    [libquvira1]="$lib/libquvira.so.$major $lib/libquvira.so.$version"
    [libquvira-dev]="usr/include/quvira.h $lib/cmake/quvira/quviraConfig.cmake
        $lib/cmake/quvira/quviraConfigVersion.cmake $lib/cmake/quvira/quviraTargets-release.cmake
        $lib/cmake/quvira/quviraTargets.cmake $lib/libquvira.so $lib/pkgconfig/quvira.pc"
    [quvira]="usr/bin/quvira usr/share/man/man1/quvira.1.gz"
    [python3-quvira]="$(cd python && find quvira \( -name '*.py' -o -name py.typed \) |
        sed 's|^|usr/lib/python3/dist-packages/|')"
    [gstreamer1.0-quvira]="$lib/gstreamer-1.0/libgstquvira.so"
)
# A gzip file as Debian wants it: best compression, no file name, no time stamp.
check_gzip() {
    local header
    header=$(od -An -tu1 -N10 "$1" | tr -s ' ')
    [ "$header" = " 31 139 8 0 0 0 0 0 2 3" ] || fail "$2 is not compressed with gzip -9n ($header)"
}
for p in "${packages[@]}"; do
    listing=$(dpkg-deb -c "${deb[$p]}" | awk '$1 !~ /^d/ {print $6}' | sed 's|^\./||' |
        grep -v -e "^usr/share/doc/$p/" -e '^usr/share/lintian/overrides/' | sort)
    want=$(tr -s ' \n' '\n' <<<"${expected[$p]}" | sed '/^$/d' | sort)
    [ "$listing" = "$want" ] || fail "$p holds other files: $(diff <(echo "$want") <(echo "$listing"))"
    contents=$work/contents/$p
    mkdir -p "$contents"
    dpkg-deb -x "${deb[$p]}" "$contents"
    [ -f "$contents/usr/share/doc/$p/copyright" ] || fail "$p has no copyright file"
    check_gzip "$contents/usr/share/doc/$p/changelog.gz" "$p's changelog"
    # Every lintian override says why, in a comment right above it.
    overrides=$contents/usr/share/lintian/overrides/$p
    if [ -f "$overrides" ]; then
        awk '/^#/ {said = 1; next} /^[[:space:]]*$/ {said = 0; next}
             !said {print FILENAME ":" NR ": override without a reason: " $0; bad = 1}
             END {exit bad}' "$overrides" || fail "$p's lintian overrides"
    fi
done
check_gzip "$work/contents/quvira/usr/share/man/man1/quvira.1.gz" "the manual page"
dynamic=$(readelf -d "$work/contents/quvira/usr/bin/quvira")
grep -q 'R.*PATH' <<<"$dynamic" && fail "the packaged command has an RPATH or RUNPATH"
field() { dpkg-deb -f "${deb[$1]}" "$2"; }
[ "$(field libquvira1 Multi-Arch)" = same ] || fail "libquvira1 is not Multi-Arch: same"
[ "$(field libquvira-dev Depends)" = "libquvira1 (= $version)" ] ||
    fail "libquvira-dev depends on '$(field libquvira-dev Depends)'"
depends=$(field quvira Depends)
# The command holds the library itself.
grep -q 'libquvira1' <<<"$depends" && fail "quvira depends on libquvira1: $depends"
grep -q "libpng16-16" <<<"$depends" || fail "quvira's Depends lacks libpng: $depends"
# Its preview window (live --show) comes from SDL2, found when the build has it.
grep -q "libsdl2-2.0-0" <<<"$depends" || fail "quvira's Depends lacks SDL2: $depends"
depends=$(field python3-quvira Depends)
grep -q "libquvira1 (>= $version)" <<<"$depends" && grep -q python3-numpy <<<"$depends" ||
    fail "python3-quvira's Depends: $depends"
control=$work/control
dpkg-deb -e "${deb[libquvira1]}" "$control"
[ "$(cat "$control/shlibs")" = "libquvira $major libquvira1 (>= $version)" ] || fail "libquvira1's shlibs"
grep -q "^libquvira.so.$major libquvira1 " "$control/symbols" || fail "libquvira1's symbols"
for p in "${packages[@]}"; do echo "$p: $(field "$p" Depends)"; done

phase "lintian"
# Tags lintian finds are printed down to the informational ones; errors and warnings that no
# override explains fail the step.
lintian --display-info --fail-on error,warning "${deb[@]}" || fail "lintian (above)"

# The package for developers, with only the library it depends on.
phase "libquvira-dev installed"
for p in "${packages[@]}"; do
    [ -z "$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)" ] ||
        fail "a $p package is installed already; remove it first"
done
packages_installed=1
dpkg_locked -i "${deb[libquvira1]}" "${deb[libquvira-dev]}" >/dev/null || fail "dpkg -i libquvira-dev"
[ ! -e /usr/bin/quvira ] || fail "/usr/bin/quvira is there without the quvira package"
# The system folders are pkg-config's own: it must name none of them.
flags=$(pkg-config --cflags --libs quvira)
[[ "$flags" =~ ^\ *-lquvira\ *$ ]] || fail "pkg-config gives '$flags' for the installed quvira.pc"
consume_tree "" "" libquvira-dev

phase "quvira installed"
dpkg_locked -i "${deb[quvira]}" >/dev/null || fail "dpkg -i quvira"
[ "$(command -v quvira)" = /usr/bin/quvira ] || fail "quvira is not /usr/bin/quvira"
said=$(quvira --version) || fail "quvira --version failed"
grep -q "$version" <<<"$said" || fail "quvira --version printed: $said"
echo "$said"
loaded=$(ldd /usr/bin/quvira)
grep -q libquvira <<<"$loaded" && fail "quvira loads the shared library: $loaded"
quvira info || fail "quvira info from the package failed"

phase "python3-quvira installed"
dpkg_locked -i "${deb[python3-quvira]}" >/dev/null || fail "dpkg -i python3-quvira"
# The system's Python finds the package and, through it, the packaged library by its soname.
said=$(cd / && env -u PYTHONPATH -u QUVIRA_LIBRARY PYTHONDONTWRITEBYTECODE=1 /usr/bin/python3 -c '
import os, sys, quvira
with quvira.open_camera(device="sim") as cam:
    path = quvira.load_library().path
    print(len(cam.pictures), quvira.__file__, os.path.samefile(path, sys.argv[1]))' \
    "/$lib/libquvira.so.$major") || fail "python3-quvira: $said"
[ "$said" = "7 /usr/lib/python3/dist-packages/quvira/__init__.py True" ] ||
    fail "python3-quvira printed: $said"
echo "python3-quvira: $said"
phase "gstreamer1.0-quvira installed"
dpkg_locked -i "${deb[gstreamer1.0-quvira]}" >/dev/null || fail "dpkg -i gstreamer1.0-quvira"
check_plugin "" package

phase "packages removed"
dpkg_locked -r "${packages[@]}" >/dev/null || fail "dpkg -r ${packages[*]}"
packages_installed=0
for p in "${packages[@]}"; do
    dpkg-query -W "$p" >/dev/null 2>&1 && fail "dpkg still knows $p after dpkg -r"
    for f in $(dpkg-deb -c "${deb[$p]}" | awk '{print $6}' | sed 's|^\.||'); do
        case $f in
        /usr/share/doc/"$p"/* | /"$lib"/cmake/quvira/*) ;; # the package's own folders go too
        */) continue ;;                                      # folders other packages share
        esac
        [ ! -e "$f" ] && [ ! -L "$f" ] || fail "$f is still there after dpkg -r"
    done
done
cache=$(ldconfig -p)
grep -q libquvira <<<"$cache" && fail "the linker cache still names libquvira"

# The page's own block: the packages made, checked with lintian, installed, used and removed as
# docs/packages.md tells a reader to.
phase "docs/packages.md"
python3 tests/docs/doc_blocks.py --source . --build build --ci-step 20-packaging --in-place \
    docs/packages.md || fail "the Debian packages' block of docs/packages.md"
phase "done"
