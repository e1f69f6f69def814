#!/usr/bin/env bash
# Checks a Windows build with objdump -p: quvira.dll exports exactly the twelve functions under
# their plain names, quvira-capture.dll exactly the four of a COM server, and the DLLs and the
# programs import only Windows' own DLLs (and quvira.dll): the command GDI32 too, for its preview
# window.
#   bash tests/windows/check-dll.sh ARCH
set -euo pipefail
cd "$(dirname "$0")/../.."
arch=$1
build=build-windows/$arch
objdump=$arch-w64-mingw32-objdump
status=0

expected=$(printf '%s\n' Quvira_Close Quvira_DSC_EraseAll Quvira_DSC_GetPicInfo \
    Quvira_DSC_GetPicNum Quvira_DSC_ReadImage Quvira_DualMode Quvira_GetProperty Quvira_Init \
    Quvira_MaxRes Quvira_Open Quvira_PC_ReadImage Quvira_SetProperty)
exports=$($objdump -p "$build/quvira.dll" |
    sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' | awk '/^[[:space:]]*\[ *[0-9]+\]/ {print $NF}' | sort)
if [ "$exports" != "$expected" ]; then
    echo "FAILED: quvira.dll ($arch) exports:"
    echo "$exports"
    status=1
fi

capture_exports=$($objdump -p "$build/quvira-capture.dll" |
    sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' | awk '/^[[:space:]]*\[ *[0-9]+\]/ {print $NF}' | sort)
if [ "$capture_exports" != "$(printf '%s\n' DllCanUnloadNow DllGetClassObject DllRegisterServer \
    DllUnregisterServer)" ]; then
    echo "FAILED: quvira-capture.dll ($arch) exports:"
    echo "$capture_exports"
    status=1
fi

system='^(KERNEL32|msvcrt|USER32|ADVAPI32|ole32|quvira)\.dll$'
for file in quvira.dll quvira.exe list_pictures.exe quvira-capture.dll; do
    allowed=$system
    # The command's preview window (live --show) draws the picture with GDI; its web server
    # (serve) listens through Winsock.
    [ "$file" = quvira.exe ] &&
        allowed='^(KERNEL32|msvcrt|USER32|ADVAPI32|GDI32|WS2_32|MSWSOCK|quvira)\.dll$'
    imports=$($objdump -p "$build/$file" | awk '/DLL Name:/ {print $3}')
    for dll in $imports; do
        if ! echo "$dll" | grep -Eiq "$allowed"; then
            echo "FAILED: $file ($arch) imports $dll"
            status=1
        fi
    done
    echo "$file ($arch) imports: $(echo $imports)"
done
[ "$status" -eq 0 ] && echo "quvira.dll ($arch) exports: $(echo $exports | wc -w) plain names"
exit $status
