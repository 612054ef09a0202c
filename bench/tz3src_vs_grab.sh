#!/usr/bin/env bash
# Images per second through `tz3src ! fakesink` against tz3-grab, the example host
# program, on the same fast emulated camera, in one run: the two take turns, each run
# of each is printed, and the medians and their ratio come last (target: at least 0.8).
#   bash bench/tz3src_vs_grab.sh [BUILD_DIR] [IMAGES] [ROUNDS] [WxH]
# BUILD_DIR holds bin/ (tz3-grab, libTz3_Usb.so) and gstreamer-1.0/ (the plugin); the
# release preset's by default (cmake --build --preset release --target tz3-grab gsttz3 Tz3_Usb).
# Both queue 8 requests on the bulk endpoint and keep no image; tz3-grab's figure is its
# own (first request to last image), tz3src's is gst-launch-1.0's time from PLAYING to
# the end of stream; neither includes opening the camera.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
images=${2:-3000}
rounds=${3:-5}
size=${4:-640x480}
width=${size%x*}
height=${size#*x}
[ -x "$build/bin/tz3-grab" ] && [ -f "$build/gstreamer-1.0/libgsttz3.so" ] ||
  { echo "tz3src_vs_grab: build tz3-grab, gsttz3 and Tz3_Usb in $build first" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export TZ3_USB_SIM="timing=fast,image=$size,bus=tz3src_bench" TZ3_USB_DATA_DIR="$work"
export GST_PLUGIN_PATH="$PWD/$build/gstreamer-1.0" GST_REGISTRY_1_0="$work/registry.bin"
export LD_LIBRARY_PATH="$PWD/$build/bin"

grab() {
  "$build/bin/tz3-grab" -n "$images" --width "$width" --height "$height" --mode bulk --queued 8 |
    sed -n 's/.*: \([0-9.]*\) images\/s.*/\1/p'
}
gstreamer() {
  local seconds
  seconds=$(gst-launch-1.0 tz3src num-buffers="$images" width="$width" height="$height" mode=bulk queued=8 ! \
    fakesink | sed -n 's/^Execution ended after \([0-9]*\):\([0-9]*\):\([0-9.]*\)$/\1 \2 \3/p' |
    awk '{ print $1 * 3600 + $2 * 60 + $3 }')
  awk -v n="$images" -v s="$seconds" 'BEGIN { printf "%.1f\n", n / s }'
}
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

gst-launch-1.0 tz3src num-buffers=1 width="$width" height="$height" ! fakesink >/dev/null  # the registry, once
echo "tz3src_vs_grab: $images images of ${size} per run, $rounds rounds, fast emulated camera, load $(cut -d' ' -f1-3 /proc/loadavg)"
for ((round = 1; round <= rounds; round++)); do
  g=$(grab)
  s=$(gstreamer)
  echo "$g" >>"$work/grab"
  echo "$s" >>"$work/tz3src"
  printf 'round %d: tz3-grab %10.1f images/s   tz3src ! fakesink %10.1f images/s\n' "$round" "$g" "$s"
done
g=$(median <"$work/grab")
s=$(median <"$work/tz3src")
awk -v g="$g" -v s="$s" 'BEGIN { printf "median: tz3-grab %.1f images/s, tz3src ! fakesink %.1f images/s, ratio %.2f (target >= 0.80)\n", g, s, s / g }'
