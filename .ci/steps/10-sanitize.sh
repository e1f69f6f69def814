#!/usr/bin/env bash
# The whole suite again under AddressSanitizer and UndefinedBehaviorSanitizer: any finding fails.
# The C example program is a CTest test, so it runs here too.
set -euo pipefail
cd "$(dirname "$0")/../.."

cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DQUVIRA_SANITIZE=ON -DQUVIRA_BENCH=OFF \
    -DQUVIRA_WERROR=ON
cmake --build build-sanitize -j"$(nproc)"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir build-sanitize --output-on-failure -j"$(bash scripts/test-jobs.sh)"
