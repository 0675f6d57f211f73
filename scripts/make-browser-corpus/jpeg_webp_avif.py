#!/usr/bin/env python3
"""Writes a corpus of JPEG, WebP, AVIF, JPEG XL and HEIF files, one per class
of file a browser meets, made with the codecs' own tools (ImageMagick 6,
cjpeg/jpegtran, cwebp/webpmux/img2webp, avifenc, cjxl, heif-enc) and byte
edits done here (EXIF blocks, split ICC profiles, cut files).

    scripts/make-browser-corpus/jpeg_webp_avif.py OUTDIR

The files go into OUTDIR (made when missing), named CLASS.EXT; a tool that
is missing or fails is reported and its files are skipped. Then compare
them with scripts/compare-with-chromium.py OUTDIR/*.
"""
import os
import shutil
import struct
import subprocess
import sys
import zlib

ICC_DIR = "/usr/share/color/icc/colord"


def run(args, **kw):
    r = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, **kw)
    if r.returncode != 0:
        print("failed: %s\n%s" % (" ".join(args), r.stderr.decode(errors="replace")[-400:]),
              file=sys.stderr)
    return r.returncode == 0


class Corpus:
    def __init__(self, out):
        self.out = out
        self.src = os.path.join(out, ".src")
        os.makedirs(self.src, exist_ok=True)
        self.made = 0

    def path(self, name):
        return os.path.join(self.out, name)

    def s(self, name):
        return os.path.join(self.src, name)

    def note(self, name):
        if os.path.exists(self.path(name)):
            self.made += 1

    def write(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data)
        self.made += 1


def read(path):
    with open(path, "rb") as f:
        return f.read()


# --- sources -----------------------------------------------------------------

def sources(c):
    # An asymmetric photo (ImageMagick's built-in rose) at an odd size, so that
    # turns, mirrors and subsampled edges show.
    run(["convert", "rose:", "-resize", "77x51!", "-depth", "8", c.s("rose.ppm")])
    run(["convert", c.s("rose.ppm"), c.s("rose.png")])
    # Grey ramp with detail.
    run(["convert", c.s("rose.ppm"), "-colorspace", "Gray", "-depth", "8", c.s("grey.pgm")])
    # Straight alpha: a horizontal ramp from opaque to transparent, with a hole.
    run(["convert", c.s("rose.ppm"),
         "(", "-size", "51x77", "gradient:white-black", "-rotate", "-90",
         "-fill", "black", "-draw", "rectangle 30,20 40,30", ")",
         "-alpha", "off", "-compose", "CopyOpacity", "-composite",
         "-define", "png:color-type=6", c.s("alpha.png")])
    # 16 bits per channel: a smooth two-colour ramp.
    run(["convert", "-size", "77x51", "gradient:#102030-#f0d0a0", "-depth", "16",
         c.s("deep.png")])
    # Frames for animations: coloured squares of different sizes.
    for i, colour in enumerate(["red", "lime", "blue", "#ff00ff80"]):
        run(["convert", "-size", "%dx%d" % (40 - 6 * i, 30 - 4 * i), "xc:" + colour,
             "-fill", "white", "-draw", "circle 10,10 10,4", "-define",
             "png:color-type=6", c.s("frame%d.png" % i)])
    run(["convert", "-size", "60x40", "xc:#204080", c.s("bg.png")])


# --- JPEG --------------------------------------------------------------------

SUBSAMPLING = {"444": "1x1", "422": "2x1", "420": "2x2", "440": "1x2", "411": "4x1"}


def segments(data):
    """(marker, start, end) of the segments before the first SOS."""
    out, at = [], 2
    while at + 4 <= len(data) and data[at] == 0xFF:
        marker = data[at + 1]
        length = struct.unpack(">H", data[at + 2:at + 4])[0]
        out.append((marker, at, at + 2 + length))
        if marker == 0xDA:
            break
        at += 2 + length
    return out


def insert_after_app0(data, blob):
    seg = segments(data)
    at = seg[0][2] if seg and seg[0][0] == 0xE0 else 2
    return data[:at] + blob + data[at:]


def exif(orientation, big_endian=True, bad_offset=False):
    e = ">" if big_endian else "<"
    head = (b"MM" if big_endian else b"II") + struct.pack(e + "HI", 42, 8)
    ifd = struct.pack(e + "H", 1)
    ifd += struct.pack(e + "HHI", 0x0112, 3, 1) + struct.pack(e + "HH", orientation, 0)
    ifd += struct.pack(e + "I", 0)
    if bad_offset:
        head = head[:4] + struct.pack(e + "I", 0x7FFFFFF0)
    return b"Exif\0\0" + head + ifd


