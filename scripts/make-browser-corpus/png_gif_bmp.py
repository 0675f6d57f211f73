#!/usr/bin/env python3
"""Writes a corpus of PNG, APNG, GIF and BMP files of the classes browsers
must show, for scripts/compare-with-chromium.py.

    scripts/make-browser-corpus/png_gif_bmp.py OUTDIR

Most files are built byte by byte here (zlib and struct only, with an own
LZW encoder for GIF), so that odd and damaged forms can be made; a few come
from ImageMagick `convert` and `ffmpeg` when they are installed. The file
names say the class: png-*, apng-*, gif-*, bmp-*.
"""
import os
import shutil
import struct
import subprocess
import sys
import zlib

OUT = None


def write(name, data):
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(data)


# ---------------------------------------------------------------- PNG

def chunk(kind, data, bad_crc=False):
    crc = zlib.crc32(kind + data) & 0xFFFFFFFF
    if bad_crc:
        crc ^= 0x5A5A5A5A
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", crc)


def pack_row(samples, depth):
    if depth == 8:
        return bytes(samples)
    if depth == 16:
        return b"".join(struct.pack(">H", s) for s in samples)
    out, acc, n = bytearray(), 0, 0
    for s in samples:
        acc = (acc << depth) | s
        n += depth
        if n == 8:
            out.append(acc)
            acc, n = 0, 0
    if n:
        out.append(acc << (8 - n))
    return bytes(out)


CHANNELS = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}
ADAM7 = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2)]


def raw_data(w, h, ct, depth, pix, interlace, filt=0):
    """pix(x, y) -> tuple of samples. Returns the filtered (type filt, 0 or 1) scanlines."""
    ch = CHANNELS[ct]
    bpp = max(1, ch * depth // 8)

    def lines(xs, ys):
        out = bytearray()
        for y in ys:
            row = pack_row([s for x in xs for s in pix(x, y)], depth)
            if filt == 1:
                row = bytes((row[i] - (row[i - bpp] if i >= bpp else 0)) & 255 for i in range(len(row)))
            out += bytes([filt]) + row
        return out

    if not interlace:
        return bytes(lines(range(w), range(h)))
    out = bytearray()
    for x0, y0, dx, dy in ADAM7:
        xs, ys = range(x0, w, dx), range(y0, h, dy)
        if len(xs) and len(ys):
            out += lines(xs, ys)
    return bytes(out)


def png(w, h, ct, depth, pix, interlace=False, before=(), after_plte=(), after=(), plte=None,
        idat_split=None, tail=b"", filt=0, compress=None):
    data = raw_data(w, h, ct, depth, pix, interlace, filt)
    z = compress(data) if compress else zlib.compress(data, 9)
    out = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, depth, ct, 0, 0, int(interlace)))
    for c in before:
        out += c
    if plte is not None:
        out += chunk(b"PLTE", bytes(v for rgb in plte for v in rgb))
    for c in after_plte:
        out += c
    if idat_split:
        parts = [z[i:i + idat_split] for i in range(0, len(z), idat_split)]
        for p in parts:
            out += chunk(b"IDAT", p) + chunk(b"IDAT", b"")
    else:
        out += chunk(b"IDAT", z)
    for c in after:
        out += c
    return out + chunk(b"IEND", b"") + tail


