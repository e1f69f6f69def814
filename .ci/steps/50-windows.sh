#!/usr/bin/env bash
# The Windows build: both DLLs cross-built with mingw-w64 and checked with objdump (exactly the
# twelve plain exports, only Windows' own DLLs imported; the DirectShow filter's four); the x86_64
# tests, pictures, services and DirectShow capture filter under Wine; the i686 pictures and
# services under Wine's 32-bit part where the machine runs 32-bit programs (a kernel without ia32
# emulation runs none: then the i686 pictures are checked through qemu-i386, and where that
# cannot run either the i686 run says SKIPPED and why). Then the packages made from the same two
# builds (the MSIs and the zip) installed, used, upgraded and removed under Wine; the x86 MSI
# only where 32-bit programs run.
# Headless, in a temporary Wine prefix.
set -euo pipefail
cd "$(dirname "$0")/../.."
start=$SECONDS

bash scripts/build-windows.sh x86_64
# The i686 test programs are not built: the same sources run as x86_64 above, and the i686
# checks below are the pictures and services of the DLL and the programs.
# --package: the MSIs and the zip from both builds, in build-windows/packages.
bash scripts/build-windows.sh --no-tests --package i686
echo "== Windows builds and packages: $((SECONDS - start)) s"
bash tests/windows/check-dll.sh x86_64
bash tests/windows/check-dll.sh i686

# The Linux programs whose pictures the Windows ones must match (built by the test run).
if [ ! -x build/tools/quvira ] || [ ! -x build/tools/list_pictures ]; then
    cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUVIRA_WERROR=ON > /dev/null
    cmake --build build -j2 --target quvira_cli quvira_example
fi
bash tests/windows/run-wine-tests.sh x86_64 build
if /usr/lib/wine/wine --version > /dev/null 2>&1; then
    bash tests/windows/run-wine-tests.sh i686 build --no-gtest
else
    # No 32-bit programs here: Wine's 32-bit loader runs through qemu-i386, many times slower,
    # so only the pictures are checked (the demo camera's checksums and pull's BMP files); the
    # same sources passed every other check as x86_64 above.
    QUVIRA_WINE32=qemu bash scripts/build-windows.sh --no-tests i686 > /dev/null
    QUVIRA_WINE32=qemu bash tests/windows/run-wine-tests.sh i686 build --no-gtest --pictures
fi
installer_start=$SECONDS
bash tests/windows/run-installer-tests.sh build-windows/packages
echo "== Windows packages' tests: $((SECONDS - installer_start)) s"
# The Windows lines of docs/windows.md and docs/directshow.md, as a reader runs them against
# this build.
python3 tests/docs/doc_blocks.py --source . --build build --ci-step 50-windows --in-place \
    docs/windows.md docs/directshow.md
echo "== Windows step: $((SECONDS - start)) s"
