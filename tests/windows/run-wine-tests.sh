#!/usr/bin/env bash
# Runs the Windows build of one architecture under Wine, headless, in a temporary Wine prefix:
#   1. the cross-built GoogleTest programs (the camera-state ones one test per process);
#   2. list_pictures.exe on the demo camera against the Linux build's checksums;
#   3. quvira.exe pull of a camera memory folder, named with a drive letter and backslashes,
#      against the Linux build's BMP files, byte for byte;
#   4. the camera path without a driver: one message, exit 1, after the three attempts;
#   5. a .reg file imported with regedit and read through the system registry gives the same
#      pictures as the same file through QUVIRA_REGISTRY, and differs from no tuning;
#   6. the DirectShow capture filter: registered with regsvr32 in the video input device
#      category, found and run by capture_graph_check.exe at each live size (its first frames
#      byte for byte those of quvira.exe live; pause, stop and run again; a second graph
#      refused), the camera lost while running, the speed figure, and unregistered with no key
#      left;
#   7. quvira.exe live --show: one line and exit 1 without a display; on Xvfb (where installed)
#      its window shows a picture of quvira live's 1:1, Space saves it, Escape ends.
#
#   bash tests/windows/run-wine-tests.sh ARCH LINUX_BUILD [--no-gtest] [--pictures] [--directshow]
#
# --pictures runs only the picture checks 2 and 3 (checksums and BMP files); --directshow only
# check 6.
#
# ARCH is x86_64 or i686 (built by scripts/build-windows.sh), LINUX_BUILD a Linux build folder
# with tools/quvira and tools/list_pictures. Prints each failing check and exits 1 on failure.
# Where the kernel runs no 32-bit programs, i686 is skipped, saying why, unless QUVIRA_WINE32=qemu
# (then Wine's 32-bit loader runs through qemu-i386-static, slowly).
set -euo pipefail
script=$(readlink -f "$0")
cd "$(dirname "$0")/../.."
arch=$1
linux=$(cd "$2" && pwd)
gtest=yes
pictures_only=no
directshow_only=no
for option in "${@:3}"; do
    case "$option" in
    --no-gtest) gtest=no ;;
    --pictures) pictures_only=yes ;;
    --directshow) directshow_only=yes gtest=no ;;
    *) echo "unknown option $option" >&2; exit 2 ;;
    esac
done
build=$(pwd)/build-windows/$arch

case "$arch" in
x86_64) loader=/usr/lib/wine/wine64 ;;
i686) loader=/usr/lib/wine/wine ;;
*) echo "unknown architecture $arch" >&2; exit 2 ;;
esac
if [ "$arch" = i686 ] && [ "${QUVIRA_WINE32:-}" = qemu ] &&
    ! "$loader" --version > /dev/null 2>&1; then
    # A kernel without ia32 emulation runs no 32-bit x86 program, Wine's 32-bit loader
    # included. qemu-i386-static (qemu-user-static) runs it instead, through a binfmt_misc entry
    # in a mount of a user namespace of this script's own, so that nothing else on the machine
    # runs through qemu. Slow: the prefix's 32-bit part takes minutes to set up.
    # Where no such namespace can be made, or binfmt_misc cannot be mounted in it, the loader
    # still cannot start and the run says SKIPPED below.
    if [ -z "${QUVIRA_WINE32_NAMESPACE:-}" ] &&
        unshare --user --map-root-user --mount true 2> /dev/null; then
        exec env QUVIRA_WINE32_NAMESPACE=1 unshare --user --map-root-user --mount \
            bash "$script" "$@"
    fi
    if [ -n "${QUVIRA_WINE32_NAMESPACE:-}" ] && [ -x /usr/bin/qemu-i386-static ] &&
        mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc 2> /dev/null; then
        printf '%s' ':qemu-i386:M::\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00:\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:/usr/bin/qemu-i386-static:F' \
            > /proc/sys/fs/binfmt_misc/register || true
        # The guest's whole 4 GiB reserved up front: without it, on some kernels (6.18 here),
        # Wine cannot map its shared user data at 0x7ffe0000 and every 32-bit program stops at
        # start ("failed to map the shared user data: c0000018").
        export QEMU_RESERVED_VA=0xffff0000
        echo "i686: Wine's 32-bit loader runs through qemu-i386-static"
    fi
