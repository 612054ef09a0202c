#!/usr/bin/env bash
# Sets everything up and runs all tests: bash scripts/test.sh [preset]
set -euo pipefail
preset="${1:-default}"
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh "$preset"
ctest --preset "$preset" -j 2
