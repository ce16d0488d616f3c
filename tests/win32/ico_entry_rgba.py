#!/usr/bin/env python3
"""Decodes one PNG image of an .ico file to RGBA rows (top to bottom) and writes them as a C++
header, so a test can compare what Windows loads with the source pixels.
Usage: ico_entry_rgba.py ICON.ico SIZE OUT.h"""
import struct
import sys
import zlib


def png_rgba(data):
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "entry is not a PNG image"
    pos, idat, header = 8, b"", None
    while pos < len(data):
        (length,) = struct.unpack(">I", data[pos:pos + 4])
        kind = data[pos + 4:pos + 8]
        body = data[pos + 8:pos + 8 + length]
        pos += 12 + length
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
    width, height, depth, colour, _, _, interlace = header
    assert depth == 8 and colour == 6 and interlace == 0, "expected 8-bit RGBA, not interlaced"
    raw = zlib.decompress(idat)
    stride = width * 4
    rows, prev = [], bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for x in range(stride):
            a = line[x - 4] if x >= 4 else 0
            b = prev[x]
            c = prev[x - 4] if x >= 4 else 0
            if kind == 1:
                line[x] = (line[x] + a) & 255
            elif kind == 2:
                line[x] = (line[x] + b) & 255
            elif kind == 3:
                line[x] = (line[x] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                pred = a if pa <= pb and pa <= pc else b if pb <= pc else c
                line[x] = (line[x] + pred) & 255
        rows.append(bytes(line))
        prev = line
    return width, height, b"".join(rows)


def main():
    path, size, out = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    data = open(path, "rb").read()
    _, _, count = struct.unpack("<HHH", data[:6])
    for i in range(count):
        w, h, _, _, _, _, length, offset = struct.unpack("<BBBBHHII", data[6 + 16 * i:22 + 16 * i])
        if (w or 256) == size and (h or 256) == size:
            width, height, pixels = png_rgba(data[offset:offset + length])
            break
    else:
        sys.exit(f"no {size}x{size} image in {path}")
    body = ",".join(str(b) for b in pixels)
    with open(out, "w") as f:
        f.write("// Generated from the application icon by ico_entry_rgba.py.\n#pragma once\n")
        f.write(f"inline constexpr unsigned kIconWidth = {width};\n")
        f.write(f"inline constexpr unsigned kIconHeight = {height};\n")
        f.write(f"inline constexpr unsigned char kIconRgba[] = {{{body}}};\n")


if __name__ == "__main__":
    main()