fi
if ! why=$("$loader" --version 2>&1); then
    echo "SKIPPED: nothing of $arch was run under Wine: $loader cannot start here ($why)."
    if [ "$arch" = i686 ]; then
        echo "SKIPPED: the kernel runs no 32-bit x86 programs (ia32 emulation is off), and Wine's" \
             "32-bit loader is one. QUVIRA_WINE32=qemu runs it through qemu-i386-static" \
             "(qemu-user-static) instead, in a namespace of its own: every check passed so on a" \
             "2-core machine, but took 35 minutes. The i686 DLL's exports, imports and plain" \
             "names were checked with objdump."
        [ "${QUVIRA_WINE32:-}" != qemu ] ||
            echo "SKIPPED: qemu-i386-static could not be set up here either (it needs" \
                 "qemu-user-static, a user namespace and binfmt_misc mounted in it)."
    fi
    exit 0
fi

export WINEDEBUG=-all WINEARCH=win64 WINELOADER=/usr/lib/wine/wine64
# The simulated camera unpaced: the checks compare pictures and time the filter, which paces
# itself; the demo camera's own pace of 30 a second would only slow them.
export QUVIRA_SIM_FPS=0
unset DISPLAY WAYLAND_DISPLAY
export WINEPREFIX=$(mktemp -d /tmp/quvira-wine.XXXXXX)
work=$(mktemp -d /tmp/quvira-wine-work.XXXXXX)
cleanup() {
    WINEPREFIX=$WINEPREFIX /usr/lib/wine/wineserver -k 2> /dev/null || true
    rm -rf "$WINEPREFIX" "$work"
}
trap cleanup EXIT
wine() { "$loader" "$@"; }
/usr/lib/wine/wine64 wineboot -i > /dev/null 2>&1
# Under qemu-i386 Wine's client connection does not survive the pull's worker threads ("wine
# client error: write: Bad file descriptor"), so there the pulls run on one thread.
threads=()
[ "${QUVIRA_WINE32:-}" != qemu ] || threads=(--threads 1)

# Windows paths of Linux folders, through Wine's drive Z:.
winpath() { echo "Z:$1" | tr / '\\'; }

failures=0
fail() {
    echo "FAILED: $*"
    failures=$((failures + 1))
}

# Programs whose tests share one process-wide state (the camera, the default registry or
# camera chosen from the environment, Wine's message-box fallback, which after the timer and
# registry tests waits 10 s for a desktop) run one test per process, as ctest runs them.
per_test=" camera_lifecycle_test camera_mode_test concurrency_test disconnected_test \
dsc_camera_folder_test dsc_picture_info_test dsc_read_clip_test dsc_read_still_test end_to_end_test properties_test \
tuning_test watchdog_test win32_camera_test memory_registry_test camera_folder_test \
win32_backends_test "

# Runs one test program, writing its GoogleTest lines to $work/gtest/NAME.log.
run_program() {
    local exe=$1 name
    name=$(basename "$exe" .exe)
    local log=$work/gtest/$name.log started=$SECONDS
    : > "$log"
    if [[ "$per_test" == *" $name "* ]]; then
        # --gtest_list_tests: "Suite." lines, then "  Test" lines.
        local t
        for t in $(cd "$build" && wine "$exe" --gtest_list_tests | tr -d '\r' |
            awk '/^[^ ]/ {suite=$1} /^  / {print suite $1}'); do
            if ! (cd "$build" && wine "$exe" --gtest_filter="$t" 2>&1) | tr -d '\r' >> "$log"; then
                # A crash prints no result line of its own.
                grep -qF "[  FAILED  ] $t (" "$log" ||
                    echo "[  FAILED  ] $t (the program failed)" >> "$log"
            fi
        done
    else
        if ! (cd "$build" && wine "$exe" 2>&1) | tr -d '\r' >> "$log"; then
            grep -qE "^\[  FAILED  \] [^ ]+ \(" "$log" ||
                echo "[  FAILED  ] $name (the program failed)" >> "$log"
        fi
        run_again_alone "$exe" "$log"
    fi
    echo "$((SECONDS - started)) $name" > "$work/gtest/$name.time"
}

