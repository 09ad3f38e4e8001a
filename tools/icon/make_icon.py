#!/usr/bin/env python3
"""Draws the simulator's window icon (data/res/tarnel.png): a small handheld
with a green screen and three keys on a transparent ground, 32 x 32 pixels.

Run it from anywhere after changing the drawing; the picture is kept in
data/ so that building needs no Python.
"""
import os
import struct
import zlib

SIZE = 32
BODY = (52, 64, 84, 255)
EDGE = (28, 34, 46, 255)
SCREEN = (156, 204, 120, 255)
KEY = (214, 220, 228, 255)
CLEAR = (0, 0, 0, 0)


def pixel(x, y):
    # Rounded body from (7, 2) to (24, 29).
    if not (7 <= x <= 24 and 2 <= y <= 29):
        return CLEAR
    corner = (x in (7, 24)) and (y in (2, 29))
    if corner:
        return CLEAR
    if x in (7, 24) or y in (2, 29):
        return EDGE
    if 10 <= x <= 21 and 5 <= y <= 16:
        return SCREEN
    for kx in (10, 15, 20):
        if kx <= x <= kx + 1 and 21 <= y <= 23:
            return KEY
    return BODY


def png(width, height, rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    raw = b"".join(b"\x00" + bytes(c for p in row for c in p) for row in rows)
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) +
            chunk(b"IEND", b""))


def main():
    rows = [[pixel(x, y) for x in range(SIZE)] for y in range(SIZE)]
    target = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "data", "res", "tarnel.png")
    with open(target, "wb") as out:
        out.write(png(SIZE, SIZE, rows))


if __name__ == "__main__":
    main()
