#!/usr/bin/env python3
"""Draws the application icons into desktop-icons/: a rounded violet-to-blue square holding a
white K whose upper arm ends in three colour swatches (the themes panel). Standard library only.

    python3 tools/icons/draw.py
"""
import math
import pathlib
import struct
import zlib

ROOT = pathlib.Path(__file__).resolve().parents[2] / "desktop-icons"


def seg_dist(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)))
    return math.hypot(px - ax - t * dx, py - ay - t * dy)


def rounded_box(px, py, half, radius):
    qx, qy = abs(px) - half + radius, abs(py) - half + radius
    return math.hypot(max(qx, 0), max(qy, 0)) + min(max(qx, qy), 0) - radius


def mix(a, b, t):
    return tuple(x + (y - x) * t for x, y in zip(a, b))


def over(dst, src, alpha):
    r, g, b, a = dst
    out_a = alpha + a * (1 - alpha)
    if out_a == 0:
        return (0, 0, 0, 0)
    col = [(s * alpha + d * a * (1 - alpha)) / out_a for s, d in zip(src, (r, g, b))]
    return (*col, out_a)


def coverage(dist, px_size):
    return max(0.0, min(1.0, 0.5 - dist / px_size))


TOP, BOTTOM = (0.42, 0.27, 0.93), (0.16, 0.52, 0.96)
SWATCHES = [((0.99, 0.78, 0.25), (0.47, 0.43)), ((0.98, 0.42, 0.52), (0.62, 0.53)), ((0.33, 0.89, 0.71), (0.77, 0.63))]


def render(size):
    px = 2.0 / size  # one pixel in the -1..1 square
    rows = []
    for y in range(size):
        row = bytearray()
        for x in range(size):
            u = (x + 0.5) / size * 2 - 1
            v = (y + 0.5) / size * 2 - 1
            c = (0.0, 0.0, 0.0, 0.0)
            box = rounded_box(u, v, 0.94, 0.36)
            a = coverage(box, px)
            if a > 0:
                c = over(c, mix(TOP, BOTTOM, (v + 1) / 2), a)
                w = 0.13
                k = min(seg_dist(u, v, -0.38, -0.52, -0.38, 0.52) - w,
                        seg_dist(u, v, -0.30, 0.06, 0.27, -0.30) - w,
                        seg_dist(u, v, -0.14, -0.06, 0.42, 0.52) - w)
                c = over(c, (1.0, 1.0, 1.0), coverage(k, px) * a)
                for colour, (sx, sy) in SWATCHES:
                    d = math.hypot(u - sx, v + sy) - 0.075
                    c = over(c, colour, coverage(d, px) * a)
            row += bytes(int(round(ch * 255)) for ch in (*c[:3], c[3]))
        rows.append(bytes(row))
    return rows


def png(rows):
    size = len(rows)
    raw = b"".join(b"\0" + r for r in rows)
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def ico(images):
    head = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries, data = b"", b""
    for size, blob in images:
        entries += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(blob), offset + len(data))
        data += blob
    return head + entries + data


def main():
    ROOT.mkdir(exist_ok=True)
    made = {s: png(render(s)) for s in (16, 32, 48, 128, 256, 512)}
    (ROOT / "32x32.png").write_bytes(made[32])
    (ROOT / "128x128.png").write_bytes(made[128])
    (ROOT / "128x128@2x.png").write_bytes(made[256])
    (ROOT / "icon.png").write_bytes(made[512])
    (ROOT / "icon.ico").write_bytes(ico([(s, made[s]) for s in (16, 32, 48, 256)]))


if __name__ == "__main__":
    main()
