#!/usr/bin/env bash
# The kernel check: the library and the programs of a build reach the emulated camera
# through a real Linux USB stack (usbcore, vhci-hcd, usbfs, udev) instead of the
# emulated bus. A Debian kernel boots under QEMU (TCG: no KVM needed) with this
# machine's root filesystem shared read-only over 9p, so the guest runs this machine's
# own glibc, libusb, udev and the build tree; tz3-usbip-camera serves the camera over
# USB/IP and attaches it to the guest's virtual host controller.
#
#   scripts/kernel-usb-check.sh [--skip-if-impossible] [BUILD_DIR]   (default build/default)
#
# Exit code 0 only when the guest printed its closing line with 0 failed. Where QEMU
# cannot start or the guest does not boot, it says so and fails; --skip-if-impossible
# (for a developer's machine, never CI) turns only that case into a loud skip.
# Environment: KERNEL_USB_TIME_LIMIT (seconds for the whole boot, default 900),
# KERNEL_USB_CACHE (default build/kernel-usb-cache). docs/kernel-usb-check.md says more.
set -euo pipefail
self=$(realpath "$0")
cd "$(dirname "$0")/.."
repo=$(pwd -P)
guest_dir=$repo/scripts/kernel-usb

skip_if_impossible=0
build_dir=build/default
for arg in "$@"; do
  case "$arg" in
    --skip-if-impossible) skip_if_impossible=1 ;;
    -h|--help) sed -n '2,16p' "$self" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "kernel-usb-check: unknown option $arg" >&2; exit 2 ;;
    *) build_dir=$arg ;;
  esac
done
build_dir=$(realpath "$build_dir")
cache=$(realpath -m "${KERNEL_USB_CACHE:-$repo/build/kernel-usb-cache}")
time_limit=${KERNEL_USB_TIME_LIMIT:-900}
# Top-level modules the guest loads; their dependencies are found in the modules
# themselves. virtio_pci and 9p carry the shared root, vhci-hcd the USB/IP camera.
wanted_modules=(virtio_pci 9pnet_virtio 9p vhci-hcd)

say() { echo "kernel-usb-check: $*"; }
# The machine cannot run the check at all (no QEMU, no kernel, no boot): never a pass.
impossible() {
  echo "kernel-usb-check: ******** CANNOT RUN THE KERNEL CHECK: $* ********" >&2
  if ((skip_if_impossible)); then
    echo "kernel-usb-check: ******** SKIPPED (--skip-if-impossible): nothing was checked ********" >&2
    exit 0
  fi
  exit 1
}
as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }

# --- What the guest runs: everything comes from the build tree ----------------------
# The guest reaches the build by the same path as this machine; the kernel command line
# carries it, so it must not hold spaces.
case "$build_dir$repo" in *[[:space:]]*) say "the paths $repo and $build_dir must not contain spaces" >&2; exit 1 ;; esac
missing=()
for f in bin/vrdmon-cli bin/tz3-grab bin/tz3-usbip-camera bin/libTz3_Usb.so.1 bin/usblib_replug_host \
         bin/unmarked_packet_writer packaging/60-tz3-camera.rules; do
  [ -e "$build_dir/$f" ] || missing+=("$f")
