#!/usr/bin/env python3
"""Draws the options dialog's two pictures as small 16-colour BMP files, each
at two sizes: the size of its box at 96 DPI (resources 102 and 109) and about
twice that (110 and 111). The dialog scales the drawing nearest its box's size
on the screen at hand (dialog/pictures.cpp).

speaker.bmp, speaker-large.bmp: a loudspeaker with sound waves.
banner.bmp, banner-large.bmp: a waveform over a dark band with the letters MP3.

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

# 3 x 5 cell glyphs, one string per row.
GLYPHS = {
    "M": ["X.X", "XXX", "XXX", "X.X", "X.X"],
    "P": ["XX.", "X.X", "XX.", "X..", "X.."],
    "3": ["XXX", "..X", ".XX", "..X", "XXX"],
}

# Box sizes in pixels: (small, large) for each picture.
SPEAKER_SIZES = [(30, 24), (60, 48)]
BANNER_SIZES = [(142, 53), (284, 106)]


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


def speaker(width, height):
    """Drawn on a grid of 24 units to the height, centred across the width."""
    img = canvas(width, height, 0)
    unit = height / 24.0
    left = (width - 24 * unit) / 2

    def each_pixel(inside, colour):
        for y in range(height):
            for x in range(width):
                u, v = (x + 0.5 - left) / unit, (y + 0.5) / unit
                if inside(u, v):
                    img[y][x] = colour

    each_pixel(lambda u, v: 3 <= u < 7 and 9 <= v < 15, 1)  # the magnet
    each_pixel(lambda u, v: 7 <= u < 12 and 9 - (u - 7) <= v < 15 + (u - 7), 5)  # the cone
    each_pixel(lambda u, v: 12 <= u < 13 and 4 <= v < 20, 1)  # its rim

    def arc(radius, colour):
        def inside(u, v):
            du, dv = u - 12, (v - 12) / 1.1
            return abs(math.hypot(du, dv) - radius) < 0.55 and du > 0 and abs(math.atan2(dv, du)) <= math.radians(40)
        each_pixel(inside, colour)

    for radius, colour in ((4, 6), (7, 7), (10, 8)):
        arc(radius, colour)
    return img


def banner(width, height):
    """Drawn on a grid of 52 units to the height; the waveform spans the width."""
    img = canvas(width, height, 4)
    unit = height / 52.0
    middle = height / 2.0
    for y in range(height):  # a lighter band through the middle
        if 14 * unit <= y + 0.5 < 38 * unit:
            for x in range(width):
                img[y][x] = 5
    for x in range(width):  # a decaying two-tone waveform
        t = (x + 0.5) / width
        value = math.sin(t * 2 * math.pi * 5) * 0.7 + math.sin(t * 2 * math.pi * 13) * 0.3
        amplitude = 16 * unit * (1.0 - 0.6 * t)
        for y in range(height):
            offset = abs(y + 0.5 - middle)
            if offset <= abs(value) * amplitude + 0.5:
                img[y][x] = 8 if offset < 3 * unit else 7
    cell = 3 * unit  # the letters, drawn large in the right half
    left, top = width * 0.58, 16 * unit
    for glyph in "MP3":
        for gy, row in enumerate(GLYPHS[glyph]):
            for gx, mark in enumerate(row):
                if mark != "X":
                    continue
                for y in range(int(round(top + gy * cell)), int(round(top + (gy + 1) * cell))):
                    for x in range(int(round(left + gx * cell)), int(round(left + (gx + 1) * cell))):
                        img[y][x] = 9
        left += 4 * cell
    frame = max(1, int(round(unit)))  # a thin frame
    for y in range(height):
        for x in range(width):
            if x < frame or y < frame or x >= width - frame or y >= height - frame:
                img[y][x] = 1
    return img


if __name__ == "__main__":
    here = os.path.dirname(os.path.abspath(__file__))
    for name, draw, sizes in (("speaker", speaker, SPEAKER_SIZES), ("banner", banner, BANNER_SIZES)):
        for suffix, (width, height) in zip(("", "-large"), sizes):
            write_bmp(os.path.join(here, f"{name}{suffix}.bmp"), draw(width, height))
