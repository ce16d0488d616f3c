#!/usr/bin/env python3
"""Draws the Tamblix terminal icon and writes icons/32x32.png, icons/128x128.png and
icons/icon.ico (seven PNG images: 16, 24, 32, 48, 64, 128 and 256 pixels).

The icon: a rounded dark square with a green ">" prompt and a light "_" cursor.
Pure Python (zlib only). Run from anywhere: python3 tools/make_icons.py
"""

import math
import pathlib
import struct
import zlib

BACKGROUND = (0x22, 0x27, 0x2E)
BORDER = (0x44, 0x4C, 0x56)
PROMPT = (0x57, 0xAB, 0x5A)
CURSOR = (0xD6, 0xDE, 0xE6)

ICO_SIZES = (16, 24, 32, 48, 64, 128, 256)
SUPERSAMPLE = 4


def rounded_square_distance(x, y, inset, radius):
    """Signed distance from (x, y) to a rounded square in the unit square (negative inside)."""
    cx = abs(x - 0.5) - (0.5 - inset - radius)
    cy = abs(y - 0.5) - (0.5 - inset - radius)
    outside = math.hypot(max(cx, 0.0), max(cy, 0.0))
    inside = min(max(cx, cy), 0.0)
    return outside + inside - radius


def segment_distance(x, y, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)))
    return math.hypot(x - (ax + t * dx), y - (ay + t * dy))


def shapes_at(x, y, size):
    """Coverage of (background, border, prompt, cursor) at one sample point."""
    # Small images get a plainer, bolder glyph so that it stays legible.
    small = size <= 24
    inset = 0.03 if small else 0.055
    radius = 0.16 if small else 0.19
    edge = rounded_square_distance(x, y, inset, radius)
    background = edge <= 0.0
    border_width = max(1.0 / size, 0.018)
    border = background and edge > -border_width and not small
    stroke = 0.105 if small else 0.075
    prompt = (segment_distance(x, y, 0.26, 0.31, 0.47, 0.5) <= stroke / 2 or
              segment_distance(x, y, 0.47, 0.5, 0.26, 0.69) <= stroke / 2)
    cursor = 0.53 <= x <= 0.77 and (0.69 - stroke) <= y <= 0.69
    return background, border, prompt, cursor


def render(size):
    """RGBA rows, top to bottom, with straight (not premultiplied) alpha."""
    rows = []
    n = SUPERSAMPLE
    for py in range(size):
        row = bytearray()
        for px in range(size):
            r = g = b = covered = 0.0
            for sy in range(n):
                for sx in range(n):
                    x = (px + (sx + 0.5) / n) / size
                    y = (py + (sy + 0.5) / n) / size
                    background, border, prompt, cursor = shapes_at(x, y, size)
                    if not background:
                        continue
                    colour = BACKGROUND
                    if border:
                        colour = BORDER
                    if prompt:
                        colour = PROMPT
                    if cursor:
                        colour = CURSOR
                    r += colour[0]
                    g += colour[1]
                    b += colour[2]
                    covered += 1
            if covered:
                row += bytes((round(r / covered), round(g / covered), round(b / covered),
                              round(255 * covered / (n * n))))
            else:
                row += bytes(4)
        rows.append(bytes(row))
    return rows


def png(size, rows):
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

    # 8-bit RGBA (colour type 6), no interlace; every row with filter type 0.
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    raw = b"".join(b"\x00" + row for row in rows)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def ico(images):
    """An icon file whose entries are PNG images; 256 is written as 0 in the directory."""
    header = struct.pack("<HHH", 0, 1, len(images))
    offset = len(header) + 16 * len(images)
    directory = b""
    data = b""
    for size, image in images:
        dimension = 0 if size >= 256 else size
        directory += struct.pack("<BBBBHHII", dimension, dimension, 0, 0, 1, 32, len(image),
                                 offset + len(data))
        data += image
    return header + directory + data


def main():
    out = pathlib.Path(__file__).resolve().parent.parent / "icons"
    out.mkdir(exist_ok=True)
    images = {size: png(size, render(size)) for size in ICO_SIZES}
    (out / "32x32.png").write_bytes(images[32])
    (out / "128x128.png").write_bytes(images[128])
    (out / "icon.ico").write_bytes(ico([(size, images[size]) for size in ICO_SIZES]))


if __name__ == "__main__":
    main()
