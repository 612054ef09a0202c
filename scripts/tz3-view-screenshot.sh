#!/usr/bin/env bash
# Takes tz3-view's picture for the README: the viewer streams from an emulated camera
# with moving content on a virtual X display (Xvfb) and the display is read with
# ImageMagick's import after a few seconds. Called by scripts/screenshots.sh (qt) and
# scripts/windows-screenshots.sh (windows), which build what they run first.
#   scripts/tz3-view-screenshot.sh qt [build dir]         -> docs/screenshots/tz3-view.png
#   scripts/tz3-view-screenshot.sh windows [build dir]    -> docs/screenshots/windows/tz3-view.png
set -euo pipefail
cd "$(dirname "$0")/.."
kind="${1:?qt or windows}"
# The viewer's window is 900 x 700 at the top left corner of an empty display.
size=900x700
camera="timing=fast,image=640x480,motion=bar"

if [ "$kind" = "qt" ]; then
  build="${2:-build/default}"
  out=docs/screenshots/tz3-view.png
  bash scripts/install-deps.sh screenshots
  cmake --build "$build" --target tz3-view Tz3_Usb
  work="$(mktemp -d)"
  trap 'rm -rf "$work"' EXIT
  TZ3_USB_SIM="$camera" TZ3_USB_DATA_DIR="$work" QT_QPA_PLATFORM=xcb \
    xvfb-run -a -s "-screen 0 1024x768x24" bash -c '
      "$1" --snapshots "$2" & viewer=$!
      sleep 4
      import -window root -crop "$3+0+0" "$2/shot.png"
      kill "$viewer"; wait "$viewer" || true' _ "$PWD/$build/bin/tz3-view" "$work" "$size"
  mkdir -p "$(dirname "$out")"
  cp "$work/shot.png" "$out"
elif [ "$kind" = "windows" ]; then
  build="${2:-build/windows}"
  out=docs/screenshots/windows/tz3-view.png
  cmake --build "$build" --target tz3-view Tz3_Usb
  loader=$(sed -n 's/^TZ3_WINE_LOADER:FILEPATH=//p' "$build/CMakeCache.txt")
  server=$(sed -n 's/^TZ3_WINESERVER:FILEPATH=//p' "$build/CMakeCache.txt")
  # The screenshot prefix of scripts/windows-screenshots.sh, which boots it and gives it
  # Wine's fonts; the tests' prefix draws on Wine's null display, which shows nothing.
  export WINEPREFIX="$PWD/$build/wineprefix-screenshots"
  export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  if [ ! -f "$WINEPREFIX/.booted" ]; then
    "$loader" wineboot -i </dev/null >/dev/null 2>&1 && touch "$WINEPREFIX/.booted"
  fi
  cp -u /usr/share/wine/fonts/* "$WINEPREFIX/drive_c/windows/Fonts/"
  work="$(mktemp -d)"
  trap '"$server" -k 2>/dev/null || true; rm -rf "$work"' EXIT
  # Wine's virtual desktop the size of the window's part of the picture, so that the
  # window (with its frame and caption) fills it from the top left corner.
  TZ3_USB_SIM="$camera" \
    xvfb-run -a -s "-screen 0 1024x768x24" bash -c '
      "$1" explorer /desktop=tz3view,1000x740 "$2" </dev/null & viewer=$!
      sleep 15
      import -window root -crop 1000x740+0+0 "$3/shot.png"
      "$4" -k; wait "$viewer" || true' _ "$loader" "$PWD/$build/bin/tz3-view.exe" "$work" "$server"
  mkdir -p "$(dirname "$out")"
  cp "$work/shot.png" "$out"
else
  echo "tz3-view-screenshot: say qt or windows" >&2
  exit 2
fi
echo "tz3-view-screenshot: saved $out"
