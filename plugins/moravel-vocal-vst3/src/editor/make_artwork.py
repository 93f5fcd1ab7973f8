#!/usr/bin/env python3
"""Draws the editor's artwork, a 1024 x 1024 8-bit RGBA PNG, into the file named by the argument.

A rounded square with a teal-to-violet gradient on a transparent ground, a white ring, level bars
and an amber disc in its centre (the editor's pixel test samples the transparent corner and the disc).
Standard library only; the output is the same on every run.
"""
import math
import struct
import sys
import zlib

SIZE = 1024
INSET, CORNER = 64, 200
TOP, BOTTOM = (34, 197, 180), (98, 70, 214)
RING_INNER, RING_OUTER, RING = 300.0, 330.0, (245, 246, 247)
DISC_RADIUS, DISC = 170.0, (255, 196, 61)
BAR = (28, 32, 44)


def coverage(distance):
    """Anti-aliased edge: 1 inside, 0 outside, a one-pixel ramp across the edge."""
    return max(0.0, min(1.0, 0.5 - distance))


def rounded_square_distance(x, y):
    lo, hi = INSET + CORNER, SIZE - INSET - CORNER
    dx = max(lo - x, 0.0, x - hi)
    dy = max(lo - y, 0.0, y - hi)
    return math.hypot(dx, dy) - CORNER


def bars(x, y):
    """Four level bars in the ring's field, two on each side of the disc."""
    c = SIZE / 2
    for offset, half_height in ((-255, 50), (-210, 95), (210, 95), (255, 50)):
        if abs(x - (c + offset)) <= 12 and abs(y - c) <= half_height:
            return True
    return False


def pixel(x, y):
    px, py = x + 0.5, y + 0.5
    a = coverage(rounded_square_distance(px, py))
    if a == 0.0:
        return (0, 0, 0, 0)
    t = (py - INSET) / (SIZE - 2 * INSET)
    t = max(0.0, min(1.0, t))
    rgb = [TOP[k] + (BOTTOM[k] - TOP[k]) * t for k in range(3)]
    r = math.hypot(px - SIZE / 2, py - SIZE / 2)
    ring = max(0.0, min(1.0, min(r - RING_INNER + 0.5, RING_OUTER - r + 0.5)))
    rgb = [rgb[k] + (RING[k] - rgb[k]) * ring for k in range(3)]
    if bars(px, py):
        rgb = list(BAR)
    disc = coverage(r - DISC_RADIUS)
    rgb = [rgb[k] + (DISC[k] - rgb[k]) * disc for k in range(3)]
    return (round(rgb[0]), round(rgb[1]), round(rgb[2]), round(a * 255))


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def main():
    rows = bytearray()
    for y in range(SIZE):
        rows.append(0)  # filter: none
        for x in range(SIZE):
            rows.extend(pixel(x, y))
    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(bytes(rows), 9))
    png += chunk(b"IEND", b"")
    with open(sys.argv[1], "wb") as f:
        f.write(png)


if __name__ == "__main__":
    main()
