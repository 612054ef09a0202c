#!/usr/bin/env bash
# The Windows leg: set-up, cross build with MinGW-w64, and the tests under Wine.
#   bash scripts/windows-test.sh
set -euo pipefail
cd "$(dirname "$0")/.."
start=$(date +%s)
bash scripts/install-deps.sh windows
source scripts/compiler-cache.sh
extra=()
if [ "${CI:-}" = "true" ]; then extra+=(-DTZ3_WARNINGS_AS_ERRORS=ON); fi
cmake --preset windows "${extra[@]}" >/dev/null
cmake --build --preset windows
built=$(date +%s)
# Wine's server and prefix first, detached from this shell's pipes (see wine-session.sh).
build/windows/wine-session.sh
trap 'build/windows/wine-session.sh end' EXIT
ctest --preset windows
end=$(date +%s)
echo "Windows leg: set-up and build $((built - start)) s, tests $((end - built)) s"
