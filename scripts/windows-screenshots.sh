#!/usr/bin/env bash
# Takes the pictures in docs/screenshots/windows/: vrdmon.exe's windows update an emulated
# camera under Wine, on a virtual X display (Xvfb) inside Wine's virtual desktop (so that
# the windows get their frames and captions), driven by the screenshot driver
# vrdmon-screenshots.exe (VRDMON_SCREENSHOT_DIR), which saves them as BMP files as it goes;
# they become PNG files here. Builds the driver and the interface library first if needed.
#   scripts/windows-screenshots.sh
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/windows
out=docs/screenshots/windows
pictures=(connection programmer-ready programmer-updating update-succeeded connection-update-succeeded)

bash scripts/install-deps.sh windows-screenshots
source scripts/compiler-cache.sh
if [ ! -f "$build/build.ninja" ]; then
  cmake --preset windows >/dev/null
fi
cmake --build "$build" --target vrdmon-screenshots Tz3_Usb

loader=$(sed -n 's/^TZ3_WINE_LOADER:FILEPATH=//p' "$build/CMakeCache.txt")
server=$(sed -n 's/^TZ3_WINESERVER:FILEPATH=//p' "$build/CMakeCache.txt")
# A prefix of its own: the tests' prefix draws on Wine's null display, which shows nothing.
export WINEPREFIX="$PWD/$build/wineprefix-screenshots"
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
if [ ! -f "$WINEPREFIX/.booted" ]; then
  "$loader" wineboot -i </dev/null >/dev/null 2>&1 && touch "$WINEPREFIX/.booted"
fi
# Wine's own fonts (fonts-wine), where a Wine run directly from its loader finds them: the
# dialog font "MS Sans Serif" and the caption buttons' glyphs (Marlett).
cp -u /usr/share/wine/fonts/* "$WINEPREFIX/drive_c/windows/Fonts/"

# A fresh camera and fresh window positions, so every run shows the same pictures.
work="$(mktemp -d)"
trap '"$server" -k 2>/dev/null || true; rm -rf "$work"' EXIT
mkdir -p "$work/camera" "$work/shots" "$work/data"
"$loader" reg delete 'HKCU\Software\VEQ AG\VRD Utility' /f </dev/null >/dev/null 2>&1 || true

windows_path() { "$loader" winepath -w "$1" 2>/dev/null | tr -d '\r'; }
TZ3_USB_SIM="timing=fast,flash=$(windows_path "$work/camera")" \
VRDMON_SCREENSHOT_DIR="$(windows_path "$work/shots")" \
VRDMON_DATA_DIR="$(windows_path "$work/data")" \
  xvfb-run -a -s "-screen 0 1280x800x24" \
  "$loader" explorer /desktop=shots,1280x800 "$PWD/$build/bin/vrdmon-screenshots.exe" </dev/null
"$server" -w

mkdir -p "$out"
for picture in "${pictures[@]}"; do
  if [ ! -f "$work/shots/$picture.bmp" ]; then
    echo "windows-screenshots: $picture was not taken" >&2
    exit 1
  fi
  convert "$work/shots/$picture.bmp" "$out/$picture.png"
done
# ---- tz3-view (its own helper; keep this block apart from vrdmon's) ----
bash scripts/tz3-view-screenshot.sh windows "$build"
# ---- end of tz3-view ----
echo "windows-screenshots: saved in $out/"
