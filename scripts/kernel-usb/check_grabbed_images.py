#!/usr/bin/env python3
"""Checks the images tz3-grab wrote against the emulated camera's test picture.

    check_grabbed_images.py FOLDER FIRST COUNT [WIDTH HEIGHT]

FOLDER must hold exactly image_00000.pgm ... image_<COUNT-1>.pgm, 16-bit PGM files (most
significant byte first), and file k must be the camera's image FIRST + k: pixel i of
image m is ((i + 3m) AND 0x0FFF) x 16. Prints one line saying what held or the first
thing that did not; exit code 0 when everything held.
"""
import pathlib
import sys


def pattern(m, pixels):
    """The camera's image m, big-endian as the PGM file holds it."""
    # Pixel values repeat every 4096 pixels: one period, started at image m's offset.
    period = b"".join(((v & 0x0FFF) * 16).to_bytes(2, "big") for v in range(4096))
    start = (3 * m) & 0x0FFF
    turns = (pixels + start) // 4096 + 1
    return (period * turns)[2 * start:2 * (start + pixels)]


def which_image(data):
    """The camera's image number (modulo 4096) a picture starts like, or None."""
    first = int.from_bytes(data[:2], "big")
    if first % 16:
        return None
    return ((first // 16) * pow(3, -1, 4096)) % 4096


def check(folder, first, count, width, height):
    header = f"P5\n{width} {height}\n65535\n".encode()
    names = sorted(p.name for p in folder.glob("image_*.pgm"))
    wanted = [f"image_{k:05d}.pgm" for k in range(count)]
    if names != wanted:
        return f"{folder} holds {names[:5]}{' ...' if len(names) > 5 else ''}, not {count} images from image_00000.pgm"
    for k, name in enumerate(wanted):
        data = (folder / name).read_bytes()
        if not data.startswith(header):
            return f"{name} does not start with the header {header!r}: {data[:20]!r}"
        pixels = data[len(header):]
        if len(pixels) != 2 * width * height:
            return f"{name} holds {len(pixels)} bytes of pixels, not {2 * width * height}"
        m = first + k
        expected = pattern(m, width * height)
        if pixels != expected:
            i = next(i for i in range(width * height) if pixels[2 * i:2 * i + 2] != expected[2 * i:2 * i + 2])
            seen = which_image(pixels)
            looks = f"; it starts as the camera's image {seen} does" if seen is not None else ""
            return (f"{name}: pixel {i} is 0x{int.from_bytes(pixels[2 * i:2 * i + 2], 'big'):04X}, image {m} "
                    f"has 0x{int.from_bytes(expected[2 * i:2 * i + 2], 'big'):04X}{looks}")
    return None


def main(argv):
    if len(argv) not in (4, 6):
        print(__doc__.strip().splitlines()[2].strip(), file=sys.stderr)
        return 2
    folder = pathlib.Path(argv[1])
    first, count = int(argv[2]), int(argv[3])
    width, height = (int(argv[4]), int(argv[5])) if len(argv) == 6 else (640, 480)
    problem = check(folder, first, count, width, height)
    if problem:
        print(problem)
        return 1
    print(f"images {first} to {first + count - 1} of the camera, every pixel")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
