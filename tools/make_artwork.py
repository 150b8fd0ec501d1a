#!/usr/bin/python3
"""Draws the program's artwork and writes it as PNG and ICO files.

    /usr/bin/python3 tools/make_artwork.py

Writes icons/icon.png (the application image, also the notification image and
the tray icon), icons/icon.ico (the window icon in six sizes) and
frontend/varno-logo.png (the logo of the local pages). Uses the standard
library only and a fixed noise seed, so the same Python and zlib give the same
bytes. The build does not run this: the outputs are committed.

The motif: a charcoal rounded square with a silver-white range of two peaks.
Edges are anti-aliased from signed distances; a faint grain breaks up the
banding of the gradients.
"""

import math
import os
import random
import struct
import zlib

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))

ICO_SIZES = (16, 24, 32, 48, 64, 256)
LOGO_PIXELS_PER_METRE = 15118  # about 384 dpi

# Geometry in units of the canvas side (0..1, y down).
SQUARE_INSET = 0.0625
SQUARE_RADIUS = 0.205
# The range: a tall peak on the left, a lower one on the right.
RANGE = [(0.165, 0.745), (0.425, 0.265), (0.535, 0.455), (0.640, 0.365), (0.835, 0.745)]
# Shadowed faces: the right-hand slope of each peak.
SHADOWS = [
    [(0.425, 0.265), (0.535, 0.455), (0.500, 0.745), (0.465, 0.745)],
    [(0.640, 0.365), (0.835, 0.745), (0.700, 0.745)],
]
# A soft ridge highlight along the left slope of the tall peak.
RIDGE = [(0.425, 0.265), (0.445, 0.310), (0.300, 0.560), (0.270, 0.560)]

CHARCOAL_TOP = (0x3c, 0x3f, 0x43)
CHARCOAL_BOTTOM = (0x1b, 0x1c, 0x1e)
RIM = (0x5a, 0x5e, 0x63)
SNOW_TOP = (0xfb, 0xfc, 0xfd)
SNOW_BOTTOM = (0xb4, 0xba, 0xc1)
SHADOW_TOP = (0xc9, 0xcf, 0xd6)
SHADOW_BOTTOM = (0x86, 0x8d, 0x96)


def mix(a, b, t):
    return tuple(x + (y - x) * t for x, y in zip(a, b))


def coverage(distance_px):
    """Share of a pixel inside a shape whose edge is distance_px away (negative inside)."""
    return min(1.0, max(0.0, 0.5 - distance_px))


def rounded_square_distance(x, y, inset, radius):
    cx = cy = 0.5
    half = 0.5 - inset - radius
    qx = abs(x - cx) - half
    qy = abs(y - cy) - half
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    inside = min(max(qx, qy), 0.0)
    return outside + inside - radius


def polygon_distance(x, y, points):
    """Signed distance to a closed polygon: negative inside (even-odd rule)."""
    best = float("inf")
    inside = False
    n = len(points)
    for i in range(n):
        ax, ay = points[i]
        bx, by = points[(i + 1) % n]
        ex, ey = bx - ax, by - ay
        wx, wy = x - ax, y - ay
        t = max(0.0, min(1.0, (wx * ex + wy * ey) / (ex * ex + ey * ey)))
        dx, dy = wx - ex * t, wy - ey * t
        best = min(best, dx * dx + dy * dy)
        if (ay > y) != (by > y) and x < ax + (y - ay) * ex / ey:
            inside = not inside
    d = math.sqrt(best)
    return -d if inside else d


def bounds(points, margin):
    xs = [p[0] for p in points]
    ys = [p[1] for p in points]
    return min(xs) - margin, min(ys) - margin, max(xs) + margin, max(ys) + margin


