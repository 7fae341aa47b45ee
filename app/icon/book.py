#!/usr/bin/env python3
"""The application icon's artwork, an orange book, and its renderer.

Usage: book.py SIZE OUT.png [--hard-edge]

The shapes are laid out on a 32 x 32 grid, so that the 32 px image falls on
whole pixels, and scaled to SIZE. Each pixel is sampled on a fine grid; with
--hard-edge a pixel is either opaque or fully transparent (what the palette
images of an .ico can hold), otherwise its alpha is the covered share.
Only the standard library is used.
"""

import struct
import sys
import zlib

GRID = 32.0

COVER_DARK = (0x8A, 0x3E, 0x00)
COVER = (0xF7, 0x93, 0x1E)
SPINE = (0xD9, 0x73, 0x0D)
CREASE = (0xB0, 0x58, 0x05)
PAGES = (0xFA, 0xF3, 0xE3)
PAGE_LINE = (0xC9, 0xBC, 0xA4)
LABEL = (0xFF, 0xE4, 0xBC)
RIBBON = (0xC6, 0x28, 0x28)


def lit(colour, top, bottom):
    """A colour lit from the top left: `top` brighter, `bottom` darker."""
    def shade(x, y):
        t = (x + y) / (2 * GRID)
        k = top + (bottom - top) * t
        return tuple(min(255, max(0, round(c * k))) for c in colour)
    return shade


def rounded_rect(x0, y0, x1, y1, r):
    def inside(x, y):
        if not (x0 <= x <= x1 and y0 <= y <= y1):
            return False
        cx = min(max(x, x0 + r), x1 - r)
        cy = min(max(y, y0 + r), y1 - r)
        return (x - cx) ** 2 + (y - cy) ** 2 <= r * r
    return inside


def rect(x0, y0, x1, y1):
    return lambda x, y: x0 <= x <= x1 and y0 <= y <= y1


def polygon(points):
    def inside(x, y):
        hit = False
        j = len(points) - 1
        for i, (xi, yi) in enumerate(points):
            xj, yj = points[j]
            if (yi > y) != (yj > y) and x < (xj - xi) * (y - yi) / (yj - yi) + xi:
                hit = not hit
            j = i
        return hit
    return inside


# Painted in order, later shapes over earlier ones. The book lies face up,
# its page block seen at the right and bottom edges behind the front cover.
SHAPES = [
    # back cover edge, then the page block inside it
    (polygon([(24, 3), (28, 7), (28, 30), (8, 30), (4, 26), (24, 26)]), COVER_DARK),
    (polygon([(24, 4.4), (27, 7.4), (27, 29), (8.4, 29), (5.4, 26), (24, 26)]), PAGES),
    (rect(25.3, 8, 25.8, 27.8), PAGE_LINE),
    (rect(8, 27.3, 25.8, 27.8), PAGE_LINE),
    # bookmark ribbon hanging out below
    (polygon([(18, 25), (21, 25), (21, 31.5), (19.5, 30), (18, 31.5)]), RIBBON),
    # front cover with its outline, spine and crease
    (rounded_rect(4, 1, 24, 26, 2.0), COVER_DARK),
    (rounded_rect(5, 2, 23, 25, 1.2), lit(COVER, 1.08, 0.90)),
    (rect(6, 2, 9, 25), lit(SPINE, 1.08, 0.90)),
    (rounded_rect(5, 2, 9, 25, 1.2), lit(SPINE, 1.08, 0.90)),
    (rect(9, 2, 10, 25), CREASE),
    # title label with two lines of "text"
    (rounded_rect(12, 6, 21, 13, 0.8), COVER_DARK),
    (rounded_rect(13, 7, 20, 12, 0.4), LABEL),
    (rect(14, 8, 19, 9), COVER_DARK),
    (rect(14, 10, 17, 11), COVER_DARK),
]


def render(size, hard_edge):
    samples = 4 if size <= 64 else 3
    scale = GRID / size
    rows = []
    for py in range(size):
        row = bytearray()
        for px in range(size):
            r = g = b = covered = 0
            for sy in range(samples):
                for sx in range(samples):
                    x = (px + (sx + 0.5) / samples) * scale
                    y = (py + (sy + 0.5) / samples) * scale
                    colour = None
                    for inside, fill in SHAPES:
                        if inside(x, y):
                            colour = fill(x, y) if callable(fill) else fill
                    if colour is not None:
                        r += colour[0]
                        g += colour[1]
                        b += colour[2]
                        covered += 1
            total = samples * samples
            if covered == 0 or (hard_edge and covered * 2 < total):
                row += bytes((0, 0, 0, 0))
                continue
            alpha = 255 if hard_edge else round(255 * covered / total)
            row += bytes((round(r / covered), round(g / covered),
                          round(b / covered), alpha))
        rows.append(bytes(row))
    return rows


def write_png(path, size, rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))
    raw = b"".join(b"\x00" + row for row in rows)
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n")
        out.write(chunk(b"IHDR", header))
        out.write(chunk(b"IDAT", zlib.compress(raw, 9)))
        out.write(chunk(b"IEND", b""))


def main(argv):
    if len(argv) not in (3, 4) or (len(argv) == 4 and argv[3] != "--hard-edge"):
        sys.exit(__doc__)
    size = int(argv[1])
    write_png(argv[2], size, render(size, len(argv) == 4))


if __name__ == "__main__":
    main(sys.argv)
