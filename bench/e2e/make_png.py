#!/usr/bin/env python3
"""Writes test PNGs without any imaging library.

  make_png.py label PATH [ROWS]
                            a 4 x 6 inch, 203 dpi greyscale label of about 100 KB: white, a frame,
                            bar-code-like bars and blocks of noise standing in for text and a logo;
                            ROWS (default 550) rows of noise in all: 376 make a label of about 67 KB
  make_png.py noise PATH MB an RGB image of random pixels whose PNG is about MB megabytes
  make_png.py photo PATH    a one-page PDF holding a 3000 x 2000 photo-like RGB picture (soft
                            gradients and grain); `pdftoppm -jpeg` turns it into a JPEG of ~2 MB
  make_png.py noisepdf PATH MB SIDE
                            a one-page PDF of SIDE x SIDE points holding random RGB pixels, about
                            MB megabytes; `pdftoppm -jpeg -r 72` turns it into a noise JPEG
"""
import os
import random
import struct
import sys
import zlib


def png(path, width, height, colour_type, rows, level=9):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    raw = b"".join(b"\x00" + row for row in rows)
    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n")
        out.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, colour_type, 0, 0, 0)))
        out.write(chunk(b"IDAT", zlib.compress(raw, level)))
        out.write(chunk(b"IEND", b""))


def label(path, noise_rows=550):
    width, height = 812, 1218  # 4 x 6 inches at 203 dpi
    rng = random.Random(4 * 6)
    pixels = [bytearray(b"\xff" * width) for _ in range(height)]
    for y in range(height):  # frame
        for x in list(range(0, 12)) + list(range(width - 12, width)):
            pixels[y][x] = 0
    for x in range(width):
        for y in list(range(0, 12)) + list(range(height - 12, height)):
            pixels[y][x] = 0
    x = 60
    while x < width - 60:  # bars
        bar = rng.choice((2, 3, 5, 8))
        for y in range(700, 1000):
            pixels[y][x : x + bar] = b"\x00" * bar
        x += bar + rng.choice((2, 3, 5))
    for top, bottom in ((60, 300), (360, 590), (1030, 1110)):  # "text" and a logo: grey noise
        bottom = min(bottom, top + noise_rows)
        noise_rows -= max(0, bottom - top)
        for y in range(top, bottom):
            pixels[y][40 : width - 40] = bytes(rng.choice((0, 255, 255, 128)) for _ in range(width - 80))
    png(path, width, height, 0, [bytes(row) for row in pixels])


def noise(path, megabytes):
    side = int((megabytes * 1_000_000 / 3) ** 0.5)
    rows = [os.urandom(side * 3) for _ in range(side)]
    png(path, side, side, 2, rows, level=1)


def photo(path):
    width, height = 3000, 2000
    rng = random.Random(2)
    grain = bytes(rng.randrange(0, 96) for _ in range(width * 3 + 7919))
    rows = []
    for y in range(height):
        offset = (y * 7919) % 7919
        row = bytearray(width * 3)
        for x in range(0, width * 3, 3):
            g = grain[offset + x]
            row[x] = (x // 3 * 200 // width + g) & 0xFF
            row[x + 1] = (y * 180 // height + 40 + g) & 0xFF
            row[x + 2] = ((x // 3 + y) * 120 // (width + height) + 90 + g) & 0xFF
        rows.append(bytes(row))
    pdf_page(path, width, height, zlib.compress(b"".join(rows), 1))


def noise_pdf(path, megabytes, side):
    pixels = int((megabytes * 1_000_000 / 3) ** 0.5)
    data = zlib.compress(os.urandom(pixels * pixels * 3), 1)
    pdf_page(path, side, side, data, pixels)


def pdf_page(path, width, height, data, pixels=None):
    """One page of width x height points filled by one Flate RGB image of pixels x pixels (default
    width x height)."""
    columns, rows = (pixels, pixels) if pixels else (width, height)
    objects = [
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 %d %d] /Resources << /XObject << /I 4 0 R >> >> /Contents 5 0 R >>"
        % (width, height),
        b"<< /Type /XObject /Subtype /Image /Width %d /Height %d /ColorSpace /DeviceRGB /BitsPerComponent 8 "
        b"/Filter /FlateDecode /Length %d >>\nstream\n" % (columns, rows, len(data)) + data + b"\nendstream",
    ]
    content = b"q %d 0 0 %d 0 0 cm /I Do Q" % (width, height)
    objects.append(b"<< /Length %d >>\nstream\n" % len(content) + content + b"\nendstream")
    out = bytearray(b"%PDF-1.4\n")
    offsets = []
    for number, body in enumerate(objects, 1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % number + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    out += b"".join(b"%010d 00000 n \n" % o for o in offsets)
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
    open(path, "wb").write(out)


if __name__ == "__main__":
    if sys.argv[1] == "label":
        label(sys.argv[2], *map(int, sys.argv[3:4]))
    elif sys.argv[1] == "photo":
        photo(sys.argv[2])
    elif sys.argv[1] == "noisepdf":
        noise_pdf(sys.argv[2], float(sys.argv[3]), int(sys.argv[4]))
    else:
        noise(sys.argv[2], float(sys.argv[3]))