def grad(w, h, maxv, ch):
    def pix(x, y):
        vals = [(x * maxv) // max(1, w - 1), (y * maxv) // max(1, h - 1), ((x + y) * maxv) // max(1, w + h - 2),
                ((x * 3 + y) * maxv // max(1, 3 * w + h - 4))]
        return tuple(vals[:ch]) if ch != 2 else (vals[0], vals[3])
    return pix


def make_png():
    # Every colour type and depth, plain and interlaced.
    combos = [(0, d) for d in (1, 2, 4, 8, 16)] + [(2, 8), (2, 16), (3, 1), (3, 2), (3, 4), (3, 8),
                                                    (4, 8), (4, 16), (6, 8), (6, 16)]
    for ct, depth in combos:
        maxv = (1 << depth) - 1
        w, h = 23, 17
        plte = None
        pix = grad(w, h, maxv, CHANNELS[ct])
        if ct == 3:
            n = 1 << depth
            plte = [((i * 255) // max(1, n - 1), (i * 97) & 255, 255 - (i * 255) // max(1, n - 1)) for i in range(n)]
            pix = (lambda m: lambda x, y: ((x + 2 * y) % (m + 1),))(maxv)
        for il in (False, True):
            write("png-ct%d-d%d%s.png" % (ct, depth, "-adam7" if il else ""),
                  png(w, h, ct, depth, pix, il, plte=plte, filt=1 if depth >= 8 else 0))
    # Adam7 at odd sizes.
    for s in (1, 2, 3, 4, 5, 7, 8, 9, 13, 17, 31, 39):
        write("png-adam7-%dx%d.png" % (s, s), png(s, s, 2, 8, grad(s, s, 255, 3), True))
    write("png-adam7-1x39.png", png(1, 39, 0, 4, grad(1, 39, 15, 1), True))
    write("png-adam7-39x1.png", png(39, 1, 6, 8, grad(39, 1, 255, 4), True))
    # tRNS in every colour type.
    g = grad(16, 16, 255, 1)
    write("png-trns-gray8.png", png(16, 16, 0, 8, lambda x, y: ((x * 16) & 0xF0,), after=(), before=(),
                                    after_plte=[chunk(b"tRNS", struct.pack(">H", 0x40))]))
    write("png-trns-gray1.png", png(16, 16, 0, 1, lambda x, y: ((x ^ y) & 1,),
                                    after_plte=[chunk(b"tRNS", struct.pack(">H", 1))]))
    write("png-trns-gray4.png", png(16, 16, 0, 4, lambda x, y: (x,),
                                    after_plte=[chunk(b"tRNS", struct.pack(">H", 7))]))
    write("png-trns-gray16.png", png(16, 16, 0, 16, lambda x, y: (x * 4096 + (y & 1),),
                                     after_plte=[chunk(b"tRNS", struct.pack(">H", 0x3000))]))
    write("png-trns-rgb8.png", png(16, 16, 2, 8, lambda x, y: ((x * 16) & 255, (y * 16) & 255, 0x80),
                                   after_plte=[chunk(b"tRNS", struct.pack(">HHH", 0x40, 0x40, 0x80))]))
    write("png-trns-rgb16.png", png(16, 16, 2, 16, lambda x, y: (x * 4096, y * 4096, 0x8000 + (x & 1)),
                                    after_plte=[chunk(b"tRNS", struct.pack(">HHH", 0x4000, 0x4000, 0x8000))]))
    pl = [(i * 16, 255 - i * 16, (i * 50) & 255) for i in range(16)]
    write("png-trns-pal4.png", png(16, 16, 3, 4, lambda x, y: ((x + y) & 15,), plte=pl,
                                   after_plte=[chunk(b"tRNS", bytes([0, 64, 128, 192, 255, 10]))]))
    write("png-trns-pal-long.png", png(16, 16, 3, 4, lambda x, y: ((x + y) & 15,), plte=pl[:4],
                                       after_plte=[chunk(b"tRNS", bytes([0, 64, 128, 192, 255, 10, 9, 9]))]))
    write("png-trns-pal-opaque.png", png(16, 16, 3, 8, lambda x, y: (x & 7,), plte=pl[:8],
                                         after_plte=[chunk(b"tRNS", bytes([255] * 8))]))
    # Short palettes, indices past them.
    write("png-pal-short8.png", png(16, 16, 3, 8, lambda x, y: ((x * 16 + y) & 255,), plte=pl[:5]))
    write("png-pal-short4.png", png(16, 16, 3, 4, lambda x, y: (x,), plte=pl[:3]))
    write("png-pal-short1.png", png(16, 16, 3, 1, lambda x, y: ((x ^ y) & 1,), plte=pl[:1]))
    # gAMA with and without cHRM, sRGB, cICP, sBIT, bKGD.
    rgb = grad(32, 8, 255, 3)
    chrm_srgb = struct.pack(">8I", 31270, 32900, 64000, 33000, 30000, 60000, 15000, 6000)
    chrm_wide = struct.pack(">8I", 34567, 35850, 73470, 26530, 11400, 82660, 15660, 1770)
    for gamma in (35000, 45455, 43000, 48000, 100000, 250000, 80000):
        write("png-gama-%d.png" % gamma, png(32, 8, 2, 8, rgb, before=[chunk(b"gAMA", struct.pack(">I", gamma))]))
        write("png-gama-%d-chrm.png" % gamma, png(32, 8, 2, 8, rgb, before=[
            chunk(b"gAMA", struct.pack(">I", gamma)), chunk(b"cHRM", chrm_wide)]))
    write("png-gama-gray-100000.png", png(32, 8, 0, 8, grad(32, 8, 255, 1),
                                          before=[chunk(b"gAMA", struct.pack(">I", 100000))]))
    write("png-gama-pal-100000.png", png(16, 16, 3, 4, lambda x, y: (x,), plte=pl,
                                         before=[chunk(b"gAMA", struct.pack(">I", 100000))]))
    write("png-gama-16-100000.png", png(32, 8, 2, 16, grad(32, 8, 65535, 3),
                                        before=[chunk(b"gAMA", struct.pack(">I", 100000))]))
    write("png-chrm-only.png", png(32, 8, 2, 8, rgb, before=[chunk(b"cHRM", chrm_wide)]))
    write("png-srgb-gama1.png", png(32, 8, 2, 8, rgb, before=[chunk(b"sRGB", b"\x00"),
                                                              chunk(b"gAMA", struct.pack(">I", 100000))]))
    write("png-gama-srgbchrm-45455.png", png(32, 8, 2, 8, rgb, before=[
        chunk(b"gAMA", struct.pack(">I", 45455)), chunk(b"cHRM", chrm_srgb)]))
    write("png-cicp-p3.png", png(32, 8, 2, 8, rgb, before=[chunk(b"cICP", bytes([12, 13, 0, 1]))]))
    write("png-cicp-bt709.png", png(32, 8, 2, 8, rgb, before=[chunk(b"cICP", bytes([1, 1, 0, 1]))]))
    write("png-cicp-pq.png", png(32, 8, 2, 8, rgb, before=[chunk(b"cICP", bytes([9, 16, 0, 1]))]))
    write("png-sbit.png", png(32, 8, 2, 8, rgb, before=[chunk(b"sBIT", bytes([5, 6, 5]))]))
    write("png-sbit-gray16.png", png(32, 8, 0, 16, grad(32, 8, 65535, 1), before=[chunk(b"sBIT", bytes([12]))]))
    write("png-bkgd-rgba.png", png(16, 16, 6, 8, grad(16, 16, 255, 4),
                                   after_plte=[chunk(b"bKGD", struct.pack(">HHH", 255, 0, 0))]))
    write("png-bkgd-pal.png", png(16, 16, 3, 4, lambda x, y: ((x + y) & 15,), plte=pl,
                                  after_plte=[chunk(b"tRNS", bytes([0, 64])), chunk(b"bKGD", b"\x03")]))
    # ICC profiles from ImageMagick's own colour files, when present.
    for prof in find_profiles():
        name, data, gray = prof
        icc = chunk(b"iCCP", b"prof\x00\x00" + zlib.compress(data))
        if gray:
            write("png-iccp-%s.png" % name, png(32, 8, 0, 8, grad(32, 8, 255, 1), before=[icc]))
        else:
            write("png-iccp-%s.png" % name, png(32, 8, 2, 8, rgb, before=[icc]))
            write("png-iccp-%s-16.png" % name, png(32, 8, 2, 16, grad(32, 8, 65535, 3), before=[icc]))
    # Chunk-level structure and damage.
    write("png-idat-many.png", png(23, 17, 2, 8, grad(23, 17, 255, 3), idat_split=7))
    write("png-idat-zero-first.png", png(23, 17, 2, 8, grad(23, 17, 255, 3), idat_split=100000)
          .replace(b"IHDR", b"IHDR", 1))
    write("png-ancillary-badcrc.png", png(16, 16, 2, 8, grad(16, 16, 255, 3),
                                          before=[chunk(b"tEXt", b"Comment\x00hello", bad_crc=True)]))
    write("png-gama-badcrc.png", png(16, 16, 2, 8, grad(16, 16, 255, 3),
                                     before=[chunk(b"gAMA", struct.pack(">I", 100000), bad_crc=True)]))
    good = png(16, 16, 2, 8, grad(16, 16, 255, 3))
    i = good.index(b"IDAT")
    bad = bytearray(good)
    ln = struct.unpack(">I", good[i - 4:i])[0]
    bad[i + 4 + ln] ^= 0xFF
    write("png-idat-badcrc.png", bytes(bad))
    bad = bytearray(good)
    bad[29] ^= 0xFF
    write("png-ihdr-badcrc.png", bytes(bad))
    write("png-trailing-data.png", good + b"garbage after the end" * 10)
    write("png-no-iend.png", good[:-12])
    for cut in (0.3, 0.6, 0.9):
        big = png(40, 40, 2, 8, grad(40, 40, 255, 3))
        write("png-truncated-%d.png" % int(cut * 100), big[:int(len(big) * cut)])
    big = png(40, 40, 6, 8, grad(40, 40, 255, 4), interlace=True)
    write("png-truncated-adam7.png", big[:int(len(big) * 0.7)])
    write("png-truncated-header.png", good[:40])
    write("png-unknown-critical.png", png(16, 16, 2, 8, grad(16, 16, 255, 3), before=[chunk(b"ZZZZ", b"x")]))
    write("png-unknown-ancillary.png", png(16, 16, 2, 8, grad(16, 16, 255, 3), before=[chunk(b"zzZz", b"x")]))
    write("png-bad-filter.png", png(8, 8, 0, 8, grad(8, 8, 255, 1), compress=lambda d: zlib.compress(
        bytes((9 if i % 9 == 0 else b) for i, b in enumerate(d)))))
    write("png-huge-dims.png", b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 100000, 100000, 8, 6, 0, 0, 0))
          + chunk(b"IDAT", zlib.compress(b"\x00" * 1000)) + chunk(b"IEND", b""))
    write("png-zero-width.png", b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 0, 4, 8, 0, 0, 0, 0))
          + chunk(b"IDAT", zlib.compress(b"\x00" * 10)) + chunk(b"IEND", b""))
    write("png-plte-in-gray.png", png(8, 8, 0, 8, grad(8, 8, 255, 1), plte=pl[:4]))
    write("png-rgb-no-plte-needed.png", png(8, 8, 2, 8, grad(8, 8, 255, 3), plte=pl))
    write("png-pal-missing-plte.png", png(8, 8, 3, 8, lambda x, y: (x,)))
    write("png-zlib-extra.png", png(16, 16, 0, 8, grad(16, 16, 255, 1),
                                    compress=lambda d: zlib.compress(d + b"\x00" * 40)))
    write("png-zlib-short.png", png(16, 16, 0, 8, grad(16, 16, 255, 1),
                                    compress=lambda d: zlib.compress(d[:-40])))


