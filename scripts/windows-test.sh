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
# Under Wine a test that fails is run once more: Wine itself now and then stumbles (a
# start of its server, a process end) where Windows would not. A test failing twice fails
# the leg; one that needed the second run is named at the end, with its first failure's
# output above, so that a real intermittent fault is seen and followed up.
log=build/windows/ctest-run.log
set +e
ctest --preset windows --repeat until-pass:2 2>&1 | tee "$log"
result=${PIPESTATUS[0]}
set -e
end=$(date +%s)
second=$(grep -E '^ *([0-9]+/[0-9]+ )?Test +#[0-9]+: .*\*\*\*(Failed|Exception|Timeout)' "$log" | sed 's/ \.\.\.*.*//' || true)
if [ -n "$second" ]; then
  echo "Windows leg: failed on a first run (see their output above):"
  echo "$second"
fi
echo "Windows leg: set-up and build $((built - start)) s, tests $((end - built)) s"
exit "$result"