def exif_tags(orientation, big_endian=True):
    """An EXIF block whose IFD0 holds ImageWidth, Make (text elsewhere) and
    then Orientation, as cameras write it."""
    e = ">" if big_endian else "<"
    head = (b"MM" if big_endian else b"II") + struct.pack(e + "HI", 42, 8)
    count = 3
    text_at = 8 + 2 + 12 * count + 4
    ifd = struct.pack(e + "H", count)
    ifd += struct.pack(e + "HHII", 0x0100, 4, 1, 77)
    ifd += struct.pack(e + "HHII", 0x010F, 2, 6, text_at)
    ifd += struct.pack(e + "HHI", 0x0112, 3, 1) + struct.pack(e + "HH", orientation, 0)
    ifd += struct.pack(e + "I", 0)
    return b"Exif\0\0" + head + ifd + b"Maker\0"


def app(marker, payload):
    return bytes([0xFF, marker]) + struct.pack(">H", len(payload) + 2) + payload


def icc_segments(profile, pieces, order=None):
    size = (len(profile) + pieces - 1) // pieces
    chunks = [profile[i * size:(i + 1) * size] for i in range(pieces)]
    order = order or list(range(pieces))
    return b"".join(app(0xE2, b"ICC_PROFILE\0" + bytes([i + 1, pieces]) + chunks[i])
                    for i in order)


