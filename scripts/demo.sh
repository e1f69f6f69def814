#!/usr/bin/env bash
# Builds quvira and pulls every picture of the built-in demo camera into ./pictures.
# Usage: bash scripts/demo.sh
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$(nproc)" --target quvira_cli
build/tools/quvira pull --device sim --out pictures --force
echo "The demo camera's pictures are in $(pwd)/pictures"
