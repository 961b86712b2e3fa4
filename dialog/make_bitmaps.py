#!/usr/bin/env python3
"""Draws the options dialog's two images as small 16-colour BMP files.

speaker.bmp (resource 102): a loudspeaker with sound waves, 24 x 24.
banner.bmp (resource 109): a waveform over a dark band with the letters MP3, 120 x 52.

Run it again after changing a drawing: python3 dialog/make_bitmaps.py
"""
import math
import os
import struct

# The 16-colour palette (R, G, B); index 0 is the dialog grey.
PALETTE = [
    (192, 192, 192), (0, 0, 0), (255, 255, 255), (128, 128, 128),
    (16, 32, 72), (32, 64, 128), (64, 112, 192), (96, 160, 232),
    (160, 208, 255), (255, 200, 64), (232, 128, 32), (0, 160, 96),
    (96, 224, 160), (200, 48, 48), (40, 40, 40), (224, 224, 224),
]

# 3 x 5 pixel glyphs, one string per row.
GLYPHS = {
    "M": ["X.X", "XXX", "XXX", "X.X", "X.X"],
    "P": ["XX.", "X.X", "XX.", "X..", "X.."],
    "3": ["XXX", "..X", ".XX", "..X", "XXX"],
}


def write_bmp(path, pixels):
    """pixels: rows top to bottom of palette indices 0..15."""
    height = len(pixels)
    width = len(pixels[0])
    row_bytes = ((width + 1) // 2 + 3) & ~3
    body = bytearray()
    for row in reversed(pixels):  # BMP rows run bottom-up
        packed = bytearray()
        for x in range(0, width, 2):
            high = row[x]
            low = row[x + 1] if x + 1 < width else 0
            packed.append((high << 4) | low)
        packed.extend(b"\0" * (row_bytes - len(packed)))
        body.extend(packed)
    palette = b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in PALETTE)
    offset = 14 + 40 + len(palette)
    header = struct.pack("<2sIHHI", b"BM", offset + len(body), 0, 0, offset)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 4, 0, len(body), 2835, 2835, 16, 0)
    with open(path, "wb") as f:
        f.write(header + info + palette + body)


def canvas(width, height, colour):
    return [[colour] * width for _ in range(height)]


def speaker():
    img = canvas(24, 24, 0)
    # The magnet and the cone.
    for y in range(9, 15):
        for x in range(3, 7):
            img[y][x] = 1
    for x in range(7, 13):
        spread = x - 7
        for y in range(9 - spread, 15 + spread):
            if 0 <= y < 24:
                img[y][x] = 5 if x < 12 else 1
    # Three arcs of sound.
    for radius, colour in ((4, 6), (7, 7), (10, 8)):
        for step in range(-40, 41):
            angle = math.radians(step)
            x = int(round(12 + radius * math.cos(angle)))
            y = int(round(11.5 + radius * math.sin(angle) * 1.1))
            if 0 <= x < 24 and 0 <= y < 24:
                img[y][x] = colour
    return img


def banner():
    width, height = 120, 52
    img = canvas(width, height, 4)
    for y in range(height):  # a lighter band through the middle
        if 14 <= y < 38:
            for x in range(width):
                img[y][x] = 5
    for x in range(width):  # a decaying two-tone waveform
        t = x / width
        value = math.sin(t * 2 * math.pi * 5) * 0.7 + math.sin(t * 2 * math.pi * 13) * 0.3
        amplitude = 16 * (1.0 - 0.6 * t)
        top = int(round(26 - abs(value) * amplitude))
        bottom = int(round(26 + abs(value) * amplitude))
        for y in range(top, bottom + 1):
            img[y][x] = 8 if abs(y - 26) < 3 else 7
    scale, left, top = 3, 70, 16  # the letters, drawn large in the right half
    for glyph in "MP3":
        for gy, row in enumerate(GLYPHS[glyph]):
            for gx, cell in enumerate(row):
                if cell == "X":
                    for dy in range(scale):
                        for dx in range(scale):
                            img[top + gy * scale + dy][left + gx * scale + dx] = 9
        left += 4 * scale
    for x in range(width):  # a thin frame
        img[0][x] = img[height - 1][x] = 1
    for y in range(height):
        img[y][0] = img[y][width - 1] = 1
    return img


if __name__ == "__main__":
    here = os.path.dirname(os.path.abspath(__file__))
    write_bmp(os.path.join(here, "speaker.bmp"), speaker())
    write_bmp(os.path.join(here, "banner.bmp"), banner())
