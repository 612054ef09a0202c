#!/usr/bin/env bash
# Images per second through `tz3src ! fakesink` against tz3-grab, the example host
# program, on the same fast emulated camera, in one run: the two take turns, each run
# of each is printed, and the medians and their ratio come last (target: at least 0.8).
# Beside the rates, the CPU time (user and system, all threads) each spends per image:
# the difference between a run of IMAGES and one of a tenth of them, so that neither
# program's start counts; on a machine shared with other work this varies far less
# than the rates.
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

run_grab() {  # run_grab N: prints tz3-grab's line
  "$build/bin/tz3-grab" -n "$1" --width "$width" --height "$height" --mode bulk --queued 8
}
run_tz3src() {  # run_tz3src N: prints gst-launch-1.0's lines
  gst-launch-1.0 tz3src num-buffers="$1" width="$width" height="$height" mode=bulk queued=8 ! fakesink
}
grab_rate() { sed -n 's/.*: \([0-9.]*\) images\/s.*/\1/p'; }
tz3src_rate() {
  sed -n 's/^Execution ended after \([0-9]*\):\([0-9]*\):\([0-9.]*\)$/\1 \2 \3/p' |
    awk -v n="$images" '{ printf "%.1f\n", n / ($1 * 3600 + $2 * 60 + $3) }'
}
# cpu_of COMMAND N: the command's CPU seconds (user + system, children included).
cpu_of() {
  local TIMEFORMAT='%U %S'
  { time "$@" >/dev/null 2>&1; } 2>&1 | awk '{ print $1 + $2 }'
}
# measure RUNNER RATE: "images/s microseconds-of-CPU-per-image" for one round.
measure() {
  local rate full small
  rate=$("$1" "$images" | "$2")
  full=$(cpu_of "$1" "$images")
  small=$(cpu_of "$1" $((images / 10)))
  awk -v r="$rate" -v f="$full" -v s="$small" -v n="$images" 'BEGIN { printf "%s %.1f\n", r, (f - s) * 1e6 / (n - n / 10) }'
}
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

gst-launch-1.0 tz3src num-buffers=1 width="$width" height="$height" ! fakesink >/dev/null  # the registry, once
echo "tz3src_vs_grab: $images images of ${size} per run, $rounds rounds, fast emulated camera, load $(cut -d' ' -f1-3 /proc/loadavg)"
for ((round = 1; round <= rounds; round++)); do
  read -r g gc < <(measure run_grab grab_rate)
  read -r s sc < <(measure run_tz3src tz3src_rate)
  echo "$g" >>"$work/grab"
  echo "$s" >>"$work/tz3src"
  echo "$gc" >>"$work/grab-cpu"
  echo "$sc" >>"$work/tz3src-cpu"
  printf 'round %d: tz3-grab %9.1f images/s %6.1f us CPU/image   tz3src ! fakesink %9.1f images/s %6.1f us CPU/image\n' \
    "$round" "$g" "$gc" "$s" "$sc"
done
g=$(median <"$work/grab")
s=$(median <"$work/tz3src")
gc=$(median <"$work/grab-cpu")
sc=$(median <"$work/tz3src-cpu")
awk -v g="$g" -v s="$s" -v gc="$gc" -v sc="$sc" 'BEGIN {
  printf "median: tz3-grab %.1f images/s (%.1f us CPU/image), tz3src ! fakesink %.1f images/s (%.1f us CPU/image)\n", g, gc, s, sc
  printf "ratio tz3src / tz3-grab: %.2f in images/s (target >= 0.80), %.2f in images per CPU second\n", s / g, gc / sc
}'
