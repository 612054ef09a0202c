#!/usr/bin/env python3
"""Takes a stream of images from the camera with SERIAL through the Python package tz3 and
checks that they are the emulated camera's picture: frame k is image FIRST + k, whose
pixel i is ((i + 3m) AND 0x0FFF) x 16. Used on the installed package (package-check.sh)
and wherever the library reaches the camera through a real USB stack.

    python_stream_check.py --serial S [--width W --height H --first M --frames N --mode bulk|iso]

Prints one line with what held (or the first thing that did not); exit code 0 when
everything held.
"""
import argparse
import sys
import time

import numpy

import tz3


def pattern(m, width, height):
    i = numpy.arange(width * height, dtype=numpy.uint32)
    return (((i + 3 * m) & 0x0FFF) * 16).astype(numpy.uint16).reshape(height, width)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--serial", type=int, required=True)
    parser.add_argument("--width", type=int, default=640)
    parser.add_argument("--height", type=int, default=480)
    parser.add_argument("--first", type=int, default=0, help="the camera's number of the first image")
    parser.add_argument("--frames", type=int, default=20)
    parser.add_argument("--mode", choices=["bulk", "iso"])
    options = parser.parse_args()
    try:
        with tz3.open(serial=options.serial) as camera:
            if options.mode:
                camera.transfer(options.mode)
            start = time.monotonic()
            with camera.stream(options.width, options.height) as frames:
                for frame in frames:
                    m = options.first + frame.index
                    if not numpy.array_equal(frame.array, pattern(m, options.width, options.height)):
                        print(f"frame {frame.index} is not the camera's image {m}")
                        return 1
                    if frame.index + 1 == options.frames:
                        break
            seconds = time.monotonic() - start
            kind = {tz3.REAL: "a real camera", tz3.EMULATED: "the emulated camera of TZ3_USB_SIM",
                    tz3.EMULATED_ON_USB: "the emulated camera on USB"}[camera.kind]
    except tz3.Error as error:
        print(f"tz3.Error 0x{error.word:08X}: {error}")
        return 1
    if frames.images != options.frames or frames.failed or frames.lost:
        print(f"{frames.images} images, {frames.failed} failed, {frames.lost} lost")
        return 1
    print(f"tz3 {tz3.__version__} from {tz3.__file__}: {options.frames} frames of {options.width}x{options.height} "
          f"from {kind} (serial {options.serial}), images {options.first} to {options.first + options.frames - 1} "
          f"as the camera's picture, {options.frames / seconds:.0f} images/s")
    return 0


if __name__ == "__main__":
    sys.exit(main())