# Each failed test of a program run whole is run once more, alone. Under Wine, with several
# programs at once, a child of a test has been seen to end with 0xC0000005 and Wine's client to
# lose its server ("wine client error: recvmsg"), neither reproduced in hundreds of runs alone.
# A test that passes alone counts as passed, and its first run is printed whole at the end
# ("failed once"); one that fails again stays failed.
run_again_alone() {
    local exe=$1 log=$2 t again
    local failed
    failed=$(grep -oE "^\[  FAILED  \] [^ ]+\.[^ ]+ \(" "$log" |
        sed -E 's/^\[  FAILED  \] ([^ ]+) \(/\1/' | sort -u || true)
    for t in $failed; do
        again=$( (cd "$build" && wine "$exe" --gtest_filter="$t" 2>&1) | tr -d '\r' || true)
        grep -qE "^\[       OK \] $t \(" <<< "$again" || continue
        {
            echo "== $(basename "$exe" .exe): $t failed once and passed when run alone;" \
                 "its first run:"
            awk -v t="$t" '$0 ~ /^\[ RUN      \]/ { keep = ($4 == t); text = "" }
                 keep { text = text $0 "\n" }
                 keep && /^\[  FAILED  \]/ { printf "%s", text; keep = 0 }' "$log" | head -300
        } >> "$work/failed-once.log" || true
        grep -vF "[  FAILED  ] $t (" "$log" > "$log.again" || true
        grep -E "^\[       OK \] $t \(" <<< "$again" >> "$log.again" || true
        mv "$log.again" "$log"
    done
}

# 6. The DirectShow capture filter, as applications find and use it.
directshow_checks() {
    local started=$SECONDS
    local clsid='{06B1EF81-B6B3-4D0D-8BBD-34C88F687449}'
    local instance="HKCR\\CLSID\\{860BB310-5D01-11D0-BD3B-00A0C911CE86}\\Instance\\$clsid"
    local dll
    dll=$(winpath "$build/quvira-capture.dll")
    wine regsvr32 /s "$dll" || fail "regsvr32 quvira-capture.dll"
    [[ "$(wine reg query "$instance" /v FriendlyName 2> /dev/null | tr -d '\r')" == *"quvira camera"* ]] ||
        fail "regsvr32 put no \"quvira camera\" in the video input device category"
    local size frames=3 n
    for size in 640x480 320x240 160x120; do
        mkdir -p "$work/graph-$size"
        (cd "$build" && QUVIRA_DEVICE=sim QUVIRA_MESSAGES=stderr wine capture_graph_check.exe \
            frames "$size" "$frames" "$(winpath "$work/graph-$size")") | tr -d '\r' |
            sed "s/^/  $size: /" || fail "capture_graph_check.exe frames $size"
        (cd "$build" && QUVIRA_DEVICE=sim wine quvira.exe live --size "$size" --count "$frames" \
            --format bmp --out "$(winpath "$work/live-$size")" > /dev/null) ||
            fail "quvira.exe live --size $size"
        for n in $(seq -f %04g 1 "$frames"); do
            cmp -s "$work/graph-$size/frame-$n.bmp" "$work/live-$size/live-$n.bmp" ||
                fail "DirectShow $size: frame $n differs from quvira.exe live's"
        done
    done
    (cd "$build" && QUVIRA_DEVICE=sim QUVIRA_MESSAGES=stderr wine capture_graph_check.exe lost) |
        tr -d '\r' | sed 's/^/  /' || fail "capture_graph_check.exe lost"
    (cd "$build" && QUVIRA_DEVICE=sim QUVIRA_MESSAGES=stderr wine capture_graph_check.exe speed 100 5) |
        tr -d '\r' | sed 's/^/  /' || fail "capture_graph_check.exe speed"
    wine regsvr32 /u /s "$dll" || fail "regsvr32 /u quvira-capture.dll"
    ! wine reg query "$instance" > /dev/null 2>&1 ||
        fail "unregistering left the video input device category's key"
    ! wine reg query "HKCR\\CLSID\\$clsid" > /dev/null 2>&1 ||
        fail "unregistering left the filter's class key"
    echo "DirectShow ($arch): registered, 3 sizes x $frames frames compared, unregistered;" \
         "$((SECONDS - started)) s"
}

if [ "$directshow_only" = yes ]; then
    directshow_checks
    [ "$failures" -eq 0 ] || { echo "Windows $arch under Wine: $failures failures"; exit 1; }
    echo "Windows $arch under Wine: the DirectShow checks passed"
    exit 0
fi