done
if ((${#missing[@]})); then
  say "the build $build_dir lacks: ${missing[*]}" >&2
  say "build them: cmake --build $build_dir --target vrdmon-cli tz3-grab tz3-usbip-camera Tz3_Usb usblib_replug_host unmarked_packet_writer" >&2
  exit 1
fi
for tool in qemu-system-x86_64 apt-get apt-cache dpkg-deb timeout; do
  command -v "$tool" >/dev/null || impossible "$tool is not installed (bash scripts/install-deps.sh kernel-usb)"
done
# The initramfs needs a busybox that runs without any library.
busybox=/bin/busybox
if [ ! -x "$busybox" ] || [[ "$("$busybox" 2>&1)" != *BusyBox* ]] || ldd "$busybox" >/dev/null 2>&1; then
  impossible "no static busybox at $busybox (bash scripts/install-deps.sh kernel-usb)"
fi

# --- The kernel: Debian's current one, downloaded once per version --------------------
# linux-image-amd64 depends on the newest kernel of the release the package lists
# describe, by version: "Depends: linux-image-6.1.0-58-amd64 (= 6.1.194-1)". Without
# lists (or with lists too old for the mirror) apt is refreshed once.
newest_kernel() {
  apt-cache show --no-all-versions linux-image-amd64 2>/dev/null |
    sed -n 's/^Depends: \(linux-image-[0-9][^ ,]*\) (= \([^)]*\)).*/\1 \2/p' | head -n 1
}
refreshed=0
refresh_package_lists() {
  ((refreshed)) && return 1
  refreshed=1
  say "refreshing the package lists"
  as_root apt-get update -qq
}
read -r package version < <(newest_kernel) || true
if [ -z "${version:-}" ] && refresh_package_lists; then read -r package version < <(newest_kernel) || true; fi
[ -n "${version:-}" ] || impossible "apt knows no linux-image-amd64 with a kernel version: no Debian kernel to boot"
kernel_dir=$cache/${package}_$version
deb=$kernel_dir/package.deb
mkdir -p "$kernel_dir"
if [ ! -s "$deb" ]; then
  say "downloading $package $version"
  download() { (cd "$kernel_dir" && rm -f ./*.deb.part && apt-get download -qq -o APT::Sandbox::User=root "$package=$version"); }
  if ! download; then
    # The mirror may have moved on since the lists were read: a newer kernel is fetched
    # under its own key.
    refresh_package_lists || impossible "apt-get download $package=$version failed"
    read -r package version < <(newest_kernel) || impossible "apt knows no kernel after refreshing its lists"
    kernel_dir=$cache/${package}_$version
    deb=$kernel_dir/package.deb
    mkdir -p "$kernel_dir"
    download || impossible "apt-get download $package=$version failed"
  fi
  mv "$kernel_dir/${package}_"*.deb "$deb"
fi

# --- Kernel image and modules, unpacked once per module list ----------------------
# The package holds no modules.dep (depmod makes it at install time): each module's
# own "depends=" record gives its dependencies, and load-order lists them depth first.
module_bytes() {
  local tool=cat
  case "$1" in *.ko.xz) tool=xz ;; *.ko.zst) tool=zstd ;; *.ko.gz) tool=gzip ;; esac
  command -v "$tool" >/dev/null || { say "$1 is compressed and $tool is not installed" >&2; return 1; }
  case "$1" in
    *.ko.xz) xz -dc "$1" ;;
    *.ko.zst) zstd -qdc "$1" ;;
    *.ko.gz) gzip -dc "$1" ;;
    *) cat "$1" ;;
  esac
}
modules_key="${wanted_modules[*]}"
if [ "$(cat "$kernel_dir/modules.key" 2>/dev/null)" != "$modules_key" ] || [ ! -s "$kernel_dir/vmlinuz" ]; then
  say "unpacking $package $version"
  unpacked=$(mktemp -d "$kernel_dir/unpacked.XXXXXX")
  dpkg-deb -x "$deb" "$unpacked"
  module_root=$(echo "$unpacked"/lib/modules/*)
  declare -A module_file=()
  while IFS= read -r f; do
    name=${f##*/}; name=${name%%.ko*}
    module_file[${name//-/_}]=$f
  done < <(find "$module_root/kernel" -name '*.ko*')
  rm -rf "$kernel_dir/modules"; mkdir -p "$kernel_dir/modules"
  declare -A placed=()
  load_order=()
  place_module() {
    local key=${1//-/_} dep
    [ -n "${placed[$key]:-}" ] && return 0
    placed[$key]=1
    if [ -z "${module_file[$key]:-}" ]; then
      # Built into the kernel: nothing to load.
      grep -q "/${1}.ko\$\|/${key}.ko\$" "$module_root/modules.builtin" && return 0
      say "module $1 is neither in $package nor built in" >&2; return 1
    fi
    module_bytes "${module_file[$key]}" > "$kernel_dir/modules/$key.ko"
    for dep in $(tr '\0' '\n' < "$kernel_dir/modules/$key.ko" | sed -n 's/^depends=//p' | tr ',' ' '); do
      place_module "$dep"
    done
    load_order+=("$key")
  }
  for m in "${wanted_modules[@]}"; do place_module "$m"; done
  printf '%s\n' "${load_order[@]}" > "$kernel_dir/modules/load-order"
  cp "$unpacked"/boot/vmlinuz-* "$kernel_dir/vmlinuz"
  rm -rf "$unpacked"
  echo "$modules_key" > "$kernel_dir/modules.key"
fi

# --- The initramfs: busybox, the modules and the guest's init --------------------------
initramfs=$kernel_dir/initramfs.cpio
initramfs_key=$( { sha256sum "$self" "$guest_dir/init.sh" "$busybox"; cat "$kernel_dir/modules/load-order"; } | sha256sum)
if [ "$(cat "$initramfs.key" 2>/dev/null)" != "$initramfs_key" ] || [ ! -s "$initramfs" ]; then
  say "building the initramfs"
  stage=$(mktemp -d)
  mkdir -p "$stage"/{bin,dev,proc,sys,tmp,newroot,lib/modules}
  cp "$busybox" "$stage/bin/busybox"
  cp "$guest_dir/init.sh" "$stage/init"
  chmod 755 "$stage/init"
  cp "$kernel_dir"/modules/* "$stage/lib/modules/"
  # Uncompressed: the kernel unpacks it faster than it would inflate it, and it is small.
  (cd "$stage" && find . | "$busybox" cpio -o -H newc -R 0:0 2>/dev/null) > "$initramfs.part"
  rm -rf "$stage"
  mv "$initramfs.part" "$initramfs"
  echo "$initramfs_key" > "$initramfs.key"
fi

# --- The boot -------------------------------------------------------------------------
logs=$build_dir/kernel-usb-check
mkdir -p "$logs"
console=$logs/console.log
transcript=$logs/transcript.log
rm -f "$console" "$transcript"
# The console (ttyS0) shows the kernel and everything the guest prints; the transcript
# (ttyS1) gets only the guest checks' own output, so that kernel messages never cut into
# the lines read below. quiet keeps the console to warnings; panic=-1 with -no-reboot
# ends QEMU at once if the guest's init dies instead of waiting for the time limit.
append="console=ttyS0 quiet panic=-1 tz3_checks=$guest_dir/guest-checks.sh tz3_build=$build_dir"
say "booting $package $version under QEMU (TCG), limit ${time_limit} s; console in $console"
started=$EPOCHREALTIME
boot_seconds=""
set +e
# Standard input from /dev/null: CI has none, and the guest must never wait on it.
timeout --kill-after=10 "$time_limit" qemu-system-x86_64 \
    -accel tcg,thread=multi -smp 2 -m 1536 -nographic -no-reboot -nic none \
    -serial mon:stdio -serial "file:$transcript" \
    -kernel "$kernel_dir/vmlinuz" -initrd "$initramfs" -append "$append" \
    -virtfs local,path=/,mount_tag=hostroot,security_model=none,readonly=on,multidevs=remap \
    </dev/null 2>&1 |
  # The firmware's and the kernel's terminal controls and line ends are not for a log.
  sed -u 's/\x1b\[[0-9;?]*[A-Za-z]//g; s/\x1bc//g; s/\r$//' |
  while IFS= read -r line; do
    printf '%s\n' "$line" | tee -a "$console"
    if [ -z "$boot_seconds" ] && [[ "$line" == *"kernel-usb: guest up"* ]]; then
      boot_seconds=$(awk -v a="$started" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.1f", b - a }')
      echo "kernel-usb-check: the guest was up after $boot_seconds s (wall)" | tee -a "$console"
    fi
  done
qemu_status=${PIPESTATUS[0]}
set -e
elapsed=$(awk -v a="$started" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.1f", b - a }')

if [ "$qemu_status" -eq 124 ] || [ "$qemu_status" -eq 137 ]; then
  say "QEMU was stopped after the time limit of ${time_limit} s (wall ${elapsed} s)" >&2
  say "FAILED: the guest did not finish" >&2
  exit 1
fi
if ! grep -q "kernel-usb: guest up" "$console"; then
  tail -n 30 "$console" >&2 || true
  impossible "QEMU (exit status $qemu_status) did not bring the guest up; console in $console"
fi
closing=$(tr -d '\r' < "$transcript" 2>/dev/null | grep -E '^[0-9]+ passed, [0-9]+ failed$' | tail -n 1 || true)
say "the whole boot took ${elapsed} s (wall)"
if [ -z "$closing" ]; then
  say "FAILED: the guest printed no closing line (transcript in $transcript)" >&2
  exit 1
fi
echo "kernel-usb: $closing"
[[ "$closing" == *" 0 failed" ]]
