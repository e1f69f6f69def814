#!/usr/bin/env bash
# The Windows packages (installer/make_packages.py) as their users get them, under Wine,
# headless, in a fresh temporary Wine prefix:
#   1. both MSIs' tables read back with msiinfo (product, version, codes, components, the
#      filter's registry rows, PATH, upgrade rule, shortcut);
#   2. quvira-VERSION-x64.msi installed with msiexec /i /qn: what the prefix holds then against
#      what it held before (listed in full), the files those of the portable zip, quvira.exe
#      run by its bare name through the PATH of the registry, the DirectShow filter found by
#      the system device enumerator in the 64-bit (and, where 32-bit programs run, the 32-bit)
#      view with the frames of quvira.exe live at the three sizes; the same package again
#      leaves one Programs and Features entry;
#   3. msiexec /x: the prefix as it was before;
#   4. a package of a lower version, built here, then this one over it: one entry, the same
#      installed system as in 2; the lower one again is refused; removed: the prefix as before;
#   5. where 32-bit programs run, quvira-VERSION-x86.msi installed over the x64 one (which it
#      replaces), used and removed the same way;
#   6. the filter's keys as installed are the ones regsvr32 writes for the same files.
#
#   bash tests/windows/run-installer-tests.sh PACKAGES
#
# PACKAGES is the folder make_packages.py wrote (build-windows/packages). Prints each failing
# check and exits 1 on failure.
set -euo pipefail
cd "$(dirname "$0")/../.."
packages=$(cd "$1" && pwd)
started=$SECONDS
version=$(cat build-windows/x86_64/quvira-version.txt)
msi_x64=$packages/quvira-$version-x64.msi
msi_x86=$packages/quvira-$version-x86.msi
archive=$packages/quvira-$version-windows-x64.zip
check() { python3 tests/windows/installer_check.py "$@"; }
failures=0
fail() {
    echo "FAILED: $*"
    failures=$((failures + 1))
}

# 1. The tables.
for arch in x64 x86; do
    check tables "$packages/quvira-$version-$arch.msi" "$arch" "$version" || fail "the $arch tables"
done
echo "msiinfo: both packages' tables as they should be"

export WINEDEBUG=-all WINEARCH=win64 WINELOADER=/usr/lib/wine/wine64
# No menu entries or file associations of the host's desktop (winemenubuilder), no Mono or
# Gecko set-up.
export WINEDLLOVERRIDES="winemenubuilder.exe,mscoree,mshtml=d"
unset DISPLAY WAYLAND_DISPLAY WINEPATH
export WINEPREFIX=$(mktemp -d /tmp/quvira-msi.XXXXXX)
work=$(mktemp -d /tmp/quvira-msi-work.XXXXXX)
cleanup() {
    /usr/lib/wine/wineserver -k 2> /dev/null || true
    rm -rf "$WINEPREFIX" "$work"
}
trap cleanup EXIT
wine() { /usr/lib/wine/wine64 "$@"; }
winpath() { echo "Z:$1" | tr / '\\'; }
can32=no
/usr/lib/wine/wine --version > /dev/null 2>&1 && can32=yes
wine wineboot -i > /dev/null 2>&1

# A listing of the prefix, after its Wine server has written the registry files.
snapshot() {
    /usr/lib/wine/wineserver -k 2> /dev/null || true
    /usr/lib/wine/wineserver -w
    check snapshot "$WINEPREFIX" "$work/$1.txt"
}
entries() {
    /usr/lib/wine/wineserver -k 2> /dev/null || true
    /usr/lib/wine/wineserver -w
    check entries "$WINEPREFIX" | tr '\n' ';'
}
install() {
    local rc=0
    wine msiexec "$@" /qn || rc=$?
    echo "$rc"
}

snapshot before
# Run from a folder without the program, so that only the PATH can find it.
mkdir -p "$work/run"
cd_run() { (cd "$work/run" && "$@"); }
if cd_run wine quvira.exe --version > /dev/null 2>&1; then
    fail "quvira.exe runs by its bare name before the install"
fi

