#!/usr/bin/python3
"""Draws the window icon and synthesises the two interface sounds.

    tools/assets/generate.py resources/Zorvane

writes icons/ZV.ico (32, 48 and 64 pixel PNG images in one ICO) and
sounds/hover.wav, sounds/click.wav (44 100 Hz, 16-bit, mono) under the given
resources directory. Uses only the Python standard library; the output is
the same on every run.
"""
import math
import os
import random
import struct
import sys
import wave
import zlib

RATE = 44100


def write_wav(path, samples):
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(b"".join(struct.pack("<h", max(-32767, min(32767, int(s * 32767)))) for s in samples))


def hover():
    # A soft, short tick: 2.4 kHz falling to 1.8 kHz with a fast decay.
    n = int(RATE * 0.045)
    out, phase = [], 0.0
    for i in range(n):
        t = i / RATE
        freq = 2400 - 600 * (i / n)
        phase += 2 * math.pi * freq / RATE
        env = min(1.0, t / 0.002) * math.exp(-t / 0.012)
        out.append(0.35 * env * math.sin(phase))
    return out


def click():
    # A firmer click: a 900 Hz body with a burst of filtered noise.
    rnd = random.Random(7)
    n = int(RATE * 0.09)
    out, low = [], 0.0
    for i in range(n):
        t = i / RATE
        low += 0.25 * (rnd.uniform(-1, 1) - low)
        env = min(1.0, t / 0.001) * math.exp(-t / 0.02)
        out.append(env * (0.5 * math.sin(2 * math.pi * 900 * t) + 0.3 * low))
    return out


def png(size, pixels):
    raw = b"".join(b"\x00" + bytes(v for px in pixels[y * size:(y + 1) * size] for v in px) for y in range(size))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def segment_distance(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)))
    return math.hypot(px - (ax + t * dx), py - (ay + t * dy))


def icon_pixels(size):
    # A dark rounded square with "ZV" drawn in the community colour.
    accent = (0x2F, 0xA7, 0xD4)
    strokes = [  # in a 0..1 square
        (0.14, 0.28, 0.44, 0.28), (0.44, 0.28, 0.14, 0.72), (0.14, 0.72, 0.44, 0.72),  # Z
        (0.54, 0.28, 0.70, 0.72), (0.70, 0.72, 0.86, 0.28),  # V
    ]
    width = 0.065
    radius = 0.18
    pixels = []
    ss = 4  # supersampling per axis
    for y in range(size):
        for x in range(size):
            bg = fg = 0
            for sy in range(ss):
                for sx in range(ss):
                    u = (x + (sx + 0.5) / ss) / size
                    v = (y + (sy + 0.5) / ss) / size
                    cx = min(max(u, radius), 1 - radius)
                    cy = min(max(v, radius), 1 - radius)
                    if math.hypot(u - cx, v - cy) <= radius:
                        bg += 1
                        if min(segment_distance(u, v, *s) for s in strokes) <= width:
                            fg += 1
            n = ss * ss
            if bg == 0:
                pixels.append((0, 0, 0, 0))
                continue
            f = fg / bg
            colour = tuple(int(0x16 * (1 - f) + c * f) for c in accent)
            pixels.append(colour + (int(255 * bg / n),))
    return pixels


def write_ico(path, sizes):
    images = [png(s, icon_pixels(s)) for s in sizes]
    header = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries = b""
    for s, data in zip(sizes, images):
        entries += struct.pack("<BBBBHHII", s % 256, s % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    with open(path, "wb") as f:
        f.write(header + entries + b"".join(images))


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else "resources/Zorvane"
    os.makedirs(os.path.join(root, "icons"), exist_ok=True)
    os.makedirs(os.path.join(root, "sounds"), exist_ok=True)
    write_ico(os.path.join(root, "icons", "ZV.ico"), [32, 48, 64])
    write_wav(os.path.join(root, "sounds", "hover.wav"), hover())
    write_wav(os.path.join(root, "sounds", "click.wav"), click())


if __name__ == "__main__":
    main()
