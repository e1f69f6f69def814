#!/usr/bin/env bash
# quvira.exe serve, the Windows build of the same server, under Wine, answering Linux's curl over
# loopback: the page, a snapshot, a stored picture (the same bytes as quvira.exe pull writes)
# and a refusal (a foreign Host); then Ctrl+C ends it. Runs after 50-windows.sh, which builds
# build-windows/x86_64. Headless, in a temporary Wine prefix.
set -euo pipefail
cd "$(dirname "$0")/../.."
start=$SECONDS
build=$PWD/build-windows/x86_64
[ -x "$build/quvira.exe" ] || bash scripts/build-windows.sh --no-tests x86_64
command -v curl > /dev/null || DEBIAN_FRONTEND=noninteractive apt-get install -y -q curl

export WINEDEBUG=-all WINEARCH=win64 WINELOADER=/usr/lib/wine/wine64
unset DISPLAY WAYLAND_DISPLAY
export WINEPREFIX=$(mktemp -d /tmp/quvira-wine-serve.XXXXXX)
work=$(mktemp -d /tmp/quvira-serve-wine.XXXXXX)
server=
cleanup() {
    [ -z "$server" ] || kill "$server" 2> /dev/null || true
    /usr/lib/wine/wineserver -k 2> /dev/null || true
    rm -rf "$WINEPREFIX" "$work"
}
trap cleanup EXIT
wine() { /usr/lib/wine/wine64 "$@"; }
wine wineboot -i > /dev/null 2>&1
cd "$work"

failures=0
check() { # check WHAT COMMAND...: runs the command, says OK or FAILED
    local what=$1
    shift
    if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; failures=$((failures + 1)); fi
}

wine "$build/quvira.exe" pull --device sim --only 1 --out pulled --quiet
# Started from this script, the server would inherit SIGINT ignored: it is restored, so that
# Ctrl+C (SIGINT, which Wine hands the program as a console Ctrl+C) reaches it.
(trap - INT; exec /usr/lib/wine/wine64 "$build/quvira.exe" serve --listen 127.0.0.1:0 \
    --device sim --quiet > url.txt 2> serve.log) &
server=$!
for _ in $(seq 1 300); do
    grep -q http url.txt 2> /dev/null && break
    kill -0 "$server" 2> /dev/null || break
    sleep 0.2
done
url=$(tr -d '\r' < url.txt | head -n 1)
echo "quvira.exe serve under Wine: $url (after $((SECONDS - start)) s)"
[ -n "$url" ] || { cat serve.log; echo "FAILED: quvira.exe serve did not start"; exit 1; }

check "the page" bash -c "curl -sf '$url' | grep -q 'quvira camera'"
check "a snapshot, 640x480 JPEG" bash -c "curl -sf -o snapshot.jpg '${url}snapshot.jpg' &&
    [ \"\$(ffprobe -v error -show_entries stream=codec_name,width,height -of csv=p=0 \
        snapshot.jpg)\" = mjpeg,640,480 ]"
check "picture 1, the bytes quvira.exe pull wrote" bash -c \
    "curl -sf -o pic-0001.png '${url}pictures/1.png' && cmp pic-0001.png pulled/pic-0001.png"
check "a foreign Host refused" bash -c \
    "[ \"\$(curl -s -o /dev/null -w '%{http_code}' -H 'Host: rebind.example' '${url}api/state')\" = 403 ]"

kill -INT "$server"
for _ in $(seq 1 100); do kill -0 "$server" 2> /dev/null || break; sleep 0.1; done
if kill -0 "$server" 2> /dev/null; then
    echo "FAILED: Ctrl+C did not end quvira.exe serve"
    failures=$((failures + 1))
else
    wait "$server" && code=0 || code=$?
    server=
    check "Ctrl+C ends it, exit code 0 ($code)" [ "$code" = 0 ]
    check "and it says so" grep -q "stopped by" serve.log
fi
echo "== Windows serve step: $((SECONDS - start)) s, $failures failed"
[ "$failures" = 0 ]