# The installed system's checks (2): the files, PATH, the program, the filter's keys and its
# frames. $1 is the install folder below drive_c, $2 x64 or x86.
installed_checks() {
    local folder=$1 arch=$2 prefix_folder="$WINEPREFIX/drive_c/$1"
    local win_folder="C:\\${1//\//\\}"
    if [ "$arch" = x64 ]; then
        # The files: those of the portable zip (but its README), nothing else.
        local want got
        want=$(check zip "$archive" | grep -vx README.txt)
        got=$(cd "$prefix_folder" && find . -type f | sed 's|^\./||' | sort)
        [ "$want" = "$got" ] || fail "installed files differ from the zip's: $(diff <(echo "$want") <(echo "$got"))"
        cmp -s "$prefix_folder/quvira-capture.dll" build-windows/x86_64/quvira-capture.dll &&
            cmp -s "$prefix_folder/x86/quvira-capture.dll" build-windows/i686/quvira-capture.dll &&
            cmp -s "$prefix_folder/quvira.exe" build-windows/x86_64/quvira.exe ||
            fail "installed programs differ from the build's"
    else
        for f in quvira.exe quvira.dll quvira-capture.dll; do
            cmp -s "$prefix_folder/$f" "build-windows/i686/$f" || fail "$folder/$f is not the i686 build's"
        done
        [ ! -e "$prefix_folder/x86" ] || fail "the x86 package has an x86 folder"
    fi
    check path "$WINEPREFIX" | grep -qxF "$win_folder\\" || fail "PATH lacks $win_folder\\"
    # A new process (the Wine server ended since the install), its PATH from the registry.
    local said seen
    seen=$(cd_run wine cmd /c 'echo %PATH%' | tr -d '\r')
    echo "  a new process's PATH: $seen"
    [[ ";$seen;" == *";$win_folder\\;"* ]] || fail "a new process's PATH lacks $win_folder\\"
    said=$(cd_run wine quvira.exe info --device sim 2>&1 | tr -d '\r') ||
        fail "quvira.exe info --device sim by its bare name: $said"
    [[ "$said" == "camera: sim"* ]] || fail "quvira.exe info --device sim said: $said"
    local shortcut
    shortcut=$(find "$WINEPREFIX/drive_c" -path '*Start Menu/Programs/quvira/quvira live.lnk')
    [ -n "$shortcut" ] || fail "no Start menu shortcut"
    # A shortcut file keeps its target's path in 8-bit text, its arguments and working folder
    # in UTF-16.
    if [ -n "$shortcut" ]; then
        strings "$shortcut" | grep -qxF "$win_folder\quvira.exe" ||
            fail "the shortcut does not start $win_folder\quvira.exe"
        strings -el "$shortcut" | grep -qx "live --show" || fail "the shortcut does not run live --show"
        strings -el "$shortcut" | grep -qE '^C:\\users\\[^\\]+\\Pictures\\$' ||
            fail "the shortcut does not start in the user's Pictures folder"
    fi
    # The filter's keys: the 64-bit ones name the 64-bit DLL, the 32-bit view the 32-bit one.
    check filter "$work/$3.txt" > "$work/$3-filter.txt"
    local classes=HKLM\\Software\\Classes views
    if [ "$arch" = x64 ]; then
        grep -qxF "$classes\\CLSID\\{06B1EF81-B6B3-4D0D-8BBD-34C88F687449}\\InprocServer32 : @ = \"${win_folder//\\/\\\\}\\\\quvira-capture.dll\"" \
            "$work/$3-filter.txt" || fail "the 64-bit class key does not name $win_folder\\quvira-capture.dll"
        views=2
        grep -qxF "$classes\\Wow6432Node\\CLSID\\{06B1EF81-B6B3-4D0D-8BBD-34C88F687449}\\InprocServer32 : @ = \"${win_folder//\\/\\\\}\\\\x86\\\\quvira-capture.dll\"" \
            "$work/$3-filter.txt" || fail "the 32-bit view's class key does not name x86\\quvira-capture.dll"
    else
        views=1
        grep -qxF "$classes\\Wow6432Node\\CLSID\\{06B1EF81-B6B3-4D0D-8BBD-34C88F687449}\\InprocServer32 : @ = \"${win_folder//\\/\\\\}\\\\quvira-capture.dll\"" \
            "$work/$3-filter.txt" || fail "the 32-bit view's class key does not name $win_folder\\quvira-capture.dll"
    fi
    [ "$(grep -c ' : FilterData = hex:' "$work/$3-filter.txt")" -eq "$views" ] ||
        fail "FilterData in other than $views views"
    # The frames through the system device enumerator (capture_graph_check.exe alone in a
    # folder, so that the quvira.dll it loads is the installed one, through the PATH; the
    # 32-bit one started in the x86 folder, found there first).
    local size n frames=3 graph bits
    for bits in 64 32; do
        [ "$bits" = 64 ] && [ "$arch" = x86 ] && continue
        [ "$bits" = 32 ] && [ "$can32" = no ] && continue
        local build=build-windows/x86_64 loader=/usr/lib/wine/wine64 from=$work/run
        if [ "$bits" = 32 ]; then
            build=build-windows/i686 loader=/usr/lib/wine/wine
            from=$prefix_folder
            [ "$arch" = x64 ] && from=$prefix_folder/x86
        fi
        mkdir -p "$work/graph$bits"
        cp "$build/capture_graph_check.exe" "$work/graph$bits/"
        for size in 640x480 320x240 160x120; do
            graph=$work/frames-$arch-$bits-$size
            mkdir -p "$graph"
            (cd "$from" && QUVIRA_DEVICE=sim QUVIRA_MESSAGES=stderr "$loader" \
                "$(winpath "$work/graph$bits/capture_graph_check.exe")" frames "$size" "$frames" \
                "$(winpath "$graph")") > "$work/graph.txt" 2>&1 ||
                { fail "capture_graph_check.exe ($bits-bit) frames $size"; tr -d '\r' < "$work/graph.txt"; }
            [ -e "$work/live-$size/live-0003.bmp" ] ||
                QUVIRA_DEVICE=sim cd_run wine quvira.exe live --size "$size" --count "$frames" \
                    --format bmp --out "$(winpath "$work/live-$size")" > /dev/null ||
                fail "quvira.exe live --size $size"
            for n in $(seq -f %04g 1 "$frames"); do
                cmp -s "$graph/frame-$n.bmp" "$work/live-$size/live-$n.bmp" ||
                    fail "DirectShow ($bits-bit) $size: frame $n differs from quvira.exe live's"
            done
        done
        echo "  the $bits-bit filter: found by the system device enumerator, 3 sizes x $frames" \
             "frames as quvira.exe live's"
    done
}