def find_profiles():
    out = []
    for root in ("/usr/share/color/icc", "/usr/share/ghostscript"):
        for dirpath, _, files in os.walk(root):
            for f in sorted(files):
                if not f.lower().endswith((".icc", ".icm")):
                    continue
                data = open(os.path.join(dirpath, f), "rb").read()
                if len(data) < 132 or len(data) > 1 << 20:
                    continue
                space = data[16:20]
                if space not in (b"RGB ", b"GRAY"):
                    continue
                name = os.path.splitext(f)[0].replace(" ", "_")[:24]
                if any(n == name for n, _, _ in out):
                    continue
                out.append((name, data, space == b"GRAY"))
    # A few of each kind are enough.
    rgb = [p for p in out if not p[2]][:4]
    gray = [p for p in out if p[2]][:2]
    return rgb + gray


# ---------------------------------------------------------------- APNG

def apng(w, h, frames, default_in=True, num_frames=None, plays=0, seq_fix=None, tail_fdat=False, ct=6):
    """frames: list of dict(x, y, w, h, dispose, blend, pix). The first frame is the default image
    when default_in; otherwise a separate default image (opaque grey) is written first."""
    out = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, ct, 0, 0, 0))
    out += chunk(b"acTL", struct.pack(">II", len(frames) if num_frames is None else num_frames, plays))
    seq = 0

    def nseq():
        nonlocal seq
        s = seq
        seq += 1
        if seq_fix:
            s = seq_fix(s)
        return s

    if not default_in:
        out += chunk(b"IDAT", zlib.compress(raw_data(w, h, ct, 8, lambda x, y: (128,) * CHANNELS[ct], False)))
    later = b""
    for n, f in enumerate(frames):
        fc = chunk(b"fcTL", struct.pack(">IIIIIHHBB", nseq(), f["w"], f["h"], f["x"], f["y"], 1, 10,
                                        f.get("dispose", 0), f.get("blend", 0)))
        data = zlib.compress(raw_data(f["w"], f["h"], ct, 8, f["pix"], False))
        if n == 0 and default_in:
            out += fc + chunk(b"IDAT", data)
        elif tail_fdat and n == len(frames) - 1:
            later = fc + chunk(b"fdAT", struct.pack(">I", nseq()) + data)
        else:
            out += fc + chunk(b"fdAT", struct.pack(">I", nseq()) + data)
    return out + chunk(b"IEND", b"") + later


