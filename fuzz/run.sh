#!/usr/bin/env bash
# Builds the fuzz preset and runs every fuzz target for a bounded time, starting from its
# seeds in fuzz/corpus/<target>/ (which it does not change). Fails when a target finds a
# crash, a leak or a time-out, or does not end by itself once its time is up.
#   fuzz/run.sh [seconds per target]            (default 30)
#   fuzz/run.sh 60 packet_fuzzer usb_ids_fuzzer  (only these)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-30}"
shift || true
targets=("$@")
if ((${#targets[@]} == 0)); then
  targets=(packet_fuzzer sim_settings_fuzzer usb_ids_fuzzer log_settings_fuzzer control_command_fuzzer
           usbip_session_fuzzer)
fi

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p build/fuzz/crashes

# One target: its full time on a core of its own; its status goes to $work/<target>/status.
fuzz_one() {
  local target="$1" status=0
  mkdir -p "$work/$target/found"
  # New inputs go to the scratch folder named first; a crash input is kept in
  # build/fuzz/crashes/ so that it can become a regression case.
  timeout --signal=KILL $((seconds + 60)) \
    "build/fuzz/bin/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="build/fuzz/crashes/$target-" "$work/$target/found" "fuzz/corpus/$target" \
    >"$work/$target/log" 2>&1 || status=$?
  echo "$status" >"$work/$target/status"
}

# As many targets at a time as there are cores: each still gets its whole time.
cores="$(nproc)"
running=0
for target in "${targets[@]}"; do
  echo "fuzz: $target for ${seconds} s"
  fuzz_one "$target" &
  running=$((running + 1))
  if ((running >= cores)); then
    wait -n || true
    running=$((running - 1))
  fi
done
wait || true

failed=()
for target in "${targets[@]}"; do
  status="$(cat "$work/$target/status" 2>/dev/null || echo 1)"
  runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$target/log" | tail -n 1)"
  echo "fuzz: $target made ${runs:-no} runs, exit status $status"
  if [ "$status" -ne 0 ]; then
    [ "$status" -eq 137 ] && echo "fuzz: $target did not end by itself" >&2
    tail -n 60 "$work/$target/log" >&2
    failed+=("$target")
  fi
done

if ((${#failed[@]})); then
  echo "fuzz: failed: ${failed[*]} (inputs in build/fuzz/crashes/)" >&2
  exit 1
fi
