#!/bin/busybox sh
# PID 1 of the kernel check's guest (scripts/kernel-usb-check.sh puts it into the
# initramfs as /init). It loads the modules the initramfs carries, mounts the host's
# root filesystem (shared read-only over 9p) with writable scratch places over it,
# switches to it, runs the guest checks there and powers the guest off whatever happens:
# the host reads the result from the checks' closing line on the second serial port.
/bin/busybox --install -s /bin
export PATH=/bin

say() { echo "kernel-usb: $*"; }
# A setup failure is the guest's, not the checks': it goes to the transcript too, so that
# the host reports it, and the guest stops at once rather than at the time limit.
give_up() {
  say "GUEST SETUP FAILED: $*"
  echo "kernel-usb: GUEST SETUP FAILED: $*" > /dev/ttyS1
  poweroff -f
}

mount -t proc proc /proc || give_up "mount /proc"
mount -t sysfs sysfs /sys || give_up "mount /sys"
mount -t devtmpfs devtmpfs /dev || give_up "mount /dev"

# Dependencies come first in load-order; a module the kernel already has is fine.
for module in $(cat /lib/modules/load-order); do
  insmod "/lib/modules/$module.ko" 2>/tmp/insmod.err || grep -q "File exists" /tmp/insmod.err ||
    give_up "insmod $module: $(cat /tmp/insmod.err)"
done

# The host's files change under the guest only through the guest itself (never: it is
# read-only), so the page cache may keep them (cache=loose); programs start far faster.
root=/newroot
mount -t 9p -o ro,trans=virtio,version=9p2000.L,msize=512000,cache=loose hostroot "$root" ||
  give_up "mount the host's root over 9p"
mount -t proc proc "$root/proc" &&
  mount -t sysfs sysfs "$root/sys" &&
  mount -t devtmpfs devtmpfs "$root/dev" &&
  mkdir -p "$root/dev/pts" "$root/dev/shm" &&
  mount -t devpts -o gid=5,mode=620,ptmxmode=666 devpts "$root/dev/pts" &&
  mount -t tmpfs -o mode=1777 tmpfs "$root/dev/shm" &&
  mount -t tmpfs -o mode=755 tmpfs "$root/run" &&
  mount -t tmpfs -o mode=1777 tmpfs "$root/tmp" &&
  mount -t tmpfs -o mode=1777 tmpfs "$root/var/tmp" ||
  give_up "mount the guest's own /proc, /sys, /dev, /run, /tmp"

# USB/IP serves the camera on 127.0.0.1.
ip link set lo up || give_up "bring up the loopback interface"

checks=""
build=""
for word in $(cat /proc/cmdline); do
  case "$word" in
    tz3_checks=*) checks=${word#tz3_checks=} ;;
    tz3_build=*) build=${word#tz3_build=} ;;
  esac
done
[ -f "$root$checks" ] || give_up "no guest checks at '$checks' in the shared root"

say "guest up after $(cut -d' ' -f1 /proc/uptime) s of guest time; running $checks $build"
# The shared root becomes the guest's root (not a chroot, which systemd's tools detect
# and then refuse to act); its own static busybox (the check installs busybox-static)
# stays PID 1, copies the checks' output to the transcript and powers off at the end.
exec switch_root "$root" /bin/busybox sh -c '
  /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
    TERM=dumb /bin/bash "$0" "$1" 2>&1 | /bin/busybox tee /dev/ttyS1
  echo "kernel-usb: guest checks ended after $(/bin/busybox cut -d" " -f1 /proc/uptime) s of guest time"
  exec /bin/busybox poweroff -f' "$checks" "$build"