def solid(*c):
    return lambda x, y: c


def make_apng():
    W, H = 32, 24
    full = dict(x=0, y=0, w=W, h=H, pix=lambda x, y: (x * 8, y * 10, 100, 255))
    half = lambda col, **k: dict(dict(x=8, y=6, w=16, h=12, pix=solid(*col)), **k)
    for d, dn in ((0, "none"), (1, "background"), (2, "previous")):
        for b, bn in ((0, "source"), (1, "over")):
            frames = [dict(full, dispose=0), half((255, 0, 0, 128), dispose=d, blend=b),
                      dict(x=4, y=4, w=20, h=10, pix=solid(0, 0, 255, 100), blend=b)]
            write("apng-dispose-%s-blend-%s.png" % (dn, bn), apng(W, H, frames))
    for d, dn in ((1, "background"), (2, "previous")):
        write("apng-first-dispose-%s.png" % dn, apng(W, H, [dict(full, dispose=d), half((0, 255, 0, 255))]))
    write("apng-default-outside.png", apng(W, H, [dict(full), half((255, 0, 0, 255))], default_in=False))
    write("apng-default-outside-partial.png", apng(W, H, [half((255, 0, 0, 255)), dict(full)], default_in=False))
    write("apng-offsets.png", apng(W, H, [dict(full), dict(x=20, y=14, w=12, h=10, pix=solid(0, 255, 255, 255))]))
    write("apng-count-more.png", apng(W, H, [dict(full), half((255, 0, 0, 255))], num_frames=5))
    write("apng-count-less.png", apng(W, H, [dict(full), half((255, 0, 0, 255)), half((0, 0, 255, 255))],
                                      num_frames=2))
    write("apng-count-zero.png", apng(W, H, [dict(full), half((255, 0, 0, 255))], num_frames=0))
    write("apng-bad-seq.png", apng(W, H, [dict(full), half((255, 0, 0, 255)), half((0, 0, 255, 255))],
                                   seq_fix=lambda s: s if s < 2 else s + 5))
    write("apng-fdat-after-iend.png", apng(W, H, [dict(full), half((255, 0, 0, 255))], tail_fdat=True))
    write("apng-frame-outside.png", apng(W, H, [dict(full), dict(x=30, y=20, w=16, h=12, pix=solid(255, 0, 0, 255))]))
    write("apng-rgb.png", apng(W, H, [dict(full, pix=lambda x, y: (x * 8, y * 10, 50)),
                                      dict(x=8, y=6, w=16, h=12, pix=solid(255, 0, 0))], ct=2))
    write("apng-first-partial.png", apng(W, H, [half((255, 0, 0, 255))]).replace(b"", b"") if False else
          apng(W, H, [dict(x=0, y=0, w=W, h=H, pix=solid(0, 0, 255, 255))]))


# ---------------------------------------------------------------- GIF

def lzw(indices, min_code, clear_every=None, bad_at=None, no_clear=False, defer=False):
    """Encodes indices with GIF LZW. clear_every: emit a clear code after that many codes.
    defer: never reset the table when full (deferred clear). bad_at: put an unknown code there."""
    clear, end = 1 << min_code, (1 << min_code) + 1
    size = min_code + 1
    codes = []
    table = {}
    nxt = end + 1

    def reset():
        nonlocal table, nxt, size
        table = {(i,): i for i in range(clear)}
        nxt = end + 1
        size = min_code + 1

    out_bits, nbits, out = 0, 0, bytearray()

    def emit(code):
        nonlocal out_bits, nbits
        out_bits |= code << nbits
        nbits += size
        while nbits >= 8:
            out.append(out_bits & 255)
            out_bits >>= 8
            nbits -= 8

    reset()
    if not no_clear:
        emit(clear)
    cur = ()
    count = 0
    for v in indices:
        k = cur + (v,)
        if k in table:
            cur = k
            continue
        if bad_at is not None and count == bad_at:
            emit(nxt + 50 if nxt + 50 < (1 << size) else (1 << size) - 1)
        emit(table[cur])
        count += 1
        if nxt < 4096:
            table[k] = nxt
            nxt += 1
            if nxt > (1 << size) and size < 12:
                size += 1
        elif not defer:
            emit(clear)
            reset()
        if clear_every and count % clear_every == 0:
            emit(clear)
            reset()
        cur = (v,)
    if cur:
        emit(table[cur])
    emit(end)
    if nbits:
        out.append(out_bits & 255)
    return bytes(out)


def blocks(data):
    out = b""
    for i in range(0, len(data), 255):
        part = data[i:i + 255]
        out += bytes([len(part)]) + part
    return out + b"\x00"


def palette(n, seed=0):
    return [((i * 37 + seed) & 255, (i * 91 + 40 + seed) & 255, (255 - i * 23) & 255) for i in range(n)]


