"""The emulated camera's picture."""

import numpy


def pattern(m, width, height):
    """Image m of the emulated camera: pixel i is ((i + 3m) AND 0x0FFF) x 16."""
    i = numpy.arange(width * height, dtype=numpy.uint32)
    return (((i + 3 * m) & 0x0FFF) * 16).astype(numpy.uint16).reshape(height, width)


def read_pgm16(path):
    """A 16-bit binary PGM file (big-endian samples) as a (height, width) uint16 array."""
    data = path.read_bytes()
    magic, size, maxval, pixels = data.split(b"\n", 3)
    assert magic == b"P5" and maxval == b"65535", path
    width, height = (int(v) for v in size.split())
    return numpy.frombuffer(pixels, dtype=">u2").astype(numpy.uint16).reshape(height, width)