# 2. Installed.
echo "== quvira-$version-x64.msi installed"
rc=$(install /i "$(winpath "$msi_x64")")
[ "$rc" = 0 ] || fail "msiexec /i: exit code $rc"
snapshot installed
echo "what the install added to the prefix (+), and what Wine changed by itself:"
check changes "$work/before.txt" "$work/installed.txt" | sed 's/^/  /'
[ "$(entries)" = "quvira $version;" ] || fail "Programs and Features: $(entries)"
grep -F 'CurrentVersion\Uninstall\{' "$work/installed.txt" |
    grep -qF ' : InstallLocation = "C:\\Program Files\\quvira\\"' ||
    fail "Programs and Features' entry names no install folder"
installed_checks "Program Files/quvira" x64 installed
rc=$(install /i "$(winpath "$msi_x64")")
echo "the same package again: exit code $rc (0: repaired; 102, 1638 in 8 bits: refused)"
[ "$rc" = 0 ] || [ "$rc" = 102 ] || fail "msiexec /i a second time: exit code $rc"
[ "$(entries)" = "quvira $version;" ] || fail "after the second install, Programs and Features: $(entries)"

# 3. Removed.
echo "== msiexec /x"
rc=$(install /x "$(winpath "$msi_x64")")
[ "$rc" = 0 ] || fail "msiexec /x: exit code $rc"
snapshot removed
echo "what is left against the prefix before the install (nothing of the package may be):"
check same "$work/before.txt" "$work/removed.txt" | sed 's/^/  /' || fail "the uninstall left the lines above"
if cd_run wine quvira.exe --version > /dev/null 2>&1; then
    fail "quvira.exe runs by its bare name after the uninstall"
fi

# 4. An upgrade from a lower version.
echo "== an upgrade from 0.9.0"
python3 installer/make_packages.py --x64 build-windows/x86_64 --x86 build-windows/i686 \
    --out "$work/old" --version 0.9.0 --only x64 --registration "$packages/filter-registration.txt" \
    > /dev/null
rc=$(install /i "$(winpath "$work/old/quvira-0.9.0-x64.msi")")
[ "$rc" = 0 ] || fail "msiexec /i 0.9.0: exit code $rc"
[ "$(entries)" = "quvira 0.9.0;" ] || fail "0.9.0 installed: Programs and Features: $(entries)"
rc=$(install /i "$(winpath "$msi_x64")")
[ "$rc" = 0 ] || fail "msiexec /i $version over 0.9.0: exit code $rc"
[ "$(entries)" = "quvira $version;" ] || fail "the upgrade: Programs and Features: $(entries)"
snapshot upgraded
# The same system as a fresh install, but for the cached package's name and its install time.
normal() { sed -E 's|(Installer[/\\]+)[0-9a-f]+\.msi|\1NAME.msi|; /InstallDate = /d' "$1" > "$1.normal"; }
normal "$work/installed.txt"
normal "$work/upgraded.txt"
check same "$work/installed.txt.normal" "$work/upgraded.txt.normal" > "$work/upgrade-diff.txt" || {
    fail "the upgraded system differs from a fresh install"
    cut -c1-200 "$work/upgrade-diff.txt" | head -20
}
rc=$(install /i "$(winpath "$work/old/quvira-0.9.0-x64.msi")")
echo "0.9.0 over $version: exit code $rc (refused; 67 is 1603 in 8 bits)"
[ "$rc" != 0 ] || fail "msiexec /i 0.9.0 over $version succeeded"
[ "$(entries)" = "quvira $version;" ] || fail "after the refused downgrade, Programs and Features: $(entries)"
check path "$WINEPREFIX" | grep -xcF 'C:\Program Files\quvira\' | grep -qx 1 ||
    fail "the upgrade's PATH names the folder other than once: $(check path "$WINEPREFIX" | tr '\n' ';')"