def jpeg(c):
    rose = c.s("rose.ppm")
    for name, factor in SUBSAMPLING.items():
        run(["cjpeg", "-quality", "90", "-sample", factor, "-outfile",
             c.path("jpeg-baseline-%s.jpg" % name), rose])
        c.note("jpeg-baseline-%s.jpg" % name)
        run(["cjpeg", "-quality", "90", "-sample", factor, "-progressive", "-outfile",
             c.path("jpeg-progressive-%s.jpg" % name), rose])
        c.note("jpeg-progressive-%s.jpg" % name)
    # libjpeg-turbo's own sample factors for non-luma components (3x1 etc.).
    run(["cjpeg", "-quality", "90", "-sample", "2x2,1x2,2x1", "-outfile",
         c.path("jpeg-mixed-sampling.jpg"), rose])
    c.note("jpeg-mixed-sampling.jpg")
    run(["cjpeg", "-grayscale", "-outfile", c.path("jpeg-grey.jpg"), rose])
    c.note("jpeg-grey.jpg")
    run(["cjpeg", "-grayscale", "-progressive", "-outfile",
         c.path("jpeg-grey-progressive.jpg"), rose])
    c.note("jpeg-grey-progressive.jpg")
    run(["cjpeg", "-rgb", "-outfile", c.path("jpeg-rgb.jpg"), rose])
    c.note("jpeg-rgb.jpg")
    run(["cjpeg", "-restart", "1", "-outfile", c.path("jpeg-restart-rows.jpg"), rose])
    c.note("jpeg-restart-rows.jpg")
    run(["cjpeg", "-restart", "3B", "-progressive", "-outfile",
         c.path("jpeg-restart-progressive.jpg"), rose])
    c.note("jpeg-restart-progressive.jpg")
    run(["cjpeg", "-arithmetic", "-outfile", c.path("jpeg-arithmetic.jpg"), rose])
    c.note("jpeg-arithmetic.jpg")
    run(["cjpeg", "-arithmetic", "-progressive", "-outfile",
         c.path("jpeg-arithmetic-progressive.jpg"), rose])
    c.note("jpeg-arithmetic-progressive.jpg")
    run(["cjpeg", "-optimize", "-quality", "100", "-outfile",
         c.path("jpeg-q100-optimized.jpg"), rose])
    c.note("jpeg-q100-optimized.jpg")
    run(["cjpeg", "-dct", "float", "-smooth", "30", "-outfile",
         c.path("jpeg-smooth.jpg"), rose])
    c.note("jpeg-smooth.jpg")

    # ImageMagick's CMYK JPEG: Adobe APP14 with transform 2 (YCCK), inverted.
    cmyk = c.path("jpeg-ycck-imagemagick.jpg")
    run(["convert", rose, "-colorspace", "CMYK", "-quality", "92", cmyk])
    c.note("jpeg-ycck-imagemagick.jpg")
    if os.path.exists(cmyk):
        data = read(cmyk)
        seg = segments(data)
        adobe = [s for s in seg if s[0] == 0xEE]
        if adobe:
            _, a, b = adobe[0]
            # The same samples with transform 0: read as CMYK.
            flag0 = bytearray(data)
            flag0[b - 1] = 0
            c.write("jpeg-adobe-transform0-cmyk.jpg", bytes(flag0))
            # Four components without the Adobe marker (read as CMYK).
            c.write("jpeg-cmyk-no-adobe.jpg", data[:a] + data[b:])
        run(["convert", cmyk, "-interlace", "JPEG", "-quality", "92",
             c.path("jpeg-ycck-progressive.jpg")])
        c.note("jpeg-ycck-progressive.jpg")
    # A YCbCr file with an Adobe marker of transform 0: the samples are RGB.
    base = c.path("jpeg-baseline-444.jpg")
    if os.path.exists(base):
        data = read(base)
        adobe0 = app(0xEE, b"Adobe" + struct.pack(">HHHB", 100, 0, 0, 0))
        c.write("jpeg-adobe-transform0-ycc.jpg", insert_after_app0(data, adobe0))
        adobe1 = app(0xEE, b"Adobe" + struct.pack(">HHHB", 100, 0, 0, 1))
        rgbdata = read(c.path("jpeg-rgb.jpg"))
        seg = [s for s in segments(rgbdata) if s[0] == 0xEE]
        if seg:
            _, a, b = seg[0]
            c.write("jpeg-adobe-transform1-rgb.jpg", rgbdata[:a] + adobe1 + rgbdata[b:])

    # EXIF orientation 1..8, big- and little-endian, and a damaged block.
    src = c.path("jpeg-baseline-420.jpg")
    if os.path.exists(src):
        data = read(src)
        for o in range(1, 9):
            c.write("jpeg-exif-mm-orient%d.jpg" % o, insert_after_app0(data, app(0xE1, exif(o))))
            c.write("jpeg-exif-ii-orient%d.jpg" % o,
                    insert_after_app0(data, app(0xE1, exif(o, big_endian=False))))
        c.write("jpeg-exif-bad-offset.jpg",
                insert_after_app0(data, app(0xE1, exif(6, bad_offset=True))))
        c.write("jpeg-exif-orient9.jpg", insert_after_app0(data, app(0xE1, exif(9))))
        # The orientation after other tags, in a second APP1 after an XMP
        # one, after the ICC chunks, and in a file without JFIF.
        c.write("jpeg-exif-orient6-third-tag.jpg",
                insert_after_app0(data, app(0xE1, exif_tags(6, big_endian=False))))
        xmp = app(0xE1, b"http://ns.adobe.com/xap/1.0/\0<x:xmpmeta xmlns:x='adobe:ns:meta/'/>")
        c.write("jpeg-exif-orient8-after-xmp.jpg",
                insert_after_app0(data, xmp + app(0xE1, exif(8))))
        adobe = read(os.path.join(ICC_DIR, "AdobeRGB1998.icc"))
        c.write("jpeg-exif-orient5-after-icc.jpg",
                insert_after_app0(data, icc_segments(adobe, 2) + app(0xE1, exif(5))))
        seg = segments(data)
        if seg and seg[0][0] == 0xE0:
            c.write("jpeg-exif-orient7-no-jfif.jpg",
                    data[:2] + app(0xE1, exif(7)) + data[seg[0][2]:])
        c.write("jpeg-exif-two-blocks.jpg",
                insert_after_app0(data, app(0xE1, exif(6)) + app(0xE1, exif(3))))
        # ICC profiles in APP2 chunks: one, three in order, three out of order.
        for prof in ("AdobeRGB1998", "SwappedRedAndGreen"):
            profile = read(os.path.join(ICC_DIR, prof + ".icc"))
            c.write("jpeg-icc-%s-1.jpg" % prof, insert_after_app0(data, icc_segments(profile, 1)))
            c.write("jpeg-icc-%s-3.jpg" % prof, insert_after_app0(data, icc_segments(profile, 3)))
            c.write("jpeg-icc-%s-3-shuffled.jpg" % prof,
                    insert_after_app0(data, icc_segments(profile, 3, [2, 0, 1])))
        # Grey JPEG with an RGB profile (mismatch), CMYK with an RGB profile.
        grey = read(c.path("jpeg-grey.jpg"))
        sw = read(os.path.join(ICC_DIR, "SwappedRedAndGreen.icc"))
        c.write("jpeg-grey-rgb-icc.jpg", insert_after_app0(grey, icc_segments(sw, 1)))
        # Cut short and extra bytes.
        c.write("jpeg-cut-60.jpg", data[:len(data) * 6 // 10])
        prog = read(c.path("jpeg-progressive-420.jpg"))
        c.write("jpeg-progressive-cut-50.jpg", prog[:len(prog) // 2])
        c.write("jpeg-progressive-cut-85.jpg", prog[:len(prog) * 85 // 100])
        c.write("jpeg-no-eoi.jpg", data[:-2])
        c.write("jpeg-junk-after-eoi.jpg", data + b"\0garbage after the end" * 10)
        c.write("jpeg-junk-before-soi.jpg", b"\0\0\0\0junk" + data)
        c.write("jpeg-two-pictures.jpg", data + read(c.path("jpeg-grey.jpg")))
        # Padding fill bytes between markers.
        seg = segments(data)
        at = seg[1][1]
        c.write("jpeg-fill-bytes.jpg", data[:at] + b"\xff" * 5 + data[at:])

    # Many progressive scans (cjpeg takes up to 100): every luma AC
    # coefficient alone, then refinement scans.
    scans = c.s("many.scans")
    with open(scans, "w") as f:
        f.write("0,1,2: 0-0, 0, 1;\n")
        for k in range(1, 64):
            f.write("0: %d-%d, 0, 1;\n" % (k, k))
        f.write("1: 1-63, 0, 1;\n2: 1-63, 0, 1;\n")
        f.write("0,1,2: 0-0, 1, 0;\n")
        for k in range(1, 30):
            f.write("0: %d-%d, 1, 0;\n" % (k, k))
        f.write("0: 30-63, 1, 0;\n1: 1-63, 1, 0;\n2: 1-63, 1, 0;\n")
    run(["cjpeg", "-sample", "1x1", "-scans", scans, "-outfile",
         c.path("jpeg-many-scans.jpg"), rose])
    c.note("jpeg-many-scans.jpg")
    # jpegtran round trips: progressive from baseline, lossless turn.
    if os.path.exists(src):
        run(["jpegtran", "-progressive", "-outfile", c.path("jpegtran-progressive.jpg"), src])
        c.note("jpegtran-progressive.jpg")
        run(["jpegtran", "-rotate", "90", "-outfile", c.path("jpegtran-rotate90.jpg"), src])
        c.note("jpegtran-rotate90.jpg")
    # ImageMagick's writer, 4:2:0 with a JFIF density and a comment.
    run(["convert", rose, "-sampling-factor", "2x2", "-set", "comment", "made here",
         "-quality", "75", c.path("jpeg-imagemagick.jpg")])
    c.note("jpeg-imagemagick.jpg")


# --- WebP --------------------------------------------------------------------

def riff_chunks(data):
    out, at = [], 12
    while at + 8 <= len(data):
        fourcc = data[at:at + 4]
        size = struct.unpack("<I", data[at + 4:at + 8])[0]
        out.append((fourcc, at, at + 8 + size + (size & 1)))
        at += 8 + size + (size & 1)
    return out


def webp(c):
    rose, alpha = c.s("rose.png"), c.s("alpha.png")
    steps = [
        ("webp-lossy.webp", ["-q", "80", rose]),
        ("webp-lossy-sharp-yuv.webp", ["-q", "80", "-sharp_yuv", rose]),
        ("webp-lossy-alpha.webp", ["-q", "80", alpha]),
        ("webp-lossy-alpha-raw.webp", ["-q", "80", "-alpha_method", "0", alpha]),
        ("webp-lossy-alpha-filter-none.webp", ["-q", "80", "-alpha_filter", "none", alpha]),
        ("webp-lossy-alpha-filter-best.webp", ["-q", "80", "-alpha_filter", "best", alpha]),
        ("webp-lossy-alpha-q50.webp", ["-q", "80", "-alpha_q", "50", alpha]),
        ("webp-lossy-exact.webp", ["-q", "80", "-exact", alpha]),
        ("webp-lossless.webp", ["-lossless", rose]),
        ("webp-lossless-alpha.webp", ["-lossless", alpha]),
        ("webp-lossless-exact.webp", ["-lossless", "-exact", alpha]),
        ("webp-near-lossless.webp", ["-near_lossless", "40", rose]),
    ]
    for name, args in steps:
        run(["cwebp", "-quiet"] + args + ["-o", c.path(name)])
        c.note(name)
    lossy = c.path("webp-lossy.webp")
    for prof in ("AdobeRGB1998", "SwappedRedAndGreen"):
        for base in ("webp-lossy.webp", "webp-lossless-alpha.webp"):
            name = base.replace(".webp", "-icc-%s.webp" % prof)
            run(["webpmux", "-set", "icc", os.path.join(ICC_DIR, prof + ".icc"),
                 c.path(base), "-o", c.path(name)])
            c.note(name)
    for o in (3, 6, 8):
        blob = c.s("exif%d.bin" % o)
        with open(blob, "wb") as f:
            f.write(exif(o)[6:])
        run(["webpmux", "-set", "exif", blob, lossy, "-o", c.path("webp-exif-orient%d.webp" % o)])
        c.note("webp-exif-orient%d.webp" % o)

    # Animations: frames at offsets, with blend and dispose, a canvas larger
    # than the frames.
    frames = []
    for i in range(4):
        f = c.s("frame%d.webp" % i)
        run(["cwebp", "-quiet", "-lossless", c.s("frame%d.png" % i), "-o", f])
        frames.append(f)
    bgf = c.s("bg.webp")
    run(["cwebp", "-quiet", "-q", "90", c.s("bg.png"), "-o", bgf])
    anims = {
        # frame spec: file +duration+x+y+dispose(0/1)+blend(b/-b)
        "webp-anim-blend.webp": [(bgf, "+100+0+0+0+b"), (frames[0], "+100+10+6+0+b"),
                                 (frames[3], "+100+20+12+0+b")],
        "webp-anim-noblend.webp": [(bgf, "+100+0+0+0+b"), (frames[3], "+100+20+12+0-b")],
        "webp-anim-dispose.webp": [(bgf, "+100+0+0+1+b"), (frames[1], "+100+8+8+0+b")],
        "webp-anim-offset-only.webp": [(frames[0], "+100+20+10+0+b"),
                                       (frames[2], "+100+2+2+0+b")],
    }
    for name, spec in anims.items():
        args = ["webpmux"]
        for f, s in spec:
            args += ["-frame", f, s]
        args += ["-loop", "0", "-bgcolor", "255,255,0,255", "-o", c.path(name)]
        run(args)
        c.note(name)
    # A canvas larger than every frame: set the canvas size in VP8X by hand.
    src = c.path("webp-anim-offset-only.webp")
    if os.path.exists(src):
        data = bytearray(read(src))
        for fourcc, a, b in riff_chunks(data):
            if fourcc == b"VP8X":
                w, h = 90 - 1, 70 - 1
                data[a + 12:a + 18] = bytes([w & 255, (w >> 8) & 255, w >> 16,
                                             h & 255, (h >> 8) & 255, h >> 16])
        c.write("webp-anim-large-canvas.webp", bytes(data))
    lossy_alpha = c.path("webp-lossy-alpha.webp")
    if os.path.exists(lossy_alpha):
        run(["webpmux", "-frame", bgf, "+100+0+0+0+b", "-frame", lossy_alpha, "+100+0+0+0+b",
             "-loop", "0", "-o", c.path("webp-anim-lossy-alpha-over.webp")])
        c.note("webp-anim-lossy-alpha-over.webp")
    icc_still = c.path("webp-lossy-icc-AdobeRGB1998.webp")
    if os.path.exists(icc_still):
        data = bytearray(read(icc_still))
        for fourcc, a, b in riff_chunks(data):
            if fourcc == b"VP8X":
                data[a + 8] |= 0x10  # alpha flag, with no ALPH chunk
        c.write("webp-vp8x-alpha-flag-no-alph.webp", bytes(data))
    run(["img2webp", "-loop", "2", "-lossy", "-q", "70", c.s("frame0.png"), "-d", "80",
         c.s("frame0.png"), "-o", c.path("webp-img2webp.webp")])
    c.note("webp-img2webp.webp")
    # Cut files.
    for name in ("webp-lossy.webp", "webp-lossless.webp", "webp-lossy-alpha.webp"):
        if os.path.exists(c.path(name)):
            data = read(c.path(name))
            c.write(name.replace(".webp", "-cut.webp"), data[:len(data) * 6 // 10])
    if os.path.exists(c.path("webp-anim-blend.webp")):
        data = read(c.path("webp-anim-blend.webp"))
        c.write("webp-anim-cut.webp", data[:len(data) * 7 // 10])
    # A RIFF size that disagrees with the file (too large), as some writers make.
    if os.path.exists(lossy):
        data = bytearray(read(lossy))
        data[4:8] = struct.pack("<I", len(data) + 100)
        c.write("webp-riff-size-large.webp", bytes(data))
        c.write("webp-trailing-bytes.webp", read(lossy) + b"\0" * 17)


# --- AVIF --------------------------------------------------------------------

def avif(c):
    rose, alpha, deep = c.s("rose.png"), c.s("alpha.png"), c.s("deep.png")
    steps = []
    for depth in (8, 10, 12):
        for yuv in ("420", "422", "444", "400"):
            steps.append(("avif-%dbit-%s.avif" % (depth, yuv),
                          ["-d", str(depth), "-y", yuv, rose]))
    steps += [
        ("avif-lossless.avif", ["-l", rose]),
        ("avif-16bit-src-10.avif", ["-d", "10", deep]),
        ("avif-alpha.avif", [alpha]),
        ("avif-alpha-10bit.avif", ["-d", "10", alpha]),
        ("avif-alpha-premultiplied.avif", ["--premultiply", alpha]),
        ("avif-limited-range.avif", ["-r", "limited", rose]),
        ("avif-full-range.avif", ["-r", "full", rose]),
        ("avif-bt709.avif", ["--cicp", "1/1/1", rose]),
        ("avif-bt709-limited.avif", ["--cicp", "1/1/1", "-r", "limited", rose]),
        ("avif-bt601.avif", ["--cicp", "1/13/6", rose]),
        ("avif-bt2020.avif", ["--cicp", "9/13/9", rose]),
        ("avif-bt2020-10bit.avif", ["-d", "10", "--cicp", "9/1/9", rose]),
        ("avif-p3.avif", ["--cicp", "12/13/1", rose]),
        ("avif-srgb-identity.avif", ["--cicp", "1/13/0", "-y", "444", rose]),
        ("avif-unspecified.avif", ["--cicp", "2/2/2", rose]),
        ("avif-icc-adobe.avif", ["--icc", os.path.join(ICC_DIR, "AdobeRGB1998.icc"), rose]),
        ("avif-icc-swapped.avif", ["--icc", os.path.join(ICC_DIR, "SwappedRedAndGreen.icc"),
                                   rose]),
        ("avif-icc-and-nclx.avif", ["--icc", os.path.join(ICC_DIR, "AdobeRGB1998.icc"),
                                    "--cicp", "9/13/9", rose]),
        ("avif-icc-10bit.avif", ["-d", "10", "--icc", os.path.join(ICC_DIR, "AdobeRGB1998.icc"),
                                 rose]),
        ("avif-alpha-irot1-imir0.avif", ["--irot", "1", "--imir", "0", alpha]),
        ("avif-alpha-444-lossless.avif", ["-l", alpha]),
        ("avif-grey-400-alpha.avif", ["-y", "400", alpha]),
        ("avif-grid-2x2.avif", ["--grid", "2x2", c.s("rose160x128.png")]),
        ("avif-grid-2x2-alpha.avif", ["--grid", "2x2", c.s("alpha160x128.png")]),
        ("avif-grid-3x1.avif", ["--grid", "3x1", c.s("rose192x64.png")]),
        ("avif-clap.avif", ["--clap", "61,1,41,1,0,1,0,1", rose]),
        ("avif-clap-offset.avif", ["--clap", "61,1,41,1,-4,1,2,1", rose]),
        ("avif-clap-irot1.avif", ["--clap", "61,1,41,1,0,1,0,1", "--irot", "1", rose]),
    ]
    # Grid cells are at least 64x64.
    run(["convert", rose, "-resize", "160x128!", c.s("rose160x128.png")])
    run(["convert", rose, "-resize", "192x64!", c.s("rose192x64.png")])
    run(["convert", alpha, "-resize", "160x128!", c.s("alpha160x128.png")])
    for angle in (0, 1, 2, 3):
        steps.append(("avif-irot%d.avif" % angle, ["--irot", str(angle), rose]))
        for axis in (0, 1):
            steps.append(("avif-irot%d-imir%d.avif" % (angle, axis),
                          ["--irot", str(angle), "--imir", str(axis), rose]))
    for name, args in steps:
        run(["avifenc", "-s", "8", "-j", "2"] + args + [c.path(name)])
        c.note(name)
    # An image sequence (the first frame is what browsers show).
    run(["avifenc", "-s", "8", "-j", "2", "--fps", "10", c.s("frame0.png"),
         c.s("frame0.png"), c.path("avif-sequence.avif")])
    seq = [c.s("seq%d.png" % i) for i in range(3)]
    for i, colour in enumerate(["red", "lime", "blue"]):
        run(["convert", "-size", "40x30", "xc:" + colour, seq[i]])
    run(["avifenc", "-s", "8", "-j", "2", "--fps", "5"] + seq + [c.path("avif-sequence-3.avif")])
    c.note("avif-sequence.avif")
    c.note("avif-sequence-3.avif")
    for name in ("avif-8bit-420.avif", "avif-alpha.avif"):
        if os.path.exists(c.path(name)):
            data = read(c.path(name))
            c.write(name.replace(".avif", "-cut.avif"), data[:len(data) * 6 // 10])


# --- JPEG XL -----------------------------------------------------------------

def jxl(c):
    rose, alpha, deep = c.s("rose.png"), c.s("alpha.png"), c.s("deep.png")
    icc_png = c.s("rose-adobe.png")
    run(["convert", rose, "-profile", os.path.join(ICC_DIR, "AdobeRGB1998.icc"), icc_png])
    swapped_png = c.s("rose-swapped.png")
    png_with_icc(rose, os.path.join(ICC_DIR, "SwappedRedAndGreen.icc"), swapped_png)
    # An APNG for the animation (ffmpeg writes APNG).
    apng = c.s("anim.apng")
    run(["ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
         "testsrc=size=48x32:rate=5:duration=0.6", "-plays", "0", "-f", "apng", apng])
    run(["convert", alpha, "-colorspace", "Gray", c.s("grey-alpha.png")])
    run(["convert", deep, "-profile", os.path.join(ICC_DIR, "AdobeRGB1998.icc"),
         c.s("deep-adobe.png")])
    gif = c.s("anim.gif")
    run(["convert", "-delay", "10", c.s("bg.png"), c.s("frame0.png"), "-coalesce", gif])
    steps = [
        ("jxl-lossless.jxl", ["-d", "0", rose]),
        ("jxl-lossy.jxl", ["-d", "1", rose]),
        ("jxl-lossy-d3.jxl", ["-d", "3", rose]),
        ("jxl-lossless-16bit.jxl", ["-d", "0", deep]),
        ("jxl-lossy-16bit.jxl", ["-d", "1", deep]),
        ("jxl-lossless-alpha.jxl", ["-d", "0", alpha]),
        ("jxl-lossy-alpha.jxl", ["-d", "1", alpha]),
        ("jxl-grey.jxl", ["-d", "0", c.s("grey.pgm")]),
        ("jxl-icc-adobe-lossless.jxl", ["-d", "0", icc_png]),
        ("jxl-icc-adobe-lossy.jxl", ["-d", "1", icc_png]),
        ("jxl-icc-swapped-lossless.jxl", ["-d", "0", swapped_png]),
        ("jxl-anim-apng.jxl", ["-d", "0", apng]),
        ("jxl-anim-gif.jxl", ["-d", "0", gif]),
        ("jxl-progressive.jxl", ["-d", "1", "-p", rose]),
        ("jxl-premultiplied.jxl", ["-d", "0", "--premultiply=1", alpha]),
        ("jxl-grey-alpha.jxl", ["-d", "0", c.s("grey-alpha.png")]),
        ("jxl-icc-adobe-16bit.jxl", ["-d", "0", c.s("deep-adobe.png")]),
        ("jxl-modular-lossy.jxl", ["-d", "1", "-m", "1", rose]),
    ]
    for name, args in steps:
        run(["cjxl", "--quiet", "-e", "3"] + args + [c.path(name)])
        c.note(name)
    # JPEG reconstruction files, also of a JPEG with an EXIF orientation and
    # of a grey and a 4:4:4 one.
    for src in ("jpeg-baseline-420.jpg", "jpeg-baseline-444.jpg", "jpeg-grey.jpg",
                "jpeg-exif-mm-orient6.jpg", "jpeg-icc-AdobeRGB1998-3.jpg",
                "jpeg-progressive-422.jpg"):
        if os.path.exists(c.path(src)):
            name = "jxl-from-" + src.replace(".jpg", ".jxl")
            run(["cjxl", "--quiet", c.path(src), c.path(name)])
            c.note(name)
    # Orientation in the codestream: cjxl 0.7 sets none, so the field is set
    # by a bit edit (jxl_orient), in a file whose header has its extra
    # fields (an animation: the first frame is what browsers show).
    anim = c.path("jxl-anim-apng.jxl")
    if os.path.exists(anim):
        data = read(anim)
        for o in range(1, 9):
            edited = jxl_orient(data, o)
            if edited:
                c.write("jxl-orient%d.jxl" % o, edited)
    lossless = c.path("jxl-lossless.jxl")
    if os.path.exists(lossless):
        data = read(lossless)
        c.write("jxl-cut.jxl", data[:len(data) * 6 // 10])


def png_with_icc(src, profile, out):
    """src (a PNG) with an iCCP chunk of the profile put after IHDR."""
    data = read(src)
    icc = read(profile)
    body = b"swapped\0\0" + zlib.compress(icc)
    chunk = struct.pack(">I", len(body)) + b"iCCP" + body
    chunk += struct.pack(">I", zlib.crc32(b"iCCP" + body) & 0xFFFFFFFF)
    at = 8 + 8 + 13 + 4
    # Drop chunks that would override the profile (sRGB, gAMA, cHRM).
    rest, pos = b"", at
    while pos < len(data):
        n = struct.unpack(">I", data[pos:pos + 4])[0]
        kind = data[pos + 4:pos + 8]
        if kind not in (b"sRGB", b"gAMA", b"cHRM", b"iCCP"):
            rest += data[pos:pos + 12 + n]
        pos += 12 + n
    with open(out, "wb") as f:
        f.write(data[:at] + chunk + rest)


class Bits:
    def __init__(self, data, at=0):
        self.data, self.pos = data, at * 8

    def get(self, n):
        v = 0
        for i in range(n):
            byte = self.data[(self.pos + i) // 8]
            v |= ((byte >> ((self.pos + i) % 8)) & 1) << i
        self.pos += n
        return v

    def u32(self, dist):
        sel = self.get(2)
        kind, val = dist[sel]
        return val if kind == "v" else val[0] + self.get(val[1])


def jxl_orient(data, orientation):
    """A bare codestream with its orientation field set, or None when the
    image header is all-default or the file is a container."""
    if data[:2] != b"\xff\x0a":
        return None
    b = Bits(data, 2)
    small = b.get(1)
    if small:
        b.get(5)
        ratio = b.get(3)
        if ratio == 0:
            b.get(5)
    else:
        b.u32([("b", (1, 9)), ("b", (1, 13)), ("b", (1, 18)), ("b", (1, 30))])
        ratio = b.get(3)
        if ratio == 0:
            b.u32([("b", (1, 9)), ("b", (1, 13)), ("b", (1, 18)), ("b", (1, 30))])
    all_default = b.get(1)
    if all_default:
        return None
    extra_fields = b.get(1)
    if not extra_fields:
        return None
    at = b.pos
    out = bytearray(data)
    value = orientation - 1
    for i in range(3):
        byte, bit = (at + i) // 8, (at + i) % 8
        out[byte] = (out[byte] & ~(1 << bit)) | (((value >> i) & 1) << bit)
    return bytes(out)


# --- HEIF --------------------------------------------------------------------

def heif(c):
    rose, alpha = c.s("rose.png"), c.s("alpha.png")
    steps = [
        ("heif-8bit.heic", ["-q", "90", rose]),
        ("heif-lossless.heic", ["-L", rose]),
        ("heif-10bit.heic", ["-b", "10", "-q", "90", rose]),
        ("heif-alpha.heic", ["-q", "90", alpha]),
        ("heif-444.heic", ["-p", "chroma=444", "-q", "90", rose]),
    ]
    for name, args in steps:
        run(["heif-enc"] + args + ["-o", c.path(name)])
        c.note(name)
    # Rotations and mirrors (heif-enc writes none): added by the tests' box
    # editor, which moves the item data with the boxes.
    boxes = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "kez",
                         "formats", "tools", "heif_boxes.py")
    for base in ("heif-8bit.heic", "heif-10bit.heic"):
        if not os.path.exists(c.path(base)):
            continue
        for angle in range(4):
            rotated = c.path(base.replace(".heic", "-irot%d.heic" % angle))
            if not run([sys.executable, boxes, "add-irot=%d" % angle, c.path(base), rotated]):
                continue
            c.note(os.path.basename(rotated))
            for mode in (0, 1):
                name = base.replace(".heic", "-irot%d-imir%d.heic" % (angle, mode))
                run([sys.executable, boxes, "add-imir=%d" % mode, rotated, c.path(name)])
                c.note(name)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    out = os.path.abspath(sys.argv[1])
    repo = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
    if out == repo or out.startswith(repo + os.sep):
        sys.exit("write the corpus outside the repository")
    os.makedirs(out, exist_ok=True)
    for tool in ("convert", "cjpeg", "jpegtran", "cwebp", "webpmux", "img2webp", "avifenc",
                 "cjxl", "heif-enc", "ffmpeg"):
        if not shutil.which(tool):
            print("missing: %s (its files are skipped)" % tool, file=sys.stderr)
    c = Corpus(out)
    sources(c)
    jpeg(c)
    webp(c)
    avif(c)
    jxl(c)
    heif(c)
    print("%d files in %s" % (c.made, out))


if __name__ == "__main__":
    main()
