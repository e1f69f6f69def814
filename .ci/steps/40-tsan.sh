#!/usr/bin/env bash
# Builds the thread-related tests with ThreadSanitizer and runs each test case in a process of its
# own, several times over: the concurrent exports with an unplug, the watchdog and its ticks, the
# timer threads of the portable services, installing the default services, and the command's
# worker threads that encode pictures, a pipeline of the GStreamer plugin's live source that
# plays, pauses and stops while its properties change, and one of its clip source that starts and
# stops while its caps are asked. Any report fails the step and is printed.
# Usage: bash .ci/steps/40-tsan.sh [REPETITIONS]
set -euo pipefail
cd "$(dirname "$0")/../.."
repetitions=${1:-5}

build=build-tsan
tests=(concurrency_test watchdog_test portable_services_test default_services_test ordered_workers_test)
tests+=(server_clients_test) # quvira serve under twenty concurrent clients and a lost camera
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUVIRA_TSAN=ON -DQUVIRA_BENCH=OFF \
    -DQUVIRA_WERROR=ON
# The GStreamer plugin's pipeline that plays, pauses and stops, where the plugin is built.
if grep -q "^QUVIRA_GSTREAMER:BOOL=ON" "$build/CMakeCache.txt" 2>/dev/null; then
    tests+=(gst_threads_test)
fi
cmake --build "$build" -j"$(nproc)" --target "${tests[@]}"

# GLib and GStreamer are not built with ThreadSanitizer; the suppressions cover only the calls
# those libraries make themselves (the plugin's own code stays checked).
export TSAN_OPTIONS="halt_on_error=1 abort_on_error=0 exitcode=66 second_deadlock_stack=1 \
suppressions=$PWD/tests/gstreamer/tsan-glib.supp"
# ThreadSanitizer of this toolchain needs fewer random address bits than newer kernels use.
run=()
if [ "$(cat /proc/sys/vm/mmap_rnd_bits 2>/dev/null || echo 0)" -gt 28 ]; then
    run=(setarch "$(uname -m)" -R)
fi

status=0
count=0
for test in "${tests[@]}"; do
    binary=$(find "$build" -type f -name "$test" -perm -u+x | head -n 1)
    # "Suite." lines, then "  Case" lines (parameterised cases carry a "# GetParam()" comment).
    cases=$("${run[@]}" "$binary" --gtest_list_tests |
        awk '/^[^ ]/ {suite=$1} /^  / {print suite $1}')
    for name in $cases; do
        for ((i = 1; i <= repetitions; ++i)); do
            count=$((count + 1))
            if ! output=$("${run[@]}" "$binary" --gtest_filter="$name" 2>&1); then
                status=1
                echo "== $test $name failed (run $i of $repetitions):"
                echo "$output" | tail -n 120
                break
            fi
        done
    done
done
echo "== $count test runs under ThreadSanitizer"
exit "$status"
