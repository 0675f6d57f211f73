#!/usr/bin/env python3
"""Writes the files of the pages-on-demand measurements into a folder.

Long and animated files (a 1000-page TIFF of 640x480 pages and its first
page alone, a 20-page 3000x2000 LZW TIFF, a 600-frame 1280x720 GIF and its
first frame alone) and the small hostile ones (a 50-frame loop of one second, a GIF of a 16384x16384 screen
with 500 frames of 1x1, a WebP animation of a 16000x16000 canvas with 200
frames, a PGM holding 1 000 000 images of 1x1). The TIFFs are written by
kezconvert (LZW) from pictures made here; everything else byte by byte.

    make_files.py OUT_DIR KEZCONVERT
"""
import os
import struct
import subprocess
import sys


def ppm(path, width, height, pixel):
    rows = bytearray()
    for y in range(height):
        for x in range(width):
            rows += bytes(pixel(x, y))
    with open(path, "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (width, height) + rows)


def lzw(indices, min_code_size):
    """GIF LZW of a list of colour indices, as data sub-blocks."""
    clear, end = 1 << min_code_size, (1 << min_code_size) + 1
    table = {bytes([i]): i for i in range(clear)}
    size, next_code = min_code_size + 1, end + 1
    out, bits, nbits = bytearray(), 0, 0

    def emit(code):
        nonlocal bits, nbits
        bits |= code << nbits
        nbits += size
        while nbits >= 8:
            out.append(bits & 0xFF)
            bits >>= 8
            nbits -= 8

    emit(clear)
    run = b""
    for index in indices:
        extended = run + bytes([index])
        if extended in table:
            run = extended
            continue
        emit(table[run])
        if next_code < 4096:
            table[extended] = next_code
            next_code += 1
            if next_code > (1 << size) and size < 12:
                size += 1
        else:
            emit(clear)
            table = {bytes([i]): i for i in range(clear)}
            size, next_code = min_code_size + 1, end + 1
        run = bytes([index])
    if run:
        emit(table[run])
    emit(end)
    if nbits:
        out.append(bits & 0xFF)
    blocks = bytearray([min_code_size])
    for i in range(0, len(out), 255):
        chunk = out[i:i + 255]
        blocks += bytes([len(chunk)]) + chunk
    return bytes(blocks + b"\x00")


def gif(path, screen, frames, loop=True):
    """frames: (x, y, w, h, indices, delay in 1/100 s); a 256-entry grey-and-colour table."""
    sw, sh = screen
    out = bytearray(b"GIF89a" + struct.pack("<HHBBB", sw, sh, 0xF7, 0, 0))
    for i in range(256):
        out += bytes([i, (i * 7) & 0xFF, 255 - i])
    if loop:
        out += b"\x21\xFF\x0BNETSCAPE2.0\x03\x01\x00\x00\x00"
    for x, y, w, h, indices, delay in frames:
        out += b"\x21\xF9\x04\x00" + struct.pack("<H", delay) + b"\x00\x00"
        out += b"\x2C" + struct.pack("<HHHHB", x, y, w, h, 0)
        out += lzw(indices, 8)
    out += b"\x3B"
    with open(path, "wb") as f:
        f.write(out)


def animation_gif(out_dir):
    w, h = 1280, 720
    first = [((x // 40) + (y // 40) * 3) & 0xFF for y in range(h) for x in range(w)]
    frames = [(0, 0, w, h, first, 4)]
    for i in range(1, 600):
        fw = fh = 48
        x, y = (i * 37) % (w - fw), (i * 23) % (h - fh)
        frames.append((x, y, fw, fh, [(i + (px ^ py)) & 0xFF for py in range(fh) for px in range(fw)], 4))
    gif(os.path.join(out_dir, "anim600.gif"), (w, h), frames)
    gif(os.path.join(out_dir, "anim600-first.gif"), (w, h), frames[:1], loop=False)
    # A loop of one second, to watch memory over many loops.
    gif(os.path.join(out_dir, "anim50.gif"), (w, h), [f[:5] + (2,) for f in frames[:50]])


def hostile_gif(out_dir):
    frames = [(i % 16384, (i * 7) % 16384, 1, 1, [i & 0xFF], 10) for i in range(500)]
    gif(os.path.join(out_dir, "screen16384-500x1x1.gif"), (16384, 16384), frames)


def hostile_webp(out_dir, tmp):
    ppm(os.path.join(tmp, "one.ppm"), 1, 1, lambda x, y: (200, 30, 90))
    one = os.path.join(tmp, "one.webp")
    subprocess.run(["cwebp", "-quiet", "-lossless", os.path.join(tmp, "one.ppm"), "-o", one], check=True)
    data = open(one, "rb").read()
    vp8l = data[12:]  # the VP8L chunk of the still
    assert vp8l[:4] == b"VP8L"

    def chunk(tag, payload):
        return tag + struct.pack("<I", len(payload)) + payload + (b"\x00" if len(payload) % 2 else b"")

    def u24(v):
        return struct.pack("<I", v)[:3]

    body = chunk(b"VP8X", bytes([0x12, 0, 0, 0]) + u24(16000 - 1) + u24(16000 - 1))
    body += chunk(b"ANIM", b"\x00\x00\x00\x00" + struct.pack("<H", 0))
    for i in range(200):
        x, y = (i * 40) % 15998, (i * 70) % 15998
        frame = u24(x // 2) + u24(y // 2) + u24(0) + u24(0) + u24(100) + bytes([0])
        body += chunk(b"ANMF", frame + vp8l)
    with open(os.path.join(out_dir, "canvas16000-200.webp"), "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 4 + len(body)) + b"WEBP" + body)


def hostile_pgm(out_dir):
    with open(os.path.join(out_dir, "million-1x1.pgm"), "wb") as f:
        f.write(b"P5 1 1 255\n\x80" * 1000000)


def more(out_dir, tmp, kezconvert):
    """The same page over a small file, the one-page file padded to the long
    file's size (the browser stand-in's cost of moving the bytes), 20 000
    small PGM pages, and a 6000x4000 photo-like JPEG for the fitted view."""
    flat = os.path.join(tmp, "flat.ppm")
    with open(flat, "wb") as f:
        f.write(b"P6\n640 480\n255\n" + bytes([90, 140, 200]) * 640 * 480)
    subprocess.run([kezconvert, "-o", "compression=lzw", os.path.join(out_dir, "flat1.tif"), flat], check=True)
    subprocess.run([kezconvert, "-o", "compression=lzw", os.path.join(out_dir, "flat1000.tif")] + [flat] * 1000,
                   check=True)
    padded = os.path.join(out_dir, "one640-padded.tif")
    with open(padded, "wb") as f:
        f.write(open(os.path.join(out_dir, "one640.tif"), "rb").read())
        f.write(bytes(os.path.getsize(os.path.join(out_dir, "long1000.tif"))))
    with open(os.path.join(out_dir, "pages20000.pgm"), "wb") as f:
        for i in range(20000):
            f.write(b"P5 32 24 255\n" + bytes([i % 256]) * 768)
    subprocess.run("convert -seed 3 -size 6000x4000 plasma:fractal -blur 0x1 ppm:- | cjpeg -quality 90 > " +
                   os.path.join(out_dir, "photo6000.jpg"), shell=True, check=True)


def tiffs(out_dir, tmp, kezconvert):
    pages = []
    for i in range(10):
        path = os.path.join(tmp, "page%d.ppm" % i)
        ppm(path, 640, 480, lambda x, y, i=i: ((x // 32 * 12 + 25 * i) & 0xFF, (y // 32 * 16) & 0xFF, (40 * i) & 0xFF))
        pages.append(path)
    subprocess.run([kezconvert, "-o", "compression=lzw", os.path.join(out_dir, "one640.tif"), pages[9]],
                   check=True)
    subprocess.run([kezconvert, "-o", "compression=lzw", os.path.join(out_dir, "long1000.tif")] +
                   [pages[i % 10] for i in range(1000)], check=True)
    photo = os.path.join(tmp, "photo.ppm")
    subprocess.run(["convert", "-size", "3000x2000", "gradient:#3060a0-#e0c080", "-attenuate", "0.4",
                    "+noise", "Gaussian", photo], check=True)
    subprocess.run([kezconvert, "-o", "compression=lzw", os.path.join(out_dir, "photo20.tif")] + [photo] * 20,
                   check=True)


def main():
    out_dir, kezconvert = sys.argv[1], sys.argv[2]
    tmp = os.path.join(out_dir, "tmp")
    os.makedirs(tmp, exist_ok=True)
    hostile_pgm(out_dir)
    hostile_gif(out_dir)
    hostile_webp(out_dir, tmp)
    animation_gif(out_dir)
    tiffs(out_dir, tmp, kezconvert)
    more(out_dir, tmp, kezconvert)


if __name__ == "__main__":
    main()