def gif(sw, sh, frames, gct=None, version=b"89a", bg=0, trailer=True, loop=True):
    """frames: dict(x, y, w, h, idx(list), lct, trans, dispose, delay, interlace, min_code, lzw_kw, raw)."""
    flags = 0
    if gct:
        bits = max(1, (len(gct) - 1).bit_length())
        flags = 0x80 | ((bits - 1) << 4) | (bits - 1)
    out = b"GIF" + version + struct.pack("<HHBBB", sw, sh, flags, bg, 0)
    if gct:
        bits = max(1, (len(gct) - 1).bit_length())
        out += bytes(v for c in gct + [(0, 0, 0)] * ((1 << bits) - len(gct)) for v in c)
    if loop and version == b"89a" and len(frames) > 1:
        out += b"\x21\xff\x0bNETSCAPE2.0\x03\x01\x00\x00\x00"
    for f in frames:
        if version == b"89a" and ("trans" in f or "dispose" in f or "delay" in f):
            t = f.get("trans")
            pf = (f.get("dispose", 0) << 2) | (1 if t is not None else 0)
            out += b"\x21\xf9\x04" + struct.pack("<BHB", pf, f.get("delay", 10), t or 0) + b"\x00"
        lct = f.get("lct")
        lf = 0
        if lct:
            bits = max(1, (len(lct) - 1).bit_length())
            lf = 0x80 | (bits - 1)
        if f.get("interlace"):
            lf |= 0x40
        out += b"\x2c" + struct.pack("<HHHHB", f["x"], f["y"], f["w"], f["h"], lf)
        if lct:
            out += bytes(v for c in lct + [(0, 0, 0)] * ((1 << bits) - len(lct)) for v in c)
        idx = f["idx"]
        if f.get("interlace"):
            rows = [idx[y * f["w"]:(y + 1) * f["w"]] for y in range(f["h"])]
            order = [y for s, d in ((0, 8), (4, 8), (2, 4), (1, 2)) for y in range(s, f["h"], d)]
            idx = [v for y in order for v in rows[y]]
        mc = f.get("min_code", 8)
        if "raw" in f:
            out += bytes([mc]) + f["raw"]
        else:
            out += bytes([mc]) + blocks(lzw(idx, mc, **f.get("lzw_kw", {})))
    return out + (b"\x3b" if trailer else b"")


