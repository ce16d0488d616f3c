#!/usr/bin/env python3
"""Writes a stand-in application icon (seven 32-bit PNG images, 16 to 256 pixels) for builds
made before icons/icon.ico exists. Usage: placeholder_icon.py OUT.ico"""
import struct
import sys
import zlib

SIZES = [16, 24, 32, 48, 64, 128, 256]


def png(size):
    rows = []
    for y in range(size):
        row = bytearray([0])  # filter: none
        for x in range(size):
            # Opaque inside a circle, half-transparent ring, clear corners; colours that differ
            # along both axes so that flips and channel swaps show.
            cx, cy = x - (size - 1) / 2, y - (size - 1) / 2
            d = (cx * cx + cy * cy) ** 0.5 / (size / 2)
            alpha = 255 if d < 0.75 else 128 if d < 0.95 else 0
            row += bytes([x * 255 // (size - 1), y * 255 // (size - 1), 64, alpha])
        rows.append(bytes(row))

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(b"".join(rows), 9)) + chunk(b"IEND", b""))


def main():
    images = [png(s) for s in SIZES]
    out = bytearray(struct.pack("<HHH", 0, 1, len(images)))
    offset = 6 + 16 * len(images)
    for size, data in zip(SIZES, images):
        out += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    for data in images:
        out += data
    with open(sys.argv[1], "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main()
