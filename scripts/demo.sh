#!/usr/bin/env bash
# Builds the quvira library, the quvira command and the C example, then pulls every picture of
# the built-in demo camera into ./pictures. Usage: bash scripts/demo.sh
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$(nproc)" --target quvira quvira_cli quvira_example
# Stills become PNG files, the clip an AVI file plus one PNG per frame. --force replaces the
# files of an earlier demo run.
build/tools/quvira pull --device sim --out pictures --frames --force
echo "The demo camera's pictures are in $(pwd)/pictures"
