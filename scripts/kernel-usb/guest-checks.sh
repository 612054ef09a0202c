#!/usr/bin/env bash
# The kernel check's guest side (scripts/kernel-usb-check.sh boots a guest that runs
# this as root, on this machine's root filesystem shared read-only, with /run, /tmp
# and /dev/shm its own). The emulated camera is served by tz3-usbip-camera and reaches
# the programs only through the guest kernel's USB stack: vhci-hcd, usbfs, udev and
# libusb, never the library's emulated bus.
#
#   guest-checks.sh BUILD_DIR
#
# Each check prints "PASS name" or "FAIL name: reason" (with the library's log and the
# camera's last telegrams where they help); the last line is "N passed, M failed",
# which the host reads.
set -uo pipefail
unset TZ3_USB_SIM TZ3_USB_IDS TZ3_USB_DATA_DIR
build=$1
bin=$build/bin
here=$(cd "$(dirname "$0")" && pwd)
serial=4711
rule_name=60-tz3-camera.rules
refusal="permission denied: see the udev rule $rule_name"
work=/tmp/kernel-usb
mkdir -p "$work"
# The programs keep their history and the library its settings and log under the home
# folder, which is read-only here. The writable homes lie under /run: the programs
# refuse a data folder under a folder everyone may write, such as /tmp.
homes=/run/kernel-usb-home
mkdir -p "$homes/root"
export HOME=$homes/root

passed=0
failed=0
pass() { echo "PASS $1"; passed=$((passed + 1)); }
fail() { echo "FAIL $1: $2"; failed=$((failed + 1)); }
# The last lines of a file, on one line, for a reason.
tail_of() { tail -n "${2:-5}" "$1" 2>/dev/null | tr '\n' '|' | cut -c1-600; }

# Root's commands each log through the library into a folder of their own (errors,
# opens and closes, image steps and blocks, each transfer and each try that timed out),
# shown with a failure.
library_log_of() { echo "$homes/library/$1/tz3_USB.log"; }
with_library_log() {  # with_library_log NAME COMMAND...
  local folder=$homes/library/$1
  shift
  mkdir -p "$folder"
  echo "logging=0x4004F" > "$folder/TZ3_Usb_param.ini"
  : > "$folder/tz3_USB.log"
  TZ3_USB_DATA_DIR=$folder "$@"
}
show_library_log() {  # show_library_log NAME
  echo "  library log of $1, last 60 lines:"
  tail -n 60 "$(library_log_of "$1")" 2>/dev/null | sed 's/^/    /'
  echo "  the camera's last telegrams (index, code, size, addresses):"
  tail -n 12 "$trace" 2>/dev/null | sed 's/^/    /'
}

# --- Users and groups ------------------------------------------------------------------
# A member of the rule's group and a user outside it. The root filesystem is read-only:
# writable copies of the user and group databases are mounted over the shipped ones.
member=tz3member
outsider=tz3outsider
group=$(sed -n 's/^#SUBSYSTEM==.*GROUP="\([^"]*\)".*/\1/p' "$build/packaging/$rule_name" | head -n 1)
mkdir -p /run/kernel-usb-etc
cp /etc/passwd /etc/group /run/kernel-usb-etc/
{
  echo "$member:x:61001:61001::$homes/$member:/bin/sh"
  echo "$outsider:x:61002:61002::$homes/$outsider:/bin/sh"
} >> /run/kernel-usb-etc/passwd
{
  echo "$member:x:61001:"
  echo "$outsider:x:61002:"
  grep -q "^${group:-none}:" /etc/group || echo "${group:-none}:x:61000:"
} >> /run/kernel-usb-etc/group
awk -F: -v OFS=: -v g="${group:-none}" -v u="$member" '$1 == g { $4 = ($4 == "" ? u : $4 "," u) } 1' \
  /run/kernel-usb-etc/group > /run/kernel-usb-etc/group.new && mv /run/kernel-usb-etc/group.new /run/kernel-usb-etc/group
mount --bind /run/kernel-usb-etc/passwd /etc/passwd
mount --bind /run/kernel-usb-etc/group /etc/group
for user in "$member" "$outsider"; do
  install -d -o "$user" -g "$user" "$homes/$user"
done
# Runs a command as USER with the groups the group database gives it, as a login would.
as_user() {
  local user=$1
  shift
  setpriv --reuid="$user" --regid="$user" --init-groups \
    env -i PATH="$PATH" HOME="$homes/$user" LANG=C.UTF-8 "$@"
}

# The update packet as a vendor's: the build's own is a stand-in that the programmer
# writes only to emulated cameras, and this camera is a USB device like any other.
"$bin/unmarked_packet_writer" "$work/update.tz3" && chmod 644 "$work/update.tz3"

