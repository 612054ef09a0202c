#!/usr/bin/env python3
"""Images per second through tz3.Camera.stream against tz3-grab, on the same fast emulated
camera, in one run: each side streams N images in a process of its own, the two take
turns, and the medians and their ratio are printed.

    python3 bench/python_stream_bench.py [--bin build/release/bin] [--width 640 --height 480]
                                          [--images 3000] [--queued 4] [--runs 5]

--bin is the folder of the built libTz3_Usb.so.1 and tz3-grab (build/release/bin when it
has them, else build/default/bin); the tz3 package is taken from the python/ folder
beside it. tz3-grab times from its first request to its last image; the Python side from
the stream's start to its last frame, touching nothing in the frames.
"""
import argparse
import os
import pathlib
import re
import resource
import statistics
import subprocess
import sys
import time

ROOT = pathlib.Path(__file__).resolve().parent.parent


def default_bin():
    for preset in ("release", "default"):
        folder = ROOT / "build" / preset / "bin"
        if (folder / "tz3-grab").exists():
            return folder
    return ROOT / "build" / "release" / "bin"


def environment(options, side):
    env = dict(os.environ)
    # A bus of each side's own: the sides never share the device mutex.
    env["TZ3_USB_SIM"] = f"timing=fast,image={options.width}x{options.height},bus=pybench{side}"
    env["TZ3_USB_LIBRARY"] = str(options.bin)
    env["PYTHONPATH"] = str(options.bin.parent / "python")
    return env


def child_cpu_seconds():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def run_tz3_grab(options):
    command = [options.bin / "tz3-grab", "-n", str(options.images), "--width", str(options.width), "--height",
               str(options.height), "--queued", str(options.queued)]
    out = subprocess.run(command, check=True, capture_output=True, text=True, env=environment(options, "grab")).stdout
    found = re.search(r"(\d+) images of \d+ bytes in [\d.]+ s: ([\d.]+) images/s, [\d.]+ MB/s, (\d+) failures", out)
    if not found or found.group(1) != str(options.images) or found.group(3) != "0":
        sys.exit(f"tz3-grab did not take {options.images} images: {out}")
    return float(found.group(2))


def run_python(options):
    command = [sys.executable, __file__, "--python-side", "--bin", str(options.bin), "--width", str(options.width),
               "--height", str(options.height), "--images", str(options.images), "--queued", str(options.queued)]
    out = subprocess.run(command, check=True, capture_output=True, text=True, env=environment(options, "py")).stdout
    return float(out.split()[0])


def python_side(options):
    import tz3

    with tz3.open() as camera:
        start = time.perf_counter()
        with camera.stream(options.width, options.height, queued=options.queued) as frames:
            for frame in frames:
                if frame.index + 1 == options.images:
                    break
        seconds = time.perf_counter() - start
        if frames.images != options.images or frames.failed or frames.lost:
            sys.exit(f"the stream took {frames.images} images, {frames.failed} failed, {frames.lost} lost")
    print(f"{options.images / seconds:.1f}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bin", type=pathlib.Path, default=None)
    parser.add_argument("--width", type=int, default=640)
    parser.add_argument("--height", type=int, default=480)
    parser.add_argument("--images", type=int, default=3000)
    parser.add_argument("--queued", type=int, default=4)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--python-side", action="store_true", help=argparse.SUPPRESS)
    options = parser.parse_args()
    options.bin = (options.bin or default_bin()).resolve()
    if options.python_side:
        python_side(options)
        return
    grab, python, grab_cpu, python_cpu = [], [], [], []
    for run in range(options.runs):
        before = child_cpu_seconds()
        grab.append(run_tz3_grab(options))
        between = child_cpu_seconds()
        python.append(run_python(options))
        # The whole process's CPU time (start-up included) per image, library threads too.
        grab_cpu.append((between - before) / options.images * 1e6)
        python_cpu.append((child_cpu_seconds() - between) / options.images * 1e6)
        print(f"run {run + 1}: tz3-grab {grab[-1]:9.1f} images/s ({grab_cpu[-1]:.0f} us CPU per image), "
              f"tz3.Camera.stream {python[-1]:9.1f} images/s ({python_cpu[-1]:.0f} us CPU per image)")
    grab_median, python_median = statistics.median(grab), statistics.median(python)
    print(f"{options.width}x{options.height}, {options.queued} queued, {options.images} images per run, "
          f"{options.runs} runs, library {options.bin / 'libTz3_Usb.so.1'}")
    ratios = sorted(p / g for p, g in zip(python, grab))
    print(f"median: tz3-grab {grab_median:.1f} images/s, tz3.Camera.stream {python_median:.1f} images/s, "
          f"ratio {python_median / grab_median:.2f} (of each run's pair: lowest {ratios[0]:.2f}, median "
          f"{statistics.median(ratios):.2f}, highest {ratios[-1]:.2f}); CPU per image (whole process, start-up "
          f"included) tz3-grab {statistics.median(grab_cpu):.0f} us, Python {statistics.median(python_cpu):.0f} us")


if __name__ == "__main__":
    main()
