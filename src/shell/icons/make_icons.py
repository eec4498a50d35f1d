#!/usr/bin/env python3
"""Draws the program's icons (a "Q" ring on a rounded square) as PNG files.

Run from this folder; the PNGs are committed, so the build does not need Python."""
import math
import struct
import zlib

BACKGROUND = (38, 52, 86)
INK = (236, 226, 200)


def coverage(x, y, size):
    """How much of the pixel at (x, y) the shapes cover, with 4x4 supersampling."""
    inside_bg = inside_ink = 0
    for sy in range(4):
        for sx in range(4):
            u = (x + (sx + 0.5) / 4) / size
            v = (y + (sy + 0.5) / 4) / size
            # Rounded square with corner radius 0.2.
            dx = max(abs(u - 0.5) - 0.3, 0)
            dy = max(abs(v - 0.5) - 0.3, 0)
            if math.hypot(dx, dy) <= 0.2:
                inside_bg += 1
                r = math.hypot(u - 0.47, v - 0.46)
                ring = 0.2 <= r <= 0.3
                # The tail: a slanted bar from the ring's lower right outwards.
                t = (u - 0.55) * 0.7071 + (v - 0.55) * 0.7071
                n = -(u - 0.55) * 0.7071 + (v - 0.55) * 0.7071
                tail = 0.0 <= t <= 0.26 and abs(n) <= 0.045
                if ring or tail:
                    inside_ink += 1
    return inside_bg / 16, inside_ink / 16


def png(size):
    rows = []
    for y in range(size):
        row = bytearray([0])
        for x in range(size):
            bg, ink = coverage(x, y, size)
            alpha = bg
            color = [
                round((BACKGROUND[i] * (bg - ink) + INK[i] * ink) / bg) if bg else 0
                for i in range(3)
            ]
            row += bytes(color + [round(alpha * 255)])
        rows.append(bytes(row))
    raw = b"".join(rows)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


for name, size in (("32x32.png", 32), ("128x128.png", 128), ("128x128@2x.png", 256)):
    with open(name, "wb") as f:
        f.write(png(size))
