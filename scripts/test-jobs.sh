#!/usr/bin/env bash
# Prints how many tests CTest runs at once: four per processor. Most tests spend their time
# waiting (the camera's two-second start, the command's child processes, pacing at the frame
# rate), not computing, so one test per processor leaves the machine mostly idle. Capped at 24 so
# that a machine with many processors does not run more sanitizer builds' processes at once than
# its memory holds.
#   ctest -j"$(bash scripts/test-jobs.sh)"
set -euo pipefail
jobs=$(($(nproc) * 4))
echo $((jobs < 24 ? jobs : 24))