# --- udev with the build's rule ------------------------------------------------------
# The rule goes to /run/udev/rules.d, which takes precedence over an installed copy of
# the same name; the daemon and its rules are the machine's own.
mkdir -p /run/udev/rules.d
cp "$build/packaging/$rule_name" /run/udev/rules.d/
/lib/systemd/systemd-udevd --daemon >"$work/udevd.log" 2>&1 ||
  fail udev-started "systemd-udevd did not start: $(tail_of "$work/udevd.log")"
udevadm trigger --action=add
udevadm settle --timeout=60
reapply_rules() {
  udevadm control --reload
  udevadm trigger --action=add --subsystem-match=usb
  udevadm settle --timeout=60
}

# --- The camera behind vhci-hcd ------------------------------------------------------
camera_pid=""
camera_log=""
trace=""
start_camera() {  # start_camera NAME KEYS: logs and the camera's telegram trace go to work/NAME.*
  camera_log=$work/$1.log
  trace=$work/$1.telegrams
  : > "$trace"
  "$bin/tz3-usbip-camera" --attach --camera "$2,trace=$trace" >"$camera_log" 2>&1 &
  camera_pid=$!
  mark_camera
}
# Stops the camera's server as a user would (SIGTERM) and checks it ends with 0.
stop_camera() {  # stop_camera CHECK_NAME
  local waited=0 status
  kill -TERM "$camera_pid" 2>/dev/null
  while kill -0 "$camera_pid" 2>/dev/null && ((waited < 200)); do sleep 0.1; waited=$((waited + 1)); done
  if kill -0 "$camera_pid" 2>/dev/null; then
    kill -KILL "$camera_pid"
    wait "$camera_pid" 2>/dev/null
    fail "$1" "tz3-usbip-camera did not end within 20 s of SIGTERM: $(tail_of "$camera_log")"
    return
  fi
  wait "$camera_pid"
  status=$?
  if ((status == 0)); then pass "$1"; else fail "$1" "tz3-usbip-camera ended with $status: $(tail_of "$camera_log")"; fi
}
camera_sysfs() {  # the camera's USB device in sysfs, as the kernel sees it now
  local d
  for d in /sys/bus/usb/devices/*; do
    [ "$(cat "$d/serial" 2>/dev/null)" = "$serial" ] && { echo "$d"; return; }
  done
}
camera_devnum() { local d; d=$(camera_sysfs); [ -n "$d" ] && cat "$d/devnum"; }
camera_node() {
  local d
  d=$(camera_sysfs)
  [ -n "$d" ] && printf '/dev/bus/usb/%03d/%03d\n' "$(cat "$d/busnum")" "$(cat "$d/devnum")"
}
# Each time the camera comes back, the kernel enumerates it under the next device
# number. A command that restarts the camera may end before the kernel has seen it
# leave, so a camera that still answers proves nothing; and a REBOOT the library sends
# twice (a try that timed out as it was carried out) may restart the camera twice. So
# after REBOOT telegrams (the camera's trace) the wait wants the camera back under a new
# number and then that number to hold for a few seconds.
reboots_asked() { grep -c '^0 1704 ' "$trace" 2>/dev/null; }
mark_camera() {
  devnum_mark=$(camera_devnum)
  reboot_mark=$(reboots_asked)
}
# Waits (bounded) until the camera is back from the restarts asked for since the mark
# (or after DEPARTURES departures, for an unplug), vrdmon-cli lists it, and udev has
# handled it; then sets the mark anew.
wait_for_camera() {  # wait_for_camera SECONDS [DEPARTURES]
  local deadline=$((SECONDS + $1)) departures=${2:-} restarted=0 now
  if [ -z "$departures" ]; then
    (($(reboots_asked) > reboot_mark)) && restarted=1
    departures=$restarted
  fi
  while ((SECONDS < deadline)); do
    now=$(camera_devnum)
    # Device numbers count up from the mark (they wrap only after 127 enumerations).
    if [ -n "$now" ] && { [ -z "$devnum_mark" ] || ((now >= devnum_mark + departures)); } &&
      "$bin/vrdmon-cli" list --json >"$work/list.json" 2>&1 && grep -q '"event":"camera"' "$work/list.json"; then
      if ((restarted)); then
        sleep 3
        [ "$(camera_devnum)" = "$now" ] || continue
      fi
      udevadm settle --timeout=60
      mark_camera
      return 0
    fi
    [ -n "$camera_pid" ] && ! kill -0 "$camera_pid" 2>/dev/null && return 1
    sleep 0.5
  done
  return 1
}

start_camera usbip-camera "serial=$serial"
if wait_for_camera 60; then
  pass camera-enumerated
  camera_up=1
else
  fail camera-enumerated "vrdmon-cli list did not show the camera within 60 s: $(tail_of "$work/list.json" 3) server: $(tail_of "$camera_log")"
  camera_up=0
fi

# --- vrdmon-cli list: one camera, high speed, as the kernel sees it -------------------
if ((!camera_up)); then
  fail list-one-high-speed-camera "no camera"
elif ! problem=$(python3 - "$work/list.json" "$serial" 2>&1 <<'EOF'
import json, sys
events = [json.loads(line) for line in open(sys.argv[1]) if line.strip().startswith("{")]
cameras = [e for e in events if e.get("event") == "camera"]
result = [e for e in events if e.get("event") == "result"]
if len(cameras) != 1:
    sys.exit(f"{len(cameras)} cameras listed: {cameras}")
c = cameras[0]
if c.get("serial") != int(sys.argv[2]) or c.get("speed") != "high speed":
    sys.exit(f"listed {c}, not serial {sys.argv[2]} at high speed")
if not result or result[-1].get("bus") != "libusb" or not result[-1].get("succeeded"):
    sys.exit(f"result {result}")
EOF
); then
  fail list-one-high-speed-camera "$problem"
else
  kernel_speed=$(cat "$(camera_sysfs)/speed" 2>/dev/null)
  if [ "$kernel_speed" = 480 ]; then pass list-one-high-speed-camera
  else fail list-one-high-speed-camera "vrdmon-cli says high speed, the kernel says ${kernel_speed:-nothing} Mb/s"; fi
fi

# --- Who may open the camera ------------------------------------------------------------
# As shipped, the rule tags the camera for the user at the local seat (uaccess); the
# guest has no seat, so nobody but root gets it. With the rule's group line switched on,
# the group's members get it and nobody else. Cases: rule, user, command, allowed.
access_cases=(
  "packaged $member list no"
  "packaged $outsider list no"
  "group $member list yes"
  "group $member status yes"
  "group $outsider list no"
)
current_rule=packaged
for case in "${access_cases[@]}"; do
  read -r rule user command allowed <<<"$case"
  name="rule-$rule-$user-$command"
  if ((!camera_up)); then fail "$name" "no camera"; continue; fi
  if [ "$rule" != "$current_rule" ]; then
    current_rule=$rule
    if [ -z "$group" ]; then fail "$name" "$rule_name has no commented group line to switch on"; continue; fi
    sed 's/^#\(SUBSYSTEM==.*GROUP=\)/\1/' "$build/packaging/$rule_name" > "/run/udev/rules.d/$rule_name"
    reapply_rules
  fi
  node=$(camera_node)
  node_rights=$(stat -c '%A %U:%G' "$node" 2>/dev/null)
  arguments=("$command")
  [ "$command" = status ] && arguments+=(--packet "$work/update.tz3")
  mark_camera
  as_user "$user" "$bin/vrdmon-cli" "${arguments[@]}" >"$work/$name.out" 2>&1
  status=$?
  said=$(tail_of "$work/$name.out" 4)
  if [ "$allowed" = yes ]; then
    if ((status == 0)) && { [ "$command" != list ] || grep -q " $serial " "$work/$name.out"; }; then
      pass "$name"
    else
      fail "$name" "exit $status with $node ($node_rights): $said"
    fi
  elif ((status == 1)) && grep -q "$refusal" "$work/$name.out"; then
    pass "$name"
  else
    fail "$name" "exit $status, expected 1 and \"$refusal\", with $node ($node_rights): $said"
  fi
  wait_for_camera 60 || camera_up=0
done

# --- The whole update, then verify and status --------------------------------------
# The camera restarts several times during the update; tz3-usbip-camera attaches it
# again each time, and each command waits for the camera as it would for a real one.
for command in program verify status; do
  name="vrdmon-cli-$command"
  if ((!camera_up)); then fail "$name" "no camera"; continue; fi
  arguments=("$command" --packet "$work/update.tz3")
  [ "$command" = status ] && arguments+=(--json)
  mark_camera
  started=$SECONDS
  with_library_log "$name" "$bin/vrdmon-cli" "${arguments[@]}" >"$work/$name.out" 2>&1
  status=$?
  took=$((SECONDS - started))
  if ((status != 0)); then
    fail "$name" "exit $status after $took s: $(tail_of "$work/$name.out" 6)"
    show_library_log "$name"
  elif [ "$command" = status ] && ! problem=$(python3 - "$work/$name.out" "$serial" 2>&1 <<'EOF'
import json, sys
status = [json.loads(l) for l in open(sys.argv[1]) if l.startswith("{") and '"event":"status"' in l]
if not status:
    sys.exit("no status object")
s = status[-1]
controller = next((d for d in s["devices"] if d["device"] == "Main uC"), None)
if s.get("serial_number") != int(sys.argv[2]):
    sys.exit(f"serial number {s.get('serial_number')}")
if controller is None or s.get("booted_version") != controller["packet"]["version"]:
    sys.exit(f"the camera booted {s.get('booted_version')}, the packet carries {controller and controller['packet']['version']}")
EOF
  ); then
    fail "$name" "$problem"
  else
    pass "$name"
    echo "  ($command took $took s)"
  fi
  wait_for_camera 60 || camera_up=0
done

# --- Images over bulk, packed bulk and isochronous -------------------------------------
# The camera numbers its images from its last restart, one per image request: a grab's
# first image is the number of requests the camera received since its last REBOOT (its
# trace), so that one grab's fault does not shift what the next one must get.
# Cases: name, tz3-grab's options.
grab_cases=(
  "bulk --mode bulk"
  "packed --mode bulk --packed"
  "isochronous --mode iso"
)
next_image() { awk '$2 == "1704" { n = 0 } $2 == "0615" { ++n } END { print n + 0 }' "$trace"; }
for case in "${grab_cases[@]}"; do
  read -r kind options <<<"$case"
  name="tz3-grab-$kind"
  if ((!camera_up)); then fail "$name" "no camera"; continue; fi
  first_image=$(next_image)
  # shellcheck disable=SC2086 # the options are words
  with_library_log "$name" "$bin/tz3-grab" -n 3 -o "$work/grab-$kind" $options >"$work/$name.out" 2>&1
  status=$?
  if ((status != 0)); then
    fail "$name" "exit $status: $(tail_of "$work/$name.out" 3)"
    show_library_log "$name"
  elif checked=$(python3 "$here/check_grabbed_images.py" "$work/grab-$kind" "$first_image" 3); then
    pass "$name"
    echo "  ($(tail -n 1 "$work/$name.out"); $checked)"
  else
    fail "$name" "$checked"
    show_library_log "$name"
  fi
done

stop_camera camera-server-stops

# --- The camera leaves the bus while a host program streams --------------------------
# A camera of its own, whose fifth image request pulls it off the bus (camsim/README.md,
# fault rules); it comes back restarted and is attached again.
name=unplug-while-streaming
start_camera usbip-camera-unplug "serial=$serial,fault=0615@5:unplug"
if ! wait_for_camera 60; then
  fail "$name" "the camera with the unplug rule did not come up: $(tail_of "$camera_log")"
else
  back=$work/camera-back
  with_library_log "$name" env LD_LIBRARY_PATH="$bin" "$bin/usblib_replug_host" libTz3_Usb.so.1 "$serial" "$back" \
    >"$work/$name.out" 2>&1 &
  host_pid=$!
  # The host says when it has met the loss; then the camera must come back on the bus.
  deadline=$((SECONDS + 120))
  until grep -q "waiting for" "$work/$name.out" || ! kill -0 "$host_pid" 2>/dev/null || ((SECONDS > deadline)); do
    sleep 0.2
  done
  if grep -q "waiting for" "$work/$name.out"; then
    if wait_for_camera 60 1; then touch "$back"; else echo "  (the camera did not come back within 60 s)"; fi
  fi
  waited=0
  while kill -0 "$host_pid" 2>/dev/null && ((waited < 1500)); do sleep 0.1; waited=$((waited + 1)); done
  kill -KILL "$host_pid" 2>/dev/null
  wait "$host_pid"
  status=$?
  sed 's/^/  /' "$work/$name.out"
  if ((status == 0)); then
    pass "$name"
  else
    fail "$name" "usblib_replug_host ended with $status: $(tail_of "$work/$name.out" 2)"
    show_library_log "$name"
  fi
fi
stop_camera camera-server-with-unplug-stops

# Transfers the library tried again after a try timed out: on this slow machine they
# happen; each is a path the emulated bus never takes.
retries=$(cat "$homes"/library/*/tz3_USB.log 2>/dev/null | grep -c "rw_usb: timeout transfer")
((retries > 0)) && echo "  (the library's logs hold $retries tries of a transfer that timed out)"
# What the kernel said about USB, for reading a failure next to the checks.
if ((failed > 0)); then
  echo "--- kernel messages about USB ---"
  dmesg | grep -iE 'usb|vhci|usbip' | tail -n 80
  echo "--- usbip port ---"
  usbip port 2>&1
  for log in "$work"/usbip-camera*.log; do echo "--- $log ---"; tail -n 20 "$log"; done
fi
echo "$passed passed, $failed failed"