rc=$(install /x "$(winpath "$msi_x64")")
[ "$rc" = 0 ] || fail "msiexec /x after the upgrade: exit code $rc"
snapshot upgrade-removed
check same "$work/before.txt" "$work/upgrade-removed.txt" > "$work/left.txt" ||
    { fail "the uninstall after the upgrade left:"; cat "$work/left.txt"; }
echo "upgrade: one entry ($version), the same system as a fresh install; removed, nothing left"

# 5. The 32-bit package.
if [ "$can32" = yes ]; then
    echo "== quvira-$version-x86.msi installed (32-bit programs run here)"
    snapshot before-x86
    # Over the x64 package of the same version, which it replaces.
    rc=$(install /i "$(winpath "$msi_x64")")
    [ "$rc" = 0 ] || fail "msiexec /i x64 before x86: exit code $rc"
    rc=$(install /i "$(winpath "$msi_x86")")
    [ "$rc" = 0 ] || fail "msiexec /i x86: exit code $rc"
    snapshot installed-x86
    [ "$(entries)" = "quvira $version;" ] || fail "x86 over x64: Programs and Features: $(entries)"
    [ ! -e "$WINEPREFIX/drive_c/Program Files/quvira" ] || fail "x86 over x64 left Program Files\\quvira"
    installed_checks "Program Files (x86)/quvira" x86 installed-x86
    rc=$(install /x "$(winpath "$msi_x86")")
    [ "$rc" = 0 ] || fail "msiexec /x x86: exit code $rc"
    snapshot removed-x86
    check same "$work/before-x86.txt" "$work/removed-x86.txt" > "$work/left.txt" ||
        { fail "the x86 uninstall left:"; cat "$work/left.txt"; }
    echo "x86: installed, used and removed, nothing left"
else
    echo "SKIPPED: quvira-$version-x86.msi was not installed: the kernel runs no 32-bit x86" \
         "programs (ia32 emulation is off), and the x86 package's programs are 32-bit. Its" \
         "tables were checked above; the x64 package's 32-bit filter keys were checked in the" \
         "32-bit view."
fi

# 6. The keys the package wrote are those regsvr32 writes for the same files in the same place.
folder="$WINEPREFIX/drive_c/Program Files/quvira"
mkdir -p "$folder/x86"
cp build-windows/x86_64/quvira.dll build-windows/x86_64/quvira-capture.dll "$folder/"
cp build-windows/i686/quvira.dll build-windows/i686/quvira-capture.dll "$folder/x86/"
wine regsvr32 /s 'C:\Program Files\quvira\quvira-capture.dll' || fail "regsvr32"
if [ "$can32" = yes ]; then
    /usr/lib/wine/wine 'C:\windows\syswow64\regsvr32.exe' /s 'C:\Program Files\quvira\x86\quvira-capture.dll' ||
        fail "the 32-bit regsvr32"
fi
snapshot regsvr32
check filter "$work/regsvr32.txt" > "$work/regsvr32-filter.txt"
if [ "$can32" = yes ]; then
    diff "$work/installed-filter.txt" "$work/regsvr32-filter.txt" ||
        fail "the installed filter keys (<) differ from regsvr32's (>)"
    echo "the filter's keys in both views: the same as the 64-bit and 32-bit regsvr32 write"
else
    diff <(grep -v Wow6432Node "$work/installed-filter.txt") "$work/regsvr32-filter.txt" ||
        fail "the installed filter keys (<) differ from regsvr32's (>)"
    echo "the filter's 64-bit keys: the same as regsvr32 writes (no 32-bit regsvr32 here: no" \
         "32-bit programs run)"
fi
wine regsvr32 /u /s 'C:\Program Files\quvira\quvira-capture.dll' || true
[ "$can32" = no ] ||
    /usr/lib/wine/wine 'C:\windows\syswow64\regsvr32.exe' /u /s 'C:\Program Files\quvira\x86\quvira-capture.dll' || true
rm -rf "$folder"

if [ "$failures" -ne 0 ]; then
    echo "Windows packages under Wine: $failures failures ($((SECONDS - started)) s)"
    exit 1
fi
echo "Windows packages under Wine: all checks passed ($((SECONDS - started)) s)"