if [ "$gtest" = yes ]; then
    mkdir -p "$work/gtest"
    programs=0
    # Three programs at a time on two cores: much of a Wine test's time is waiting (process
    # start, the library's waits for the camera).
    gtest_start=$SECONDS
    for exe in "$build"/*_test.exe; do
        programs=$((programs + 1))
        while [ "$(jobs -rp | wc -l)" -ge 3 ]; do wait -n || true; done
        run_program "$exe" &
    done
    wait
    # Every test prints one result line: OK, FAILED or SKIPPED, with its time.
    count() { cat "$work"/gtest/*.log | grep -cE "^\[ +$1 +\] [^ ]+\.[^ ]+ \(" || true; }
    passed=$(count OK)
    skipped=$(count SKIPPED)
    failed=$(cat "$work"/gtest/*.log | { grep -oE "^\[  FAILED  \] [^ ]+ \(" || true; } |
        sort -u | wc -l)
    for log in "$work"/gtest/*.log; do
        if grep -qE "^\[  FAILED  \] [^ ]+ \(" "$log"; then
            fail "$(basename "$log" .log)"
            # Each failed test whole, from its RUN line to its result: what a failing child
            # program printed (a crash report among it) stays in the log after $work goes.
            awk '/^\[ RUN      \]/ { text = ""; keep = 1 }
                 keep { text = text $0 "\n" }
                 /^\[  FAILED  \] [^ ]+ \(/ { if (keep) printf "%s", text; keep = 0 }
                 /^\[       OK \]|^\[  SKIPPED \]/ { keep = 0 }' "$log" | head -300 || true
        fi
    done
    echo "GoogleTest under Wine ($arch): $programs programs; $passed passed, $failed failed," \
         "$skipped skipped; $((SECONDS - gtest_start)) s"
    grep -hE "^\[  SKIPPED \] [^ ]+ \(" "$work"/gtest/*.log | sed 's/ ([0-9]* ms)//' | sort -u |
        sed 's/^/  /'
    echo "slowest programs (s): $(cat "$work"/gtest/*.time | sort -rn | head -6 | tr '\n' ' ')"
    [ ! -s "$work/failed-once.log" ] || cat "$work/failed-once.log"
fi

# 2. Checksums of the demo camera.
QUVIRA_DEVICE=sim "$linux/tools/list_pictures" > "$work/linux.txt"
if ! (cd "$build" && QUVIRA_DEVICE=sim wine list_pictures.exe) | tr -d '\r' > "$work/win.txt"; then
    fail "list_pictures.exe on the demo camera"
fi
diff "$work/linux.txt" "$work/win.txt" > /dev/null || {
    fail "list_pictures.exe checksums differ from the Linux build's"
    diff "$work/linux.txt" "$work/win.txt" | head -20
}
echo "list_pictures.exe ($arch): $(grep -c checksum "$work/win.txt") checksums compared"

# 3. pull of a camera memory folder, BMP files byte for byte.
(cd "$work" && "$linux/tools/quvira" pull --device sim --out demo --format bmp > /dev/null)
(cd "$work" && "$linux/tools/quvira" store demo/pic-0001.bmp demo/pic-0003.bmp --size 320x240 \
    --to card > /dev/null)
(cd "$work" && "$linux/tools/quvira" store demo/pic-0005.bmp --size 160x120 --raw --to card \
    > /dev/null)
(cd "$work" && "$linux/tools/quvira" pull --device "sim:card" --out linux-pull --format bmp \
    > /dev/null)
(cd "$build" && wine quvira.exe pull "${threads[@]}" --device "sim:$(winpath "$work/card")" \
    --out "$(winpath "$work/win-pull")" --format bmp > /dev/null) || fail "quvira.exe pull"
compared=0
for f in "$work"/linux-pull/*.bmp; do
    compared=$((compared + 1))
    cmp -s "$f" "$work/win-pull/$(basename "$f")" || fail "pull: $(basename "$f") differs"
done
[ "$compared" -gt 0 ] || fail "pull: the Linux build wrote no BMP"
[ "$(ls "$work/win-pull" | wc -l)" -eq "$compared" ] || fail "pull: file counts differ"
echo "quvira.exe pull ($arch): $compared BMP files compared"

if [ "$pictures_only" = yes ]; then
    [ "$failures" -eq 0 ] || { echo "Windows $arch under Wine: $failures failures"; exit 1; }
    echo "Windows $arch under Wine: the picture checks passed"
    exit 0
fi

# PNG files: the Windows build's own PNG writer and reader against libpng's, through the camera
# pictures that store makes from them (the same pixels make the same files).
(cd "$build" && wine quvira.exe pull "${threads[@]}" --device "sim:$(winpath "$work/card")" \
    --out "$(winpath "$work/win-png")" --format png > /dev/null) || fail "quvira.exe pull --format png"
(cd "$work" && "$linux/tools/quvira" pull --device "sim:card" --out linux-png --format png \
    > /dev/null)
(cd "$work" && "$linux/tools/quvira" store linux-pull/pic-0001.bmp --size 320x240 --to from-bmp \
    > /dev/null)
(cd "$work" && "$linux/tools/quvira" store win-png/pic-0001.png --size 320x240 --to from-win-png \
    > /dev/null) || fail "libpng cannot read the PNG of quvira.exe"
(cd "$build" && wine quvira.exe store "$(winpath "$work/linux-png/pic-0001.png")" --size 320x240 \
    --to "$(winpath "$work/win-from-png")" > /dev/null) || fail "quvira.exe store of a libpng PNG"
diff -r "$work/from-bmp" "$work/from-win-png" > /dev/null ||
    fail "the PNG of quvira.exe holds other pixels than the BMP"
diff -r "$work/from-bmp" "$work/win-from-png" > /dev/null ||
    fail "quvira.exe read other pixels from libpng's PNG"
echo "PNG files ($arch): written and read the same as libpng's"

# JPEG files: the Windows build's own baseline encoder, read by ffmpeg (libjpeg-turbo's decoder
# is not involved) at the size and close to the pixels of the Linux build's BMP files; the clip
# as a Motion-JPEG AVI file with all its frames.
(cd "$build" && wine quvira.exe pull "${threads[@]}" --out "$(winpath "$work/win-jpeg")" --format jpeg \
    > /dev/null) || fail "quvira.exe pull --format jpeg"
jpegs=0
for f in "$work"/demo/pic-000[1-6].bmp; do
    jpeg="$work/win-jpeg/$(basename "$f" .bmp).jpg"
    psnr=$(ffmpeg -v info -i "$f" -i "$jpeg" -lavfi "[0:v]format=rgb24[a];[1:v]format=rgb24[b];[a][b]psnr" \
        -f null - 2>&1 | sed -n 's/.*PSNR.* average:\([0-9.]*\).*/\1/p' | tail -1)
    awk -v p="${psnr:-0}" 'BEGIN { exit !(p >= 30) }' ||
        fail "JPEG: $(basename "$jpeg") decodes at ${psnr:-nothing} dB from the picture"
    jpegs=$((jpegs + 1))