def pattern(w, h, n, k=1):
    return [((x // k) + 3 * (y // k)) % n for y in range(h) for x in range(w)]


def make_gif():
    W, H = 24, 18
    pal = palette(16)
    base = dict(x=0, y=0, w=W, h=H, idx=pattern(W, H, 16))
    write("gif-87a.gif", gif(W, H, [base], gct=pal, version=b"87a"))
    write("gif-89a.gif", gif(W, H, [base], gct=pal))
    write("gif-interlaced.gif", gif(W, H, [dict(base, interlace=True)], gct=pal))
    write("gif-interlaced-odd.gif", gif(7, 13, [dict(x=0, y=0, w=7, h=13, idx=pattern(7, 13, 16), interlace=True)],
                                        gct=pal))
    write("gif-local-only.gif", gif(W, H, [dict(base, lct=palette(16, 77))]))
    write("gif-local-and-global.gif", gif(W, H, [dict(base, lct=palette(16, 77))], gct=pal))
    write("gif-no-palette.gif", gif(W, H, [base]))
    write("gif-trans.gif", gif(W, H, [dict(base, trans=3)], gct=pal))
    write("gif-trans-bg.gif", gif(W, H, [dict(x=4, y=4, w=10, h=8, idx=pattern(10, 8, 16), trans=3)], gct=pal, bg=5))
    write("gif-small-frame-bg.gif", gif(W, H, [dict(x=4, y=4, w=10, h=8, idx=pattern(10, 8, 16))], gct=pal, bg=5))
    for d in range(8):
        write("gif-first-dispose-%d.gif" % d, gif(W, H, [dict(base, dispose=d, trans=2),
                                                         dict(x=6, y=6, w=8, h=6, idx=[1] * 48)], gct=pal))
    for d in (1, 2, 3):
        write("gif-anim-dispose-%d.gif" % d, gif(W, H, [base, dict(x=4, y=4, w=10, h=8, idx=[5] * 80, dispose=d),
                                                        dict(x=8, y=2, w=10, h=8, idx=[7] * 80)], gct=pal))
    write("gif-frame-past-screen.gif", gif(W, H, [dict(x=16, y=10, w=20, h=20, idx=pattern(20, 20, 16))], gct=pal))
    write("gif-frame-outside-screen.gif", gif(W, H, [dict(x=40, y=40, w=8, h=8, idx=pattern(8, 8, 16))], gct=pal))
    write("gif-frame-bigger-screen.gif", gif(8, 8, [dict(x=0, y=0, w=W, h=H, idx=pattern(W, H, 16))], gct=pal))
    write("gif-zero-screen.gif", gif(0, 0, [base], gct=pal))
    write("gif-zero-frame.gif", gif(W, H, [dict(x=0, y=0, w=0, h=0, idx=[])], gct=pal))
    write("gif-zero-frame-then.gif", gif(W, H, [dict(x=0, y=0, w=0, h=0, idx=[]), base], gct=pal))
    for mc in range(1, 12):
        n = min(1 << mc, 256)
        p = palette(min(n, 256))
        write("gif-mincode-%d.gif" % mc, gif(W, H, [dict(base, idx=pattern(W, H, min(n, 16 if mc > 1 else 2)),
                                                         min_code=mc)], gct=p))
    write("gif-mincode-2-pal16.gif", gif(W, H, [dict(base, idx=pattern(W, H, 4), min_code=2)], gct=pal))
    write("gif-index-past-palette.gif", gif(W, H, [dict(base, idx=pattern(W, H, 16))], gct=pal[:5]))
    big = dict(x=0, y=0, w=64, h=64, idx=[((x * 7) ^ (y * 13)) & 255 for y in range(64) for x in range(64)])
    p256 = palette(256)
    write("gif-deferred-clear.gif", gif(64, 64, [dict(big, lzw_kw=dict(defer=True))], gct=p256))
    write("gif-frequent-clear.gif", gif(64, 64, [dict(big, lzw_kw=dict(clear_every=50))], gct=p256))
    write("gif-no-initial-clear.gif", gif(W, H, [dict(base, lzw_kw=dict(no_clear=True))], gct=pal))
    write("gif-bad-code.gif", gif(64, 64, [dict(big, lzw_kw=dict(bad_at=900))], gct=p256))
    write("gif-bad-code-early.gif", gif(64, 64, [dict(big, lzw_kw=dict(bad_at=3))], gct=p256))
    write("gif-no-trailer.gif", gif(W, H, [base], gct=pal, trailer=False))
    data = gif(64, 64, [big], gct=p256)
    write("gif-truncated-data.gif", data[:len(data) // 2])
    write("gif-truncated-header.gif", data[:20])
    write("gif-delay0.gif", gif(W, H, [dict(base, delay=0), dict(base, idx=[4] * (W * H), delay=0)], gct=pal))
    write("gif-two-frames-palettes.gif", gif(W, H, [base, dict(x=4, y=4, w=8, h=8, idx=pattern(8, 8, 16),
                                                               lct=palette(16, 120))], gct=pal))
    write("gif-missing-end-code.gif", gif(W, H, [dict(base, raw=blocks(lzw(pattern(W, H, 16), 8)[:-2]))], gct=pal))
    write("gif-garbage-after.gif", gif(W, H, [base], gct=pal) + b"\x00garbage" * 8)
    write("gif-unknown-ext.gif", gif(W, H, [base], gct=pal).replace(b"\x2c", b"\x21\x99\x03abc\x00\x2c", 1))
    write("gif-huge-screen.gif", gif(65535, 65535, [base], gct=pal))
    write("gif-trans-out-of-range.gif", gif(W, H, [dict(base, trans=200)], gct=pal))
    write("gif-pal2-1bit.gif", gif(W, H, [dict(base, idx=pattern(W, H, 2), min_code=2)], gct=palette(2)))


# ---------------------------------------------------------------- BMP

def bmp_file(dib, pixels, palette=b"", offset=None, size=None):
    off = 14 + len(dib) + len(palette) if offset is None else offset
    body = dib + palette
    gap = b"\x00" * max(0, off - 14 - len(body))
    total = 14 + len(body) + len(gap) + len(pixels)
    return b"BM" + struct.pack("<IHHI", total if size is None else size, 0, 0, off) + body + gap + pixels


def info_header(w, h, bpp, comp=0, image_size=0, clr_used=0, hsize=40, masks=None, extra=b""):
    hdr = struct.pack("<IiiHHIIiiII", hsize, w, h, 1, bpp, comp, image_size, 2835, 2835, clr_used, 0)
    if hsize > 40:
        m = list(masks or [0, 0, 0, 0])
        m += [0] * (4 - len(m))
        hdr += struct.pack("<IIII", *m)[:min(16, hsize - 40)]
        rest = hsize - len(hdr)
        if rest > 0:
            hdr += (extra + b"\x00" * rest)[:rest]
    return hdr


def rows_padded(rows):
    out = b""
    for r in rows:
        out += r + b"\x00" * ((-len(r)) % 4)
    return out


def pack_bits(vals, bpp):
    return pack_row(vals, bpp)


def bgr_palette(n, quad=True):
    return b"".join(bytes([(i * 51) & 255, (i * 97 + 30) & 255, (255 - i * 17) & 255] + ([0] if quad else []))
                    for i in range(n))


def make_bmp():
    W, H = 19, 13
    for bpp in (1, 2, 4, 8):
        n = 1 << bpp
        rows = [pack_bits([(x + y) % n for x in range(W)], bpp) for y in range(H)]
        write("bmp-%dbit.bmp" % bpp, bmp_file(info_header(W, H, bpp, clr_used=n), rows_padded(rows), bgr_palette(n)))
        write("bmp-%dbit-clrused0.bmp" % bpp, bmp_file(info_header(W, H, bpp, clr_used=0), rows_padded(rows),
                                                       bgr_palette(n)))
        if bpp > 1:
            short = max(2, n // 4)
            write("bmp-%dbit-short-pal.bmp" % bpp, bmp_file(info_header(W, H, bpp, clr_used=short),
                                                            rows_padded(rows), bgr_palette(short)))
        write("bmp-%dbit-topdown.bmp" % bpp, bmp_file(info_header(W, -H, bpp, clr_used=n), rows_padded(rows),
                                                      bgr_palette(n)))
    # 24 and 32 bits.
    rows24 = [bytes(v for x in range(W) for v in ((x * 13) & 255, (y * 19) & 255, ((x + y) * 7) & 255))
              for y in range(H)]
    write("bmp-24bit.bmp", bmp_file(info_header(W, H, 24), rows_padded(rows24)))
    write("bmp-24bit-topdown.bmp", bmp_file(info_header(W, -H, 24), rows_padded(rows24)))
    write("bmp-24bit-badsize.bmp", bmp_file(info_header(W, H, 24, image_size=12345678), rows_padded(rows24)))
    write("bmp-24bit-badfilesize.bmp", bmp_file(info_header(W, H, 24), rows_padded(rows24), size=3))
    rows32 = lambda a: [bytes(v for x in range(W) for v in ((x * 13) & 255, (y * 19) & 255, 100, a(x, y)))
                        for y in range(H)]
    write("bmp-32bit-alpha0.bmp", bmp_file(info_header(W, H, 32), rows_padded(rows32(lambda x, y: 0))))
    write("bmp-32bit-alpha-mixed.bmp", bmp_file(info_header(W, H, 32), rows_padded(rows32(lambda x, y: x * 13))))
    write("bmp-32bit-alpha255.bmp", bmp_file(info_header(W, H, 32), rows_padded(rows32(lambda x, y: 255))))
    # Bit fields.
    def fields(name, bpp, masks, hsize=40, comp=3, alpha_all0=False):
        def val(x, y):
            out = 0
            for i, m in enumerate(masks):
                if not m:
                    continue
                shift = (m & -m).bit_length() - 1
                width = bin(m).count("1")
                maxv = (1 << width) - 1
                v = [x * maxv // (W - 1), y * maxv // (H - 1), (x + y) * maxv // (W + H - 2),
                     0 if alpha_all0 else (x * maxv // (W - 1))][i]
                out |= (v << shift) & m
            return out
        fmt = "<H" if bpp == 16 else "<I"
        rows = [b"".join(struct.pack(fmt, val(x, y)) for x in range(W)) for y in range(H)]
        if hsize == 40:
            dib = info_header(W, H, bpp, comp=comp)
            extra = struct.pack("<III", *masks[:3])
            if comp == 6:
                extra += struct.pack("<I", masks[3])
            write(name, bmp_file(dib + extra, rows_padded(rows)))
        else:
            write(name, bmp_file(info_header(W, H, bpp, comp=comp, hsize=hsize, masks=masks), rows_padded(rows)))
    fields("bmp-16bit-565.bmp", 16, [0xF800, 0x07E0, 0x001F, 0])
    fields("bmp-16bit-555.bmp", 16, [0x7C00, 0x03E0, 0x001F, 0])
    fields("bmp-16bit-1555-v4.bmp", 16, [0x7C00, 0x03E0, 0x001F, 0x8000], hsize=108)
    fields("bmp-16bit-4444-v5.bmp", 16, [0x0F00, 0x00F0, 0x000F, 0xF000], hsize=124)
    fields("bmp-16bit-odd.bmp", 16, [0xE000, 0x1F80, 0x007F, 0])
    fields("bmp-16bit-alphabitfields.bmp", 16, [0x7C00, 0x03E0, 0x001F, 0x8000], comp=6)
    fields("bmp-32bit-101010.bmp", 32, [0x3FF00000, 0x000FFC00, 0x000003FF, 0])
    fields("bmp-32bit-1010102-v5.bmp", 32, [0x3FF00000, 0x000FFC00, 0x000003FF, 0xC0000000], hsize=124)
    fields("bmp-32bit-8888-v4.bmp", 32, [0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000], hsize=108)
    fields("bmp-32bit-8888-v4-alpha0.bmp", 32, [0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000], hsize=108,
           alpha_all0=True)
    fields("bmp-32bit-rgba-order.bmp", 32, [0xFF000000, 0x00FF0000, 0x0000FF00, 0x000000FF], hsize=124)
    fields("bmp-32bit-odd.bmp", 32, [0xFFF00000, 0x000FF000, 0x00000FFF, 0], hsize=56)
    fields("bmp-32bit-alphabitfields.bmp", 32, [0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000], comp=6)
    fields("bmp-16bit-1bit-masks.bmp", 16, [0x8000, 0x4000, 0x2000, 0])
    fields("bmp-32bit-bitfields-no-alpha.bmp", 32, [0x00FF0000, 0x0000FF00, 0x000000FF, 0])
    # 16 bits without bit fields (5-5-5).
    rows16 = [b"".join(struct.pack("<H", ((x & 31) << 10) | ((y & 31) << 5) | ((x + y) & 31)) for x in range(W))
              for y in range(H)]
    write("bmp-16bit-plain.bmp", bmp_file(info_header(W, H, 16), rows_padded(rows16)))
    # RLE.
    def rle8_stream(mod=16):
        s = bytearray()
        y = 0
        while y < H:
            if y == 3:  # a run, a delta of 3 to the right, the rest of the row
                s += bytes([4, 7]) + b"\x00\x02\x03\x00" + bytes([W - 7, 8]) + b"\x00\x00"
            elif y == 5:  # end of line at once: the row stays unset
                s += b"\x00\x00"
            elif y == 7:  # a delta of two rows down from the start of the row
                s += b"\x00\x02\x00\x02"
                y += 2
                continue
            else:
                s += bytes([W // 2, (y * 3) % mod])
                s += b"\x00\x05" + bytes([1, 2, 3, 4, 5]) + b"\x00"
                s += bytes([W - W // 2 - 5, 9])
                s += b"\x00\x00"
            y += 1
        return bytes(s + b"\x00\x01")
    rl = rle8_stream()
    write("bmp-rle8.bmp", bmp_file(info_header(W, H, 8, comp=1, image_size=len(rl), clr_used=16), rl, bgr_palette(16)))
    write("bmp-rle8-early-end.bmp", bmp_file(info_header(W, H, 8, comp=1, image_size=20, clr_used=16),
                                             bytes([W, 2, 0, 0, W, 4, 0, 1]), bgr_palette(16)))
    write("bmp-rle8-no-end.bmp", bmp_file(info_header(W, H, 8, comp=1, clr_used=16), rl[:len(rl) // 2],
                                          bgr_palette(16)))
    write("bmp-rle8-index-past.bmp", bmp_file(info_header(W, H, 8, comp=1, clr_used=4), rle8_stream(40),
                                              bgr_palette(4)))
    def rle4_stream():
        s = bytearray()
        for y in range(H):
            if y == 2:
                s += b"\x00\x02\x03\x01"
            s += bytes([8, 0x12]) + b"\x00\x06\x34\x56\x78\x00" + bytes([W - 14, 0x9A])
            s += b"\x00\x00"
        return bytes(s + b"\x00\x01")
    r4 = rle4_stream()
    write("bmp-rle4.bmp", bmp_file(info_header(W, H, 4, comp=2, image_size=len(r4), clr_used=16), r4, bgr_palette(16)))
    write("bmp-rle8-topdown.bmp", bmp_file(info_header(W, -H, 8, comp=1, clr_used=16), rl, bgr_palette(16)))
    # OS/2 headers.
    rows8 = [bytes((x + y) % 16 for x in range(W)) for y in range(H)]
    os21 = struct.pack("<IHHHH", 12, W, H, 1, 8)
    write("bmp-os2-v1.bmp", bmp_file(os21, rows_padded(rows8), bgr_palette(256, quad=False)))
    write("bmp-os2-v1-short-pal.bmp", bmp_file(os21, rows_padded(rows8), bgr_palette(16, quad=False)))
    os21_24 = struct.pack("<IHHHH", 12, W, H, 1, 24)
    write("bmp-os2-v1-24.bmp", bmp_file(os21_24, rows_padded(rows24)))
    os22 = struct.pack("<IiiHHIIiiII", 64, W, H, 1, 8, 0, 0, 0, 0, 16, 0) + b"\x00" * 24
    write("bmp-os2-v2.bmp", bmp_file(os22, rows_padded(rows8), bgr_palette(16)))
    os22s = struct.pack("<IiiHH", 16, W, H, 1, 8)
    write("bmp-os2-v2-16.bmp", bmp_file(os22s, rows_padded(rows8), bgr_palette(256)))
    # V4/V5 with colour spaces.
    def v5(cs, profile=b"", intent=4):
        hdr = struct.pack("<IiiHHIIiiII", 124, W, H, 1, 24, 0, 0, 2835, 2835, 0, 0)
        hdr += struct.pack("<IIII", 0, 0, 0, 0) + cs + b"\x00" * 36 + b"\x00" * 12
        hdr += struct.pack("<IIII", intent, 124 if profile else 0, len(profile), 0)
        off = 14 + 124 + len(profile)
        return bmp_file(hdr + profile, rows_padded(rows24), offset=off)
    write("bmp-v5-srgb.bmp", v5(b"BGRs"))
    write("bmp-v5-calibrated.bmp", v5(b"\x00\x00\x00\x00"))
    for name, data, gray in find_profiles():
        if not gray:
            write("bmp-v5-profile-%s.bmp" % name, v5(b"DEBM", data))
            break
    write("bmp-v5-linked-profile.bmp", v5(b"KNIL", b"/nonexistent/profile.icc\x00"))
    # Lies and damage.
    write("bmp-huge-dims.bmp", bmp_file(info_header(100000, 100000, 24), b"\x00" * 100))
    write("bmp-negative-width.bmp", bmp_file(info_header(-W, H, 24), rows_padded(rows24)))
    write("bmp-zero-height.bmp", bmp_file(info_header(W, 0, 24), rows_padded(rows24)))
    write("bmp-truncated.bmp", bmp_file(info_header(W, H, 24), rows_padded(rows24))[:300])
    write("bmp-8bit-index-past.bmp", bmp_file(info_header(W, H, 8, clr_used=6), rows_padded(
        [bytes((x * 13 + y) & 255 for x in range(W)) for y in range(H)]), bgr_palette(6)))
    write("bmp-8bit-clrused-huge.bmp", bmp_file(info_header(W, H, 8, clr_used=100000), rows_padded(rows8),
                                                bgr_palette(16)))
    write("bmp-offset-past.bmp", bmp_file(info_header(W, H, 24), rows_padded(rows24), offset=100000))
    write("bmp-offset-small.bmp", bmp_file(info_header(W, H, 8, clr_used=16), rows_padded(rows8), bgr_palette(16),
                                           offset=14 + 40 + 8))
    write("bmp-1bit-nopal.bmp", bmp_file(info_header(W, H, 1, clr_used=0), rows_padded(
        [pack_bits([(x + y) & 1 for x in range(W)], 1) for y in range(H)]), b""))


# ---------------------------------------------------------------- other tools

def make_with_tools():
    if shutil.which("convert"):
        for args, name in (
                (["-size", "40x30", "gradient:red-blue"], "png-im-gradient.png"),
                (["-size", "40x30", "gradient:red-blue", "-depth", "16"], "png-im-gradient16.png"),
                (["-size", "40x30", "plasma:fractal", "-seed", "3"], "bmp-im-plasma.bmp"),
                (["-size", "40x30", "gradient:", "-type", "Grayscale"], "bmp-im-gray.bmp"),
                (["-size", "40x30", "xc:none", "-fill", "red", "-draw", "circle 20,15 20,5"], "png-im-circle.png"),
                (["-size", "40x30", "xc:none", "-fill", "red", "-draw", "circle 20,15 20,5"], "gif-im-circle.gif"),
                (["-size", "40x30", "gradient:yellow-green", "-interlace", "GIF"], "gif-im-interlaced.gif"),
                (["-size", "40x30", "gradient:red-blue", "-compress", "RLE", "-colors", "16", "-type", "Palette"],
                 "bmp-im-rle.bmp"),
                (["-size", "40x30", "gradient:red-blue", "-define", "bmp:format=bmp3", "-alpha", "on"],
                 "bmp-im-bmp3-alpha.bmp"),
                (["-size", "40x30", "xc:none", "-fill", "#8080ff80", "-draw", "rectangle 5,5 30,20"],
                 "bmp-im-v5-alpha.bmp"),
                (["-size", "40x30", "gradient:red-blue", "-define", "bmp:format=bmp2"], "bmp-im-bmp2.bmp"),
        ):
            subprocess.run(["convert"] + args + [os.path.join(OUT, name)], stderr=subprocess.DEVNULL)
        subprocess.run(["convert", "-delay", "20", "-size", "30x20", "xc:red", "xc:none", "-fill", "blue",
                        "-draw", "rectangle 5,5 20,15", "-dispose", "Background", "-loop", "0",
                        os.path.join(OUT, "gif-im-anim.gif")], stderr=subprocess.DEVNULL)
    if shutil.which("ffmpeg"):
        for fmt, name in (("apng", "apng-ffmpeg.png"), ("gif", "gif-ffmpeg.gif")):
            subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=48x32:rate=5:duration=1",
                            "-f", fmt, os.path.join(OUT, name)], stderr=subprocess.DEVNULL)


def main():
    global OUT
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    OUT = sys.argv[1]
    os.makedirs(OUT, exist_ok=True)
    make_png()
    make_apng()
    make_gif()
    make_bmp()
    make_with_tools()
    print("%d files in %s" % (len(os.listdir(OUT)), OUT))


if __name__ == "__main__":
    main()
