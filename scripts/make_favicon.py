#!/usr/bin/env python3
"""Writes the console's icon: a white "S" on a red disc, 16x16 and 32x32,
32-bit images in one ICO file. Run it again only to change the icon; the
result is committed as webconsole/resources/favicon.ico."""
import struct
import sys

# The letter on a 5x7 grid, scaled to each size.
GLYPH = [
    ".###.",
    "#...#",
    "#....",
    ".###.",
    "....#",
    "#...#",
    ".###.",
]
RED = (0xCC, 0x00, 0x00, 0xFF)
WHITE = (0xFF, 0xFF, 0xFF, 0xFF)
CLEAR = (0, 0, 0, 0)


def pixel(x, y, size):
    centre = (size - 1) / 2.0
    if (x - centre) ** 2 + (y - centre) ** 2 > (size / 2.0) ** 2:
        return CLEAR
    cell = size // 10  # the glyph takes 5 cells wide and 7 high
    left = (size - 5 * cell) // 2
    top = (size - 7 * cell) // 2
    gx, gy = (x - left) // cell if x >= left else -1, (y - top) // cell if y >= top else -1
    if 0 <= gx < 5 and 0 <= gy < 7 and GLYPH[gy][gx] == "#":
        return WHITE
    return RED


def image(size):
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    rows = []
    mask_rows = []
    mask_stride = ((size + 31) // 32) * 4
    for y in reversed(range(size)):  # bottom-up
        row = b""
        mask = bytearray(mask_stride)
        for x in range(size):
            r, g, b, a = pixel(x, y, size)
            row += bytes((b, g, r, a))
            if a == 0:
                mask[x // 8] |= 0x80 >> (x % 8)
        rows.append(row)
        mask_rows.append(bytes(mask))
    return header + b"".join(rows) + b"".join(mask_rows)


def ico(sizes):
    images = [image(s) for s in sizes]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, data in zip(sizes, images):
        out += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    return out + b"".join(images)


if __name__ == "__main__":
    target = sys.argv[1] if len(sys.argv) > 1 else "webconsole/resources/favicon.ico"
    with open(target, "wb") as f:
        f.write(ico([16, 32]))
