#!/usr/bin/env python3
"""Draws the application's images and icons as PNG files into the given directory."""

import math
import os
import struct
import sys
import zlib

WHITE = (255, 255, 255)
RED = (220, 38, 38)
GREEN = (34, 170, 72)
BLUE = (28, 92, 170)


def length(x, y):
    return math.sqrt(x * x + y * y)


def circle(cx, cy, r):
    return lambda x, y: length(x - cx, y - cy) - r


def box(x0, y0, x1, y1, r=0.0):
    cx, cy, hx, hy = (x0 + x1) / 2, (y0 + y1) / 2, (x1 - x0) / 2 - r, (y1 - y0) / 2 - r

    def d(x, y):
        qx, qy = abs(x - cx) - hx, abs(y - cy) - hy
        return length(max(qx, 0.0), max(qy, 0.0)) + min(max(qx, qy), 0.0) - r
    return d


def segment(ax, ay, bx, by, r):
    def d(x, y):
        px, py, vx, vy = x - ax, y - ay, bx - ax, by - ay
        t = max(0.0, min(1.0, (px * vx + py * vy) / (vx * vx + vy * vy)))
        return length(px - vx * t, py - vy * t) - r
    return d


def triangle(points):
    """A convex polygon, corners in clockwise or counter-clockwise order."""
    def d(x, y):
        inside = True
        best = float("inf")
        n = len(points)
        sign = None
        for i in range(n):
            ax, ay = points[i]
            bx, by = points[(i + 1) % n]
            best = min(best, segment(ax, ay, bx, by, 0.0)(x, y))
            cross = (bx - ax) * (y - ay) - (by - ay) * (x - ax)
            s = cross >= 0
            sign = s if sign is None else sign
            inside = inside and s == sign
        return -best if inside else best
    return d


def ring(cx, cy, r, t, half=0):
    """half: 1 keeps the lower half, -1 the upper half, 0 the whole ring."""
    def d(x, y):
        k = abs(length(x - cx, y - cy) - r) - t
        return k if half == 0 or (y - cy) * half >= 0 else max(k, (cy - y) * half)
    return d


def union(*shapes):
    return lambda x, y: min(s(x, y) for s in shapes)


def render(path, width, height, layers):
    """Layers of (shape, colour) over transparency; shapes in units of the smaller side."""
    unit = min(width, height)
    ox, oy = (width - unit) / 2, (height - unit) / 2
    rows = []
    for j in range(height):
        row = bytearray([0])
        for i in range(width):
            x, y = (i + 0.5 - ox) / unit, (j + 0.5 - oy) / unit
            r = g = b = a = 0.0
            for shape, colour in layers:
                cover = max(0.0, min(1.0, 0.5 - shape(x, y) * unit))
                if cover > 0:
                    r = colour[0] * cover + r * (1 - cover)
                    g = colour[1] * cover + g * (1 - cover)
                    b = colour[2] * cover + b * (1 - cover)
                    a = cover + a * (1 - cover)
            if a > 0:
                row += bytes([round(r / a), round(g / a), round(b / a), round(a * 255)])
            else:
                row += bytes(4)
        rows.append(bytes(row))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(b"".join(rows), 9)))
        f.write(chunk(b"IEND", b""))


def handset(angle):
    c, s = math.cos(angle), math.sin(angle)

    def rotate(shape):
        return lambda x, y: shape(0.5 + (x - 0.5) * c + (y - 0.5) * s, 0.5 - (x - 0.5) * s + (y - 0.5) * c)
    return rotate(union(ring(0.5, 0.66, 0.26, 0.06, -1), box(0.2, 0.6, 0.36, 0.72, 0.04),
                        box(0.64, 0.6, 0.8, 0.72, 0.04)))


def camera():
    return union(box(0.12, 0.3, 0.64, 0.7, 0.06), triangle([(0.6, 0.5), (0.88, 0.32), (0.88, 0.68)]))


def microphone():
    return union(segment(0.5, 0.24, 0.5, 0.46, 0.12), ring(0.5, 0.46, 0.22, 0.03, 1),
                 segment(0.5, 0.68, 0.5, 0.8, 0.03), segment(0.38, 0.82, 0.62, 0.82, 0.03))


CROSS = segment(0.16, 0.16, 0.84, 0.84, 0.05)
LOGO = [(box(0.04, 0.04, 0.96, 0.96, 0.18), BLUE), (ring(0.48, 0.46, 0.24, 0.07), WHITE),
        (segment(0.56, 0.58, 0.74, 0.76, 0.07), WHITE)]

IMAGES = {
    "130.png": (256, 256, [(circle(0.5, 0.5, 0.48), RED), (handset(0.0), WHITE)]),
    "131.png": (256, 256, [(circle(0.5, 0.5, 0.48), GREEN), (handset(-0.6), WHITE)]),
    "132.png": (256, 256, [(camera(), WHITE)]),
    "133.png": (256, 256, [(camera(), RED), (CROSS, RED)]),
    "134.png": (256, 256, [(microphone(), WHITE)]),
    "135.png": (256, 256, [(microphone(), RED), (CROSS, RED)]),
    "136.png": (380, 450, LOGO),
}
for icon in ("107", "108"):
    for size in (16, 32):
        IMAGES["%s-%d.png" % (icon, size)] = (size, size, LOGO)

if __name__ == "__main__":
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    for name, (w, h, layers) in IMAGES.items():
        render(os.path.join(out, name), w, h, layers)