def render(size, grain):
    """Returns size x size straight-alpha RGBA rows (lists of 0..255 ints)."""
    rng = random.Random(size * 7919)
    px = 1.0 / size
    range_box = bounds(RANGE, 2 * px)
    # Small sizes get a slightly wider inset so the square keeps a crisp pixel margin.
    inset = max(SQUARE_INSET, 1.0 / size)
    rim_width = max(1.0, size / 256.0)
    rows = []
    for j in range(size):
        y = (j + 0.5) * px
        row = []
        for i in range(size):
            x = (i + 0.5) * px
            d_square = rounded_square_distance(x, y, inset, SQUARE_RADIUS) * size
            alpha = coverage(d_square)
            if alpha == 0.0:
                row.extend((0, 0, 0, 0))
                continue
            # Background: a vertical charcoal gradient with a faint top-left glow.
            colour = mix(CHARCOAL_TOP, CHARCOAL_BOTTOM, y)
            glow = max(0.0, 1.0 - math.hypot(x - 0.28, y - 0.18) / 0.62)
            colour = mix(colour, RIM, 0.22 * glow * glow)
            # A thin lighter rim just inside the edge gives the square a border on dark pages.
            inner = coverage(d_square + rim_width)
            colour = mix(mix(colour, RIM, 0.7), colour, inner)
            if range_box[0] <= x <= range_box[2] and range_box[1] <= y <= range_box[3]:
                m = coverage(polygon_distance(x, y, RANGE) * size)
                if m > 0.0:
                    t = (y - 0.265) / (0.745 - 0.265)
                    snow = mix(SNOW_TOP, SNOW_BOTTOM, max(0.0, min(1.0, t)))
                    shade = mix(SHADOW_TOP, SHADOW_BOTTOM, max(0.0, min(1.0, t)))
                    s = max(coverage(polygon_distance(x, y, shape) * size) for shape in SHADOWS)
                    snow = mix(snow, shade, s)
                    r = coverage(polygon_distance(x, y, RIDGE) * size)
                    snow = mix(snow, (255, 255, 255), 0.55 * r * (1 - t))
                    colour = mix(colour, snow, m)
            if grain:
                colour = tuple(c + rng.uniform(-0.9, 0.9) for c in colour)
            row.extend(max(0, min(255, int(round(c)))) for c in colour)
            row.append(int(round(alpha * 255)))
        rows.append(row)
    return rows


def png_chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def filter_rows(rows):
    """Per row, the filter with the smallest sum of absolute values (the usual heuristic)."""
    out = bytearray()
    previous = [0] * len(rows[0])
    for row in rows:
        n = len(row)
        candidates = []
        left = [0] * 4 + row[:-4]
        up_left = [0] * 4 + previous[:-4]
        candidates.append((0, row))
        candidates.append((1, [(row[k] - left[k]) & 0xFF for k in range(n)]))
        candidates.append((2, [(row[k] - previous[k]) & 0xFF for k in range(n)]))
        candidates.append((3, [(row[k] - ((left[k] + previous[k]) >> 1)) & 0xFF for k in range(n)]))
        candidates.append((4, [(row[k] - paeth(left[k], previous[k], up_left[k])) & 0xFF for k in range(n)]))
        kind, data = min(candidates, key=lambda c: sum(v if v < 128 else 256 - v for v in c[1]))
        out.append(kind)
        out.extend(data)
        previous = row
    return bytes(out)


def png(rows, pixels_per_metre=None):
    """An 8-bit RGBA, non-interlaced PNG: IHDR, [pHYs,] one IDAT, IEND."""
    height = len(rows)
    width = len(rows[0]) // 4
    parts = [b"\x89PNG\r\n\x1a\n", png_chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))]
    if pixels_per_metre is not None:
        parts.append(png_chunk(b"pHYs", struct.pack(">IIB", pixels_per_metre, pixels_per_metre, 1)))
    parts.append(png_chunk(b"IDAT", zlib.compress(filter_rows(rows), 9)))
    parts.append(png_chunk(b"IEND", b""))
    return b"".join(parts)


def ico(images):
    """An icon file whose entries are PNG streams: 32 bits per pixel, 1 plane, no palette."""
    header = struct.pack("<HHH", 0, 1, len(images))
    directory = b""
    offset = len(header) + 16 * len(images)
    for size, data in images:
        side = 0 if size >= 256 else size
        directory += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    return header + directory + b"".join(data for _, data in images)


def write(relative, data):
    path = os.path.join(ROOT, relative)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
    print(f"{relative}: {len(data)} bytes")


def main():
    large = render(512, grain=True)
    write("icons/icon.png", png(large))
    write("frontend/varno-logo.png", png(large, LOGO_PIXELS_PER_METRE))
    entries = [(size, png(render(size, grain=size >= 256))) for size in ICO_SIZES]
    write("icons/icon.ico", ico(entries))


if __name__ == "__main__":
    main()
