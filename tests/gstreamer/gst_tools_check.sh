#!/usr/bin/env bash
# tz3src through GStreamer's own tools, as users run them (the plugin and library found
# through GST_PLUGIN_PATH and the loader's path, which the test sets):
#   gst_tools_check.sh launch SIM [PROPERTY=VALUE...]
#       gst-launch-1.0 tz3src num-buffers=N ... ! fakesink against TZ3_USB_SIM=SIM: exit
#       code 0 and N images, numbered 0 to N-1, of the caps' size. With an odd width the
#       images go through videoconvert to GRAY8 and into a file, whose every pixel is
#       checked against the camera's pattern (the rows are read at the width, not at
#       GStreamer's own rounded stride).
#   gst_tools_check.sh inspect
#       gst-inspect-1.0 tz3src lists every property of the element.
set -euo pipefail
images=12
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export TZ3_USB_DATA_DIR="$work"
fail() {
  echo "gst_tools_check: $*" >&2
  exit 1
}

launch() {
  local sim=$1
  shift
  local width=64 height=48 property
  for property in "$@"; do
    case $property in
      width=*) width=${property#width=} ;;
      height=*) height=${property#height=} ;;
    esac
  done
  if ((width % 2 == 0)); then
    TZ3_USB_SIM=$sim gst-launch-1.0 -v tz3src num-buffers=$images width=$width height=$height "$@" ! \
      fakesink silent=false >"$work/log" 2>&1 || { cat "$work/log"; fail "gst-launch-1.0 failed"; }
    # fakesink's last-message line per image: "(6144 bytes, ... offset: 3, offset_end: 4, ...".
    local bytes=$((width * height * 2))
    sed -n 's/.*chain.*(\([0-9]*\) bytes,.* offset: \([0-9]*\),.*/\1 \2/p' "$work/log" >"$work/images"
    local expected
    expected=$(for ((n = 0; n < images; n++)); do echo "$bytes $n"; done)
    [ "$(cat "$work/images")" = "$expected" ] ||
      { cat "$work/log"; fail "expected $images images of $bytes bytes numbered 0 to $((images - 1))"; }
    echo "gst_tools_check: $images images of $bytes bytes, numbered 0 to $((images - 1))"
    return
  fi
  TZ3_USB_SIM=$sim gst-launch-1.0 -q tz3src num-buffers=$images width=$width height=$height "$@" ! \
    videoconvert dither=none ! video/x-raw,format=GRAY8 ! filesink location="$work/gray8" >"$work/log" 2>&1 ||
    { cat "$work/log"; fail "gst-launch-1.0 failed"; }
  # GRAY8 is the high byte of each 16-bit pixel: ((i + 3m) AND 0x0FFF) x 16 / 256.
  local stride=$(((width + 3) / 4 * 4))
  od -An -v -tu1 -w"$stride" "$work/gray8" | awk -v width="$width" -v height="$height" -v images="$images" '
    {
      m = int(row / height); y = row % height
      for (x = 0; x < width; x++) {
        i = y * width + x
        want = int(((i + 3 * m) % 4096) / 16)
        if ($(x + 1) != want) { printf "image %d pixel (%d,%d): %d, not %d\n", m, x, y, $(x + 1), want; bad = 1; exit 1 }
      }
      row++
    }
    END { if (!bad && row != images * height) { printf "%d rows, not %d\n", row, images * height; exit 1 } }' ||
    fail "the GRAY8 images are not the camera's"
  echo "gst_tools_check: $images images of ${width}x$height, every pixel the camera's, through videoconvert to GRAY8"
}

inspect() {
  gst-inspect-1.0 tz3src >"$work/inspect" 2>&1 || { cat "$work/inspect"; fail "gst-inspect-1.0 tz3src failed"; }
  local property
  for property in camera serial width height mode packed packets-per-request queued timeout library; do
    grep -Eq "^  $property +:" "$work/inspect" || { cat "$work/inspect"; fail "no property $property"; }
  done
  grep -q "format: GRAY16_LE" "$work/inspect" || fail "the pad template does not say GRAY16_LE"
  echo "gst_tools_check: gst-inspect-1.0 lists every property of tz3src"
}

"$@"
