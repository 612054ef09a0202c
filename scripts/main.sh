#!/usr/bin/env bash
# Sets everything up and runs the main job: a full firmware update of an emulated
# camera that takes the time a real one takes, through the programmer's terminal front
# end, showing the message log, a progress bar per device and each device's lamp.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh default

# The emulated camera keeps its memories here between runs, as a real one keeps its
# firmware.
camera="$PWD/build/default/emulated-camera"
mkdir -p "$camera"
export TZ3_USB_SIM="timing=realistic,flash=$camera"

build/default/bin/vrdmon-cli packet-info
echo
exec build/default/bin/vrdmon-cli program
