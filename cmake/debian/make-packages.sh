#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Makes the Debian packages of a build configured with -DQUVIRA_DEBIAN=ON; the build's target deb
# runs it as
#   make-packages.sh BUILD PACKAGE=COMPONENT...
# Each package is the build's install component of that name installed under BUILD/debian/PACKAGE,
# and dpkg's own tools do the rest as debhelper would: dpkg-gensymbols writes the library's
# symbols file (and fails when the library's exports differ from libquvira1.symbols),
# dpkg-shlibdeps finds the Depends of every program and library (the command's libquvira1 through
# that symbols file, as for any package built next to its library), dpkg-gencontrol writes the
# control file from BUILD/debian/control and BUILD/debian/changelog, and dpkg-deb writes
# BUILD/PACKAGE_VERSION_ARCH.deb. A library package gets the ldconfig trigger; no package has
# maintainer scripts.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cd "$1"
shift

strip=${STRIP:-strip}
for tool in dpkg-gensymbols dpkg-shlibdeps dpkg-gencontrol dpkg-deb readelf "$strip"; do
    command -v "$tool" >/dev/null || {
        echo "make-packages: $tool is missing (apt-get install dpkg-dev binutils)" >&2
        exit 1
    }
done
export SOURCE_DATE_EPOCH
SOURCE_DATE_EPOCH=$(dpkg-parsechangelog -l debian/changelog -STimestamp)
version=$(dpkg-parsechangelog -l debian/changelog -SVersion)
rm -f debian/files debian/*.substvars

# ELF files of a package tree, one a line.
elf_files() {
    find "$1" -type f ! -path "$1/DEBIAN/*" -print0 |
        while IFS= read -r -d '' f; do
            [ "$(head -c 4 "$f" | od -An -c | tr -d ' ')" = '177ELF' ] && echo "$f"
        done
    return 0
}

# 1. Every package's files, with the permissions Debian gives them, and the library packages'
#    symbols, shlibs and trigger files.
for entry in "$@"; do
    package=${entry%%=*}
    component=${entry#*=}
    root=debian/$package
    rm -rf "$root"
    DESTDIR=$PWD/$root cmake --install . --component "$component" --prefix /usr >/dev/null
    [ -d "$root/usr" ] || {
        echo "make-packages: component $component installed nothing" >&2
        exit 1
    }
    # Stripped as dh_strip does: no debugging symbols, no compiler notes, and a shared library
    # keeps only the symbols its users need.
    mapfile -t elves < <(elf_files "$root")
    for f in "${elves[@]}"; do
        case $f in
        *.so | *.so.*) "$strip" --remove-section=.comment --remove-section=.note \
            --strip-unneeded "$f" ;;
        *) "$strip" --remove-section=.comment --remove-section=.note "$f" ;;
        esac
    done
    find "$root" -type d -exec chmod 0755 {} +
    find "$root" -type f -exec chmod 0644 {} +
    [ ! -d "$root/usr/bin" ] || find "$root/usr/bin" -type f -exec chmod 0755 {} +
    mkdir -p "$root/DEBIAN"

    libraries=$(find "$root" -type f -name 'lib*.so.*' ! -path "$root/DEBIAN/*")
    [ -n "$libraries" ] || continue
    shlibs=""
    for library in $libraries; do
        soname=$(readelf -d "$library" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
        [[ "$soname" =~ ^(.+)\.so\.([0-9]+)$ ]] || {
            echo "make-packages: $library has the soname '$soname'" >&2
            exit 1
        }
        shlibs+="${BASH_REMATCH[1]} ${BASH_REMATCH[2]} $package (>= $version)"$'\n'
    done
    printf '%s' "$shlibs" >"$root/DEBIAN/shlibs"
    # -c4: any export added to or missing from the library against the symbols file fails.
    dpkg-gensymbols -c4 -p"$package" -P"$root" -I"debian/$package.symbols" \
        -O"$root/DEBIAN/symbols"
    cp "$here/triggers" "$root/DEBIAN/triggers"
    chmod 0644 "$root/DEBIAN/"*
done

# 2. Depends, control file, checksums and the package.
for entry in "$@"; do
    package=${entry%%=*}
    root=debian/$package
    mapfile -t elves < <(elf_files "$root")
    if ((${#elves[@]})); then
        dpkg-shlibdeps -T"debian/$package.substvars" "${elves[@]}"
    fi
    dpkg-gencontrol -p"$package" -P"$root" -T"debian/$package.substvars"
    (cd "$root" && find . -type f ! -path './DEBIAN/*' -printf '%P\0' | LC_ALL=C sort -z |
        xargs -0r md5sum) >"$root/DEBIAN/md5sums"
    chmod 0644 "$root/DEBIAN/control" "$root/DEBIAN/md5sums"
    # A package of Architecture: all (the Python package) is named so.
    deb=${package}_${version}_$(sed -n 's/^Architecture: //p' "$root/DEBIAN/control").deb
    rm -f "$deb"
    dpkg-deb --root-owner-group --build "$root" "$deb" >/dev/null
    echo "made $PWD/$deb"
done
