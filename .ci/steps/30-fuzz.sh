#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang, AddressSanitizer and UndefinedBehaviorSanitizer,
# and runs each for 40 seconds from the seed corpus its build wrote, one per core at a time (six
# targets on two cores: three rounds, as long as four targets of 60 seconds took). Any finding
# (crash, sanitizer report, leak, timeout, running out of memory) fails the step and prints the
# input in hex.
# Usage: bash .ci/steps/30-fuzz.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${1:-40}

packages=(clang-14 libclang-rt-14-dev)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get update -q
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

build=build-fuzz
CC=clang-14 CXX=clang++-14 cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DQUVIRA_FUZZ=ON -DQUVIRA_SANITIZE=ON -DQUVIRA_TESTS=OFF -DQUVIRA_BENCH=OFF -DQUVIRA_WERROR=ON
cmake --build "$build" -j"$(nproc)" --target quvira_fuzzers

fuzzers=(frame_fuzzer reg_fuzzer folder_fuzzer command_line_fuzzer existing_file_fuzzer
    registry_file_fuzzer)
runs="$build/fuzz-runs"
rm -rf "$runs"

# One fuzzer per core at a time; each keeps its own corpus, log and findings.
run() {
    local name=$1 dir="$runs/$1"
    mkdir -p "$dir/corpus" "$dir/findings"
    "$build/fuzz/$name" "$dir/corpus" "$build/fuzz/seeds/$name" -max_total_time="$seconds" \
        -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$dir/findings/" \
        >"$dir/log" 2>&1
}
cores=$(nproc)
pids=()
status=0
for name in "${fuzzers[@]}"; do
    run "$name" &
    pids+=($!)
    if ((${#pids[@]} >= cores)); then
        wait "${pids[0]}" || status=1
        pids=("${pids[@]:1}")
    fi
done
for pid in "${pids[@]}"; do
    wait "$pid" || status=1
done

for name in "${fuzzers[@]}"; do
    dir="$runs/$name"
    done_line=$(grep -E '^#[0-9]+[[:space:]]+DONE' "$dir/log" | tail -n 1 || true)
    echo "$name: ${done_line:-no DONE line}"
    grep -E '^stat::(number_of_executed_units|average_exec_per_sec|peak_rss_mb)' "$dir/log" |
        sed 's/^/    /' || true
    shopt -s nullglob
    findings=("$dir/findings"/*)
    shopt -u nullglob
    if ((${#findings[@]})) || ! grep -qE '^#[0-9]+[[:space:]]+DONE' "$dir/log"; then
        status=1
        echo "== $name found a fault; its report:"
        if grep -qE '==ERROR|^finding:|ERROR: libFuzzer|runtime error' "$dir/log"; then
            sed -n '/==ERROR\|^finding:\|ERROR: libFuzzer\|runtime error/,$p' "$dir/log" | head -n 80
        else
            tail -n 60 "$dir/log"
        fi
        for input in "${findings[@]}"; do
            echo "== input $input ($(stat -c %s "$input") bytes), in hex (first 64 KB):"
            head -c 65536 "$input" | od -An -tx1 -v
            echo "== reproduce with: $build/fuzz/$name $input"
        done
    fi
done
exit "$status"
