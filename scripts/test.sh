#!/usr/bin/env bash
# Sets everything up and runs all tests: bash scripts/test.sh [preset]
set -euo pipefail
preset="${1:-default}"
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh "$preset"
# One test process at a time: test programs open the same emulated device numbers, and
# the per-user device mutexes serialise them across processes as they would real
# programs, so side by side they would wait on each other and time out under load.
ctest --preset "$preset"