done
frames=$(ffprobe -v error -count_frames -show_entries stream=codec_name,nb_read_frames \
    -of csv=p=0 "$work/win-jpeg/pic-0007.avi" 2>&1)
[ "$frames" = "mjpeg,6" ] || fail "JPEG: the Motion-JPEG clip reads as '$frames'"
echo "JPEG files ($arch): $jpegs stills within 30 dB of the pictures, the clip's 6 frames read"

# 4. No driver: three attempts, one message, a clean failure.
start=$SECONDS
if (cd "$build" && QUVIRA_MESSAGES=stderr wine list_pictures.exe) > "$work/out.txt" \
    2> "$work/err.txt"; then
    fail "list_pictures.exe without a driver succeeded"
fi
took=$((SECONDS - start))
messages=$(tr -d '\r' < "$work/err.txt" | grep -c "Failed to open camera !" || true)
[ "$messages" -eq 1 ] || { fail "no driver: $messages messages"; cat "$work/err.txt"; }
[ "$took" -ge 4 ] || fail "no driver: gave up after $took s, before the three attempts"
echo "no driver ($arch): $messages message after $took s"

# 5. Tuning through the system registry (regedit) and through QUVIRA_REGISTRY.
cat > "$work/tuning.reg" <<'REG'
REGEDIT4

[HKEY_LOCAL_MACHINE\SOFTWARE\VORNA\KIRNOVA\TAVREL9\COLOR]
"C015"=dword:000005dc
"C016"=dword:0000000a
"C022"=dword:000002bc
REG
(cd "$build" && QUVIRA_DEVICE=sim QUVIRA_REGISTRY="$(winpath "$work/tuning.reg")" \
    wine list_pictures.exe) | tr -d '\r' > "$work/file.txt"
wine regedit /S "$(winpath "$work/tuning.reg")"
(cd "$build" && QUVIRA_DEVICE=sim wine list_pictures.exe) | tr -d '\r' > "$work/system.txt"
diff "$work/file.txt" "$work/system.txt" > /dev/null ||
    fail "tuning through regedit differs from QUVIRA_REGISTRY"
if diff "$work/win.txt" "$work/system.txt" > /dev/null; then
    fail "the tuning changed no picture"
