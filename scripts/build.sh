#!/usr/bin/env bash
# Configures (once) and builds one preset incrementally: scripts/build.sh [preset]
set -euo pipefail
preset="${1:-default}"
cd "$(dirname "$0")/.."
source scripts/compiler-cache.sh
extra=()
if [ "${CI:-}" = "true" ]; then extra+=(-DTZ3_WARNINGS_AS_ERRORS=ON); fi
if [ ! -f "build/$preset/build.ninja" ] || [ "${#extra[@]}" -gt 0 ]; then
  cmake --preset "$preset" "${extra[@]}" >/dev/null
fi
cmake --build --preset "$preset"
