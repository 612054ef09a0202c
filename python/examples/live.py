#!/usr/bin/env python3
"""A camera's live image through the Python package tz3.

Shows the stream in an OpenCV window when cv2 can be imported and there is a display (q
or Esc ends it), else prints once a second what arrived: images per second, failed and lost images, and the
newest image's darkest, mean and brightest pixel.

    TZ3_USB_SIM=motion=bar python3 live.py            # an emulated camera
    python3 live.py --serial 1234567 --width 1280 --height 960 --mode bulk --packed
"""
import argparse
import os
import sys
import time

import tz3

try:
    import cv2
except ImportError:
    cv2 = None


def show(frame, title):
    # The camera's 12-bit values stand in the high bits of each 16-bit pixel.
    cv2.imshow(title, (frame.array >> 8).astype("uint8"))
    key = cv2.waitKey(1) & 0xFF
    return key not in (ord("q"), 27) and cv2.getWindowProperty(title, cv2.WND_PROP_VISIBLE) >= 1


def main():
    parser = argparse.ArgumentParser(description="Shows a camera's live image.")
    parser.add_argument("--camera", type=int, help="device number (default 0)")
    parser.add_argument("--serial", type=int, help="the camera's serial number")
    parser.add_argument("--width", type=int, default=640)
    parser.add_argument("--height", type=int, default=480)
    parser.add_argument("--mode", choices=["bulk", "iso"], help="image endpoint (default: as opened)")
    parser.add_argument("--packed", action="store_true", help="12-bit packed data (bulk only)")
    parser.add_argument("--queued", type=int, default=4, help="requests waiting in the library")
    parser.add_argument("--seconds", type=float, help="end after this long (default: when stopped)")
    parser.add_argument("--print", action="store_true", help="print figures even where OpenCV is installed")
    options = parser.parse_args()
    # OpenCV's window system ends the process when it finds no display to open on.
    has_display = sys.platform == "win32" or os.environ.get("DISPLAY") or os.environ.get("WAYLAND_DISPLAY")
    window = cv2 is not None and has_display and not options.print

    with tz3.open(number=options.camera, serial=options.serial) as camera:
        if options.mode or options.packed:
            camera.transfer(options.mode, packed=options.packed)
        title = f"tz3 camera {camera.serial}" + (" (emulated)" if camera.emulated else "")
        print(f"{title}: {options.width}x{options.height}, {camera.transfer_parameters()}")
        started = last_report = time.monotonic()
        images_at_report = 0
        try:
            with camera.stream(options.width, options.height, queued=options.queued) as frames:
                for frame in frames:
                    if window and not show(frame, title):
                        break
                    now = time.monotonic()
                    if now - last_report >= 1.0:
                        rate = (frames.images - images_at_report) / (now - last_report)
                        pixels = frame.array
                        print(f"{rate:7.1f} images/s  failed {frames.failed}  lost {frames.lost}  "
                              f"newest #{frame.index}: min {pixels.min()} mean {pixels.mean():.0f} max {pixels.max()}")
                        last_report, images_at_report = now, frames.images
                    if options.seconds is not None and now - started >= options.seconds:
                        break
        except KeyboardInterrupt:
            pass
        if frames.last_error:
            print(f"last error: {tz3.error_text(frames.last_error)}")
        print(f"{frames.images} images, {frames.failed} failed, {frames.lost} lost")


if __name__ == "__main__":
    main()
