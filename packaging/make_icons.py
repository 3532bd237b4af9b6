#!/usr/bin/env python3
"""Draws the bundle icons from the window icon's pixels.

    make_icons.py WINDOW_ICON.rgba OUTPUT_FOLDER

WINDOW_ICON.rgba holds the 32 x 32 RGBA window icon (rows top to bottom). The design is drawn on
a 32-pixel grid, so the larger sizes are whole-number enlargements of it, pixel for pixel:
32x32.png is the window icon itself, 128x128.png is 4 times and 128x128@2x.png 8 times as large.
icon.ico and icon.icns hold the same three images as PNG entries. Only the standard library is
used, so the build needs nothing beyond python3.
"""
import os
import struct
import sys
import zlib

SIDE = 32


def scaled_rows(rgba, factor):
    rows = []
    for y in range(SIDE):
        row = bytearray()
        for x in range(SIDE):
            row += rgba[(y * SIDE + x) * 4:(y * SIDE + x) * 4 + 4] * factor
        rows.extend([bytes(row)] * factor)
    return rows


def png(rows):
    height = len(rows)
    width = len(rows[0]) // 4

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

    raw = b"".join(b"\x00" + row for row in rows)
    return (b"\x89PNG\r\n\x1a\n" +
            chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def ico(images):
    """images: (side, png bytes); PNG-compressed entries, as Windows Vista and later read them."""
    header = struct.pack("<HHH", 0, 1, len(images))
    offset = len(header) + 16 * len(images)
    entries, data = b"", b""
    for side, image in images:
        # 0 stands for 256 in the one-byte size fields.
        entries += struct.pack("<BBBBHHII", side % 256, side % 256, 0, 0, 1, 32, len(image),
                               offset + len(data))
        data += image
    return header + entries + data


def icns(entries):
    """entries: (four-character type, png bytes)."""
    body = b"".join(kind + struct.pack(">I", 8 + len(image)) + image for kind, image in entries)
    return b"icns" + struct.pack(">I", 8 + len(body)) + body


def write(path, data):
    temporary = path + ".tmp"
    with open(temporary, "wb") as out:
        out.write(data)
    os.replace(temporary, path)


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: make_icons.py WINDOW_ICON.rgba OUTPUT_FOLDER")
    with open(sys.argv[1], "rb") as source:
        rgba = source.read()
    if len(rgba) != SIDE * SIDE * 4:
        sys.exit(f"{sys.argv[1]}: expected {SIDE * SIDE * 4} bytes of RGBA, found {len(rgba)}")
    folder = sys.argv[2]
    os.makedirs(folder, exist_ok=True)
    small, large, double = (png(scaled_rows(rgba, f)) for f in (1, 4, 8))
    write(os.path.join(folder, "32x32.png"), small)
    write(os.path.join(folder, "128x128.png"), large)
    write(os.path.join(folder, "128x128@2x.png"), double)
    write(os.path.join(folder, "icon.ico"), ico([(32, small), (128, large), (256, double)]))
    # icp5: 32 x 32, ic07: 128 x 128, ic08: 256 x 256, ic13: 128 x 128 at twice the density.
    write(os.path.join(folder, "icon.icns"),
          icns([(b"icp5", small), (b"ic07", large), (b"ic08", double), (b"ic13", double)]))


if __name__ == "__main__":
    main()
