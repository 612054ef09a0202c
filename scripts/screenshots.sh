#!/usr/bin/env bash
# Takes the pictures in docs/screenshots/: vrdmon's windows update an emulated camera on
# a virtual X display (Xvfb), driven by the screenshot driver vrdmon-screenshots
# (VRDMON_SCREENSHOT_DIR), which saves them as it goes. Builds the driver and the
# interface library first if needed.
#   scripts/screenshots.sh            # build/default
#   BUILD_DIR=build/x scripts/screenshots.sh
set -euo pipefail
cd "$(dirname "$0")/.."
build="${BUILD_DIR:-build/default}"
out="docs/screenshots"

if [ ! -f "$build/build.ninja" ]; then
  if [ "$build" = "build/default" ]; then
    cmake --preset default >/dev/null
  else
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTZ3_BUILD_GUI=ON >/dev/null
  fi
fi
cmake --build "$build" --target vrdmon-screenshots Tz3_Usb

# A fresh camera and fresh window positions, so every run shows the same pictures.
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/camera" "$work/config" "$work/shots"

XDG_CONFIG_HOME="$work/config" \
TZ3_USB_SIM="timing=fast,flash=$work/camera" \
VRDMON_SCREENSHOT_DIR="$work/shots" \
QT_QPA_PLATFORM=xcb \
  xvfb-run -a -s "-screen 0 1280x800x24" "$build/bin/vrdmon-screenshots"

mkdir -p "$out"
for picture in connection programmer-ready programmer-updating update-succeeded connection-update-succeeded; do
  if [ ! -f "$work/shots/$picture.png" ]; then
    echo "screenshots: $picture.png was not taken" >&2
    exit 1
  fi
  cp "$work/shots/$picture.png" "$out/"
done
# ---- tz3-view (its own helper; keep this block apart from vrdmon's) ----
bash scripts/tz3-view-screenshot.sh qt "$build"
# ---- end of tz3-view ----
echo "screenshots: saved in $out/"