fi
twain=$(wine reg query 'HKLM\SOFTWARE\VORNA\KIRNOVA\TAVREL9' /v TWAIN_Open_Status | tr -d '\r')
[[ "$twain" == *0x3a* ]] || fail "TWAIN_Open_Status not in the system registry: $twain"
echo "registry ($arch): regedit and QUVIRA_REGISTRY give the same pictures"

# Whether the preview window's pixels (an xwd capture in WORK/window.xwd: 32-bit, least
# significant byte first) are those of one of the bottom-up BMP frames in WORK/frames.
window_shows_a_frame() {
    python3 - "$1" <<'PY'
import glob, struct, sys
work = sys.argv[1]
data = open(f"{work}/window.xwd", "rb").read()
f = struct.unpack(">25I", data[:100])
width, height, line, start = f[4], f[5], f[12], f[0] + f[19] * 12
shot = b"".join(data[start + y * line + x * 4:start + y * line + x * 4 + 3]
                for y in range(height) for x in range(width))
for name in glob.glob(f"{work}/frames/*.bmp"):
    bmp = open(name, "rb").read()
    at = struct.unpack("<I", bmp[10:14])[0]
    rows = [bmp[at + r * 480:at + (r + 1) * 480] for r in range(120)]
    if (width, height) == (160, 120) and b"".join(reversed(rows)) == shot:
        sys.exit(0)
sys.exit(1)
PY
}

# 7. The preview window (live --show): without a display one line and exit 1; on a virtual X
#    display (Xvfb, where installed) a window whose picture is one of quvira live's, 1:1, whose
#    Space saves and whose Escape ends the command.
if (cd "$work" && wine "$build/quvira.exe" live --show --out shown) > "$work/out.txt" \
    2> "$work/err.txt"; then
    fail "live --show without a display succeeded"
fi
said=$(tr -d '\r' < "$work/err.txt" | grep -v '^wine:')
[[ "$said" == "quvira live: no display to show the preview window on"* && "$said" != *$'\n'* ]] ||
    fail "live --show without a display said: $said"
if command -v Xvfb > /dev/null && command -v xdotool > /dev/null && command -v xwd > /dev/null; then
    "$linux/tools/quvira" live --size 160x120 --count 32 --format bmp --out "$work/frames" \
        > /dev/null
    Xvfb -displayfd 3 -screen 0 640x480x24 -nolisten tcp 3> "$work/display" 2> /dev/null &
    xvfb=$!
    for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
    export DISPLAY=:$(cat "$work/display")
    (cd "$work" && wine "$build/quvira.exe" live --show --size 160x120 --out shown) \
        > "$work/out.txt" 2> /dev/null &
    shown=$!
    window=$(timeout 60 xdotool search --sync --onlyvisible --name '^quvira live' | head -1) ||
        true
    if [ -n "$window" ]; then
        # The window opens before the camera's two-second start, so its first picture comes some
        # time after it shows: look until it shows one of the frames, for 20 s at the most.
        matched=no
        for _ in $(seq 40); do
            sleep 0.5
            xwd -silent -id "$window" > "$work/window.xwd" || { fail "xwd of the preview window"; break; }
            if window_shows_a_frame "$work"; then
                matched=yes
                break
            fi
        done
        [ "$matched" = yes ] || fail "live --show: the window shows no picture of quvira live"
        xdotool windowfocus --sync "$window" key space || fail "xdotool: Space"
        for _ in $(seq 100); do [ -e "$work/shown/live-0001.png" ] && break; sleep 0.1; done
        xdotool windowfocus --sync "$window" key Escape || fail "xdotool: Escape"
        wait "$shown" || fail "live --show on Xvfb ended with $?"
    else
        fail "live --show opened no window on Xvfb"
        kill "$shown" || true
    fi
    kill "$xvfb"
    unset DISPLAY
    [ -e "$work/shown/live-0001.png" ] || fail "live --show: Space saved nothing"
    grep -q "^showed .* live pictures of 160x120; kept 1 live picture" <(tr -d '\r' < "$work/out.txt") ||
        fail "live --show: its last line: $(cat "$work/out.txt")"
    echo "preview window ($arch): one line without a display; on Xvfb the picture 1:1, Space saved, Escape ended"
else
    echo "preview window ($arch): one line without a display (no Xvfb, xdotool and xwd for the window)"
fi

directshow_checks

if [ "$failures" -ne 0 ]; then
    echo "Windows $arch under Wine: $failures failures"
    exit 1
fi
echo "Windows $arch under Wine: all checks passed"
