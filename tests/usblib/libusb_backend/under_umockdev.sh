#!/bin/sh
# Runs a test program under umockdev's preload library, which has to come before every
# other library (ASan's runtime included, hence its link-order check is off), on the
# real-USB path of the device access layer (no emulated bus, the build's identifiers).
LD_PRELOAD="libumockdev-preload.so.0${LD_PRELOAD:+:$LD_PRELOAD}"
ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0"
export LD_PRELOAD ASAN_OPTIONS
unset TZ3_USB_SIM TZ3_USB_IDS
exec "$@"
