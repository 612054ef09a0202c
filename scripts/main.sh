#!/usr/bin/env bash
# Sets everything up and runs the main job.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh default
exec build/default/bin/vrdmon-cli error-text 0x80312006 a0114007 0x40001001 0x8000F001
