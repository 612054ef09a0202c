#!/usr/bin/env bash
# Sets everything up and runs all tests: bash scripts/test.sh [preset]
set -euo pipefail
preset="${1:-default}"
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh "$preset"
# Tests run side by side (the test preset's "jobs"): each test gives its emulated cameras
# a bus key of its own (TZ3_USB_SIM's bus=, see camsim/README.md), so the per-user device
# mutexes and usage block of two tests never meet; the tests that use the names real
# cameras share take a RESOURCE_LOCK against each other instead.
ctest --preset "$preset"
