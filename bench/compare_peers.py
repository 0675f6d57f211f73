#!/usr/bin/python3
"""Times our resampler against libvips, OpenCV, Pillow and ImageMagick on the
same machine in the same run, and prints our time as a ratio to each.

Usage: bench/compare_peers.py [--first-picture | --targets | --gif | --nearest | --fixed-cost] [BUILD_DIR]
       (default build/default)
       --first-picture: only the whole-process kezhost job
       --targets: only the resampler cases with speed targets, ours and the peer taking turns
       --gif: only the GIF decode against Pillow
       --nearest: only the simple (nearest) scaler against OpenCV INTER_NEAREST, up and down
       --fixed-cost: only kezhost showing a 1-megapixel JPEG against djpeg, whole processes

The peers come from Debian (libvips-tools, libvips-dev, python3-pil,
python3-opencv, python3-numpy, imagemagick); the script installs the missing
ones with apt-get when it runs as root. A peer that is still missing is
skipped with a note. Only the in-memory operation is timed: images are made or
loaded before the clock starts (ImageMagick, which has no library binding
here, is timed as a command with the time of a load-only command subtracted).

It times decodes too: 24-bit 6000 x 4000 TIFF files (uncompressed, LZW,
deflate) against libtiff's own loop, libvips and Pillow, and a 10:1 JPEG 2000
codestream against Pillow, medians with the load beside each figure.

It also measures the quality of each Lanczos downscale as PSNR against a
double-precision reference of the same kernel made by render_quality, and
times kezhost showing a 6000 x 4000 JPEG (fitted to its 800 x 600 window with
Lanczos, and at actual size) as whole processes against vipsthumbnail and
vips resize of the same file: the median of E2E_RUNS runs each, the jobs
taking turns, with the machine's load average beside every figure.
"""

import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

PACKAGES = ["libvips-tools", "libvips-dev", "python3-pil", "python3-opencv", "python3-numpy", "imagemagick",
            "libjpeg-turbo-progs"]
REPS = 5
E2E_RUNS = 9
ALL = os.cpu_count() or 1


def note(text):
    print(f"note: {text}", flush=True)


def install_peers():
    missing = []
    for package in PACKAGES:
        r = subprocess.run(["dpkg-query", "-W", "-f=${Status}", package], capture_output=True, text=True)
        if "install ok installed" not in r.stdout:
            missing.append(package)
    if not missing:
        return
    if os.geteuid() != 0:
        note(f"not root, cannot install {' '.join(missing)}")
        return
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    subprocess.run(["apt-get", "update", "-q"], env=env, stdout=subprocess.DEVNULL)
    r = subprocess.run(["apt-get", "install", "-y", "-q", *missing], env=env, stdout=subprocess.DEVNULL)
    if r.returncode != 0:
        note(f"apt-get could not install some of {' '.join(missing)}")


def best_ms(fn, reps=REPS):
    """Best of reps runs after a warm-up: the machine is shared, and the best
    run is the one least disturbed by others."""
    fn()  # warm up: page in code, allocate pools
    times = []
    for _ in range(reps):
        t0 = time.perf_counter()
        fn()
        times.append((time.perf_counter() - t0) * 1000.0)
    return min(times)


# ---- Our figures --------------------------------------------------------------------

OUR_BENCHMARKS = {
    "lanczos24_down": "BM_Lanczos24Down",
    "bilinear24_down": "BM_Bilinear24Down",
    "lanczos24_up": "BM_Lanczos24Up",
    "lanczos48_down": "BM_Lanczos48Down",
    "grey8_down": "BM_LanczosGrey8Down",
}


def our_time(build, op, threads):
    """Best real time of our benchmark for op on 1 or all threads."""
    exe = os.path.join(build, "bench", "render_bench")
    if not os.access(exe, os.X_OK):
        sys.exit(f"{exe} not found: build first (make build)")
    arg = 1 if threads == 1 else 0
    r = subprocess.run([exe, "--benchmark_format=json", f"--benchmark_repetitions={REPS}",
                        f"--benchmark_filter=^{OUR_BENCHMARKS[op]}/{arg}/"],
                       capture_output=True, text=True, check=True)
    runs = [b["real_time"] for b in json.loads(r.stdout)["benchmarks"] if b.get("run_type") == "iteration"]
    return min(runs) if runs else None


# ---- Peers ----------------------------------------------------------------------------

# The clock and the comparison for medians of both libvips timing programs.
VIPS_PRELUDE = r"""
#include <vips/vips.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static double now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000.0 + t.tv_nsec / 1e6;
}

static int cmp(const void* a, const void* b) {
    double x = *(const double*)a, y = *(const double*)b;
    return x < y ? -1 : x > y;
}
"""

VIPS_PROGRAM = VIPS_PRELUDE + r"""
/* in.raw width height bands bits outWidth outHeight kernel threads reps [out.raw] */
int main(int argc, char** argv) {
    if (VIPS_INIT(argv[0]) || argc < 11)
        return 2;
    const char* path = argv[1];
    int w = atoi(argv[2]), h = atoi(argv[3]), bands = atoi(argv[4]), bits = atoi(argv[5]);
    int tw = atoi(argv[6]), th = atoi(argv[7]);
    VipsKernel kernel = strcmp(argv[8], "linear") == 0 ? VIPS_KERNEL_LINEAR : VIPS_KERNEL_LANCZOS3;
    int threads = atoi(argv[9]), reps = atoi(argv[10]);
    size_t size = (size_t)w * h * bands * (bits / 8);
    void* data = malloc(size);
    FILE* f = fopen(path, "rb");
    if (!f || fread(data, 1, size, f) != size)
        return 3;
    fclose(f);
    vips_concurrency_set(threads);
    vips_cache_set_max(0);
    VipsImage* in = vips_image_new_from_memory_copy(data, size, w, h, bands,
                                                    bits == 16 ? VIPS_FORMAT_USHORT : VIPS_FORMAT_UCHAR);
    double times[64];
    void* last = NULL;
    size_t lastSize = 0;
    for (int r = 0; r <= reps; ++r) {
        double t0 = now();
        VipsImage* out;
        if (vips_resize(in, &out, (double)tw / w, "vscale", (double)th / h, "kernel", kernel, "gap", 0.0, NULL))
            return 4;
        size_t outSize;
        void* mem = vips_image_write_to_memory(out, &outSize);
        double t1 = now();
        if (r > 0)
            times[r - 1] = t1 - t0;
        if (vips_image_get_width(out) != tw || vips_image_get_height(out) != th)
            return 5;
        g_object_unref(out);
        if (last)
            g_free(last);
        last = mem;
        lastSize = outSize;
    }
    if (argc > 11) {
        FILE* o = fopen(argv[11], "wb");
        fwrite(last, 1, lastSize, o);
        fclose(o);
    }
    qsort(times, reps, sizeof(double), cmp);
    printf("%.3f\n", times[0]);
    return 0;
}
"""


class Peers:
    def __init__(self, work):
        self.work = work
        self.vips = None
        self.np = None
        self.cv2 = None
        self.pil = None
        try:
            import numpy
            self.np = numpy
        except ImportError:
            note("numpy missing: Pillow, OpenCV and PSNR figures skipped")
        if self.np is not None:
            try:
                import cv2
                self.cv2 = cv2
            except ImportError:
                note("OpenCV missing (python3-opencv): skipped")
            try:
                from PIL import Image
                self.pil = Image
            except ImportError:
                note("Pillow missing (python3-pil): skipped")
        self._build_vips()
        self.magick = shutil.which("convert")
        if self.magick is None:
            note("ImageMagick missing: skipped")

    def _build_vips(self):
        cc = shutil.which("cc")
        r = subprocess.run(["pkg-config", "--cflags", "--libs", "vips"], capture_output=True, text=True)
        if cc is None or r.returncode != 0:
            note("libvips development files missing (libvips-dev): libvips skipped")
            return
        src = os.path.join(self.work, "vips_time.c")
        exe = os.path.join(self.work, "vips_time")
        with open(src, "w") as f:
            f.write(VIPS_PROGRAM)
        b = subprocess.run([cc, "-O2", src, "-o", exe, *r.stdout.split()], capture_output=True, text=True)
        if b.returncode != 0:
            note("could not build the libvips timing program: libvips skipped\n" + b.stderr)
            return
        self.vips = exe

    def vips_time(self, raw, w, h, bands, bits, tw, th, kernel, threads, out=None):
        if not self.vips:
            return None
        args = [self.vips, raw, str(w), str(h), str(bands), str(bits), str(tw), str(th), kernel, str(threads),
                str(REPS)]
        if out:
            args.append(out)
        r = subprocess.run(args, capture_output=True, text=True)
        if r.returncode != 0:
            note(f"libvips failed ({r.returncode}) {r.stderr.strip()}")
            return None
        return float(r.stdout)

    def magick_time(self, raw, w, h, depth, channels, tw, th, filt, threads):
        if not self.magick:
            return None
        fmt = {1: "gray", 3: "rgb"}[channels]
        env = dict(os.environ, MAGICK_THREAD_LIMIT=str(threads))
        base = [self.magick, "-limit", "memory", "4GiB", "-limit", "map", "8GiB", "-size", f"{w}x{h}",
                "-depth", str(depth), f"{fmt}:{raw}"]

        def run(extra):
            return lambda: subprocess.run(base + extra + ["null:"], env=env, check=True,
                                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

        try:
            full = best_ms(run(["-filter", filt, "-resize", f"{tw}x{th}!"]), 3)
            load = best_ms(run([]), 3)
        except subprocess.CalledProcessError:
            note("ImageMagick failed")
            return None
        return max(full - load, 0.001)


def psnr(np, reference, got):
    ref = np.clip(reference, 0, 255)
    mse = np.mean((ref - got.astype(np.float64)) ** 2)
    return float("inf") if mse == 0 else 10 * np.log10(255.0 ** 2 / mse)


def main():
    # Debian's python3-* packages live in the system interpreter; run there
    # even when another python3 comes first on the PATH.
    system = "/usr/bin/python3"
    if os.path.realpath(sys.executable) != os.path.realpath(system) and os.path.exists(system) \
            and not os.environ.get("KEZ_PEERS_REEXEC"):
        os.environ["KEZ_PEERS_REEXEC"] = "1"
        os.execv(system, [system, os.path.abspath(__file__), *sys.argv[1:]])
    modes = ("--first-picture", "--targets", "--gif", "--nearest", "--fixed-cost")
    args = [a for a in sys.argv[1:] if a not in modes]
    build = args[0] if args else "build/default"
    install_peers()
    work = tempfile.mkdtemp(prefix="kez_peers_")
    try:
        if "--first-picture" in sys.argv[1:]:
            first_picture_only(build, work)
        elif "--targets" in sys.argv[1:]:
            targets_only(build, work)
        elif "--gif" in sys.argv[1:]:
            gif_only(build, work)
        elif "--nearest" in sys.argv[1:]:
            nearest_only(build, work)
        elif "--fixed-cost" in sys.argv[1:]:
            fixed_cost_only(build, work)
        else:
            run(build, work)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def make_images(build, work, peers):
    """The test picture of render_quality in work (source.ppm), with the raw
    files and arrays the peers read: returns the arrays by name."""
    np = peers.np

    # The images: the 6000 x 4000 test picture of render_quality, its green
    # channel as grey, and it scaled to 16 bits; a 1500 x 1000 crop for the
    # upscale.
    src_ppm = os.path.join(work, "source.ppm")
    with open(src_ppm, "rb") as f:
        f.readline(), f.readline(), f.readline()  # P6, size, maximum
        pixels = f.read()
    W, H = 6000, 4000
    with open(os.path.join(work, "src24.raw"), "wb") as f:
        f.write(pixels)
    images = {"pixels": pixels}
    if np is not None:
        rgb = np.frombuffer(pixels, dtype=np.uint8).reshape(H, W, 3)
        images["rgb"] = rgb
        images["grey"] = np.ascontiguousarray(rgb[:, :, 1])
        images["rgb16"] = rgb.astype(np.uint16) * 257
        images["crop"] = np.ascontiguousarray(rgb[:1000, :1500])
        for name, path in (("grey", "src8.raw"), ("rgb16", "src48.raw"), ("crop", "crop24.raw")):
            with open(os.path.join(work, path), "wb") as f:
                f.write(images[name].tobytes())
    return images


def targets_only(build, work):
    quality = os.path.join(build, "bench", "render_quality")
    subprocess.run([quality, work], check=False, stdout=subprocess.DEVNULL)
    peers = Peers(work)
    resampler_targets(build, work, peers, make_images(build, work, peers))


def run(build, work):
    quality = os.path.join(build, "bench", "render_quality")
    print("== our quality (render_quality)", flush=True)
    subprocess.run([quality, work], check=False)
    print(flush=True)

    peers = Peers(work)
    np = peers.np
    images = make_images(build, work, peers)
    pixels = images["pixels"]
    W, H = 6000, 4000
    src_ppm = os.path.join(work, "source.ppm")
    raw24 = os.path.join(work, "src24.raw")

    ops = [
        ("lanczos24_down", "Lanczos 24-bit 6000x4000 -> 1500x1000"),
        ("bilinear24_down", "bilinear 24-bit 6000x4000 -> 1500x1000"),
        ("lanczos24_up", "Lanczos 24-bit 1500x1000 -> 6000x4000"),
        ("lanczos48_down", "Lanczos 48-bit 6000x4000 -> 1500x1000"),
        ("grey8_down", "Lanczos 8-bit grey 6000x4000 -> 1500x1000"),
    ]
    results = {}

    def record(op, peer, threads, ms):
        if ms is not None:
            results[(op, peer, threads)] = ms

    ours = {}
    ours_load = {}
    for threads in (1, ALL):
        for op, _ in ops:
            ours[(op, threads)] = our_time(build, op, threads)
            ours_load[(op, threads)] = os.getloadavg()[0]
        p = lambda name: os.path.join(work, name)
        record("lanczos24_down", "libvips", threads,
               peers.vips_time(p("src24.raw"), W, H, 3, 8, 1500, 1000, "lanczos3", threads,
                               p("vips_down.raw") if threads == 1 else None))
        record("bilinear24_down", "libvips", threads,
               peers.vips_time(p("src24.raw"), W, H, 3, 8, 1500, 1000, "linear", threads))
        if np is not None:
            record("lanczos24_up", "libvips", threads,
                   peers.vips_time(p("crop24.raw"), 1500, 1000, 3, 8, 6000, 4000, "lanczos3", threads))
            record("lanczos48_down", "libvips", threads,
                   peers.vips_time(p("src48.raw"), W, H, 3, 16, 1500, 1000, "lanczos3", threads))
            record("grey8_down", "libvips", threads,
                   peers.vips_time(p("src8.raw"), W, H, 1, 8, 1500, 1000, "lanczos3", threads))
        if peers.cv2 is not None:
            cv2 = peers.cv2
            cv2.setNumThreads(threads)
            lz = cv2.INTER_LANCZOS4
            record("lanczos24_down", "OpenCV", threads,
                   best_ms(lambda: cv2.resize(images["rgb"], (1500, 1000), interpolation=lz)))
            record("lanczos24_up", "OpenCV", threads,
                   best_ms(lambda: cv2.resize(images["crop"], (6000, 4000), interpolation=lz)))
            record("lanczos48_down", "OpenCV", threads,
                   best_ms(lambda: cv2.resize(images["rgb16"], (1500, 1000), interpolation=lz)))
            record("grey8_down", "OpenCV", threads,
                   best_ms(lambda: cv2.resize(images["grey"], (1500, 1000), interpolation=lz)))
        if threads == 1 and peers.pil is not None:
            Image = peers.pil
            im = Image.frombuffer("RGB", (W, H), images["rgb"].tobytes(), "raw", "RGB", 0, 1)
            crop = Image.frombuffer("RGB", (1500, 1000), images["crop"].tobytes(), "raw", "RGB", 0, 1)
            grey = Image.frombuffer("L", (W, H), images["grey"].tobytes(), "raw", "L", 0, 1)
            record("lanczos24_down", "Pillow", 1, best_ms(lambda: im.resize((1500, 1000), Image.LANCZOS)))
            record("bilinear24_down", "Pillow", 1, best_ms(lambda: im.resize((1500, 1000), Image.BILINEAR)))
            record("lanczos24_up", "Pillow", 1, best_ms(lambda: crop.resize((6000, 4000), Image.LANCZOS)))
            record("grey8_down", "Pillow", 1, best_ms(lambda: grey.resize((1500, 1000), Image.LANCZOS)))
        if peers.magick:
            record("lanczos24_down", "ImageMagick", threads,
                   peers.magick_time(p("src24.raw"), W, H, 8, 3, 1500, 1000, "Lanczos", threads))
            record("bilinear24_down", "ImageMagick", threads,
                   peers.magick_time(p("src24.raw"), W, H, 8, 3, 1500, 1000, "Triangle", threads))

    print(f"== times in ms (best of {REPS}), ours as a ratio to each peer; all = {ALL} threads")
    print("   OpenCV's Lanczos is its fixed 8-tap kernel, not widened when shrinking (faster, lower quality);")
    print("   ImageMagick is timed as a command minus a load-only command (approximate).")
    for op, description in ops:
        print(f"-- {description}")
        for threads in (1, ALL):
            mine = ours.get((op, threads))
            if mine is None:
                continue
            line = [f"   {'1 thread ' if threads == 1 else 'all      '} ours {mine:8.1f}"]
            for peer in ("libvips", "OpenCV", "Pillow", "ImageMagick"):
                ms = results.get((op, peer, threads))
                if ms is not None:
                    line.append(f"{peer} {ms:8.1f} (x{mine / ms:.2f})")
            line.append(f"(load {ours_load[(op, threads)]:5.2f})")
            print("  ".join(line))

    # Quality of the peers' Lanczos downscales against the same reference.
    ref_path = os.path.join(work, "reference.f64")
    if np is not None and os.path.exists(ref_path):
        reference = np.fromfile(ref_path, dtype=np.float64).reshape(1000, 1500, 3)
        print("-- PSNR of Lanczos 24-bit downscale against the double-precision reference")
        vips_out = os.path.join(work, "vips_down.raw")
        if os.path.exists(vips_out):
            got = np.fromfile(vips_out, dtype=np.uint8).reshape(1000, 1500, 3)
            print(f"   libvips      {psnr(np, reference, got):6.2f} dB")
        if peers.cv2 is not None:
            got = peers.cv2.resize(images["rgb"], (1500, 1000), interpolation=peers.cv2.INTER_LANCZOS4)
            print(f"   OpenCV       {psnr(np, reference, got):6.2f} dB")
        if peers.pil is not None:
            Image = peers.pil
            im = Image.frombuffer("RGB", (W, H), images["rgb"].tobytes(), "raw", "RGB", 0, 1)
            got = np.asarray(im.resize((1500, 1000), Image.LANCZOS))
            print(f"   Pillow       {psnr(np, reference, got):6.2f} dB")
        if peers.magick:
            out = os.path.join(work, "magick_down.rgb")
            subprocess.run([peers.magick, "-size", f"{W}x{H}", "-depth", "8", f"rgb:{raw24}", "-filter", "Lanczos",
                            "-resize", "1500x1000!", "-depth", "8", f"rgb:{out}"], check=False)
            if os.path.exists(out):
                got = np.fromfile(out, dtype=np.uint8).reshape(1000, 1500, 3)
                print(f"   ImageMagick  {psnr(np, reference, got):6.2f} dB")

    quarter_turn(build, peers, pixels, W, H)
    tiff_decode(build, peers, work, pixels, W, H)
    jpeg2000_decode(build, peers, work, pixels, W, H)
    gif_decode(build, peers, work, pixels, W, H)
    resampler_targets(build, work, peers, images)
    nearest(build, peers, images)
    end_to_end(build, work, src_ppm)
    fixed_cost(build, work, images)


VIPS_TIFF_PROGRAM = VIPS_PRELUDE + r"""
/* file.tif reps: median ms of loading the file into memory */
int main(int argc, char** argv) {
    if (VIPS_INIT(argv[0]) || argc < 3)
        return 2;
    int reps = atoi(argv[2]);
    vips_cache_set_max(0);
    double times[64];
    for (int r = 0; r <= reps && r < 64; ++r) {
        double t0 = now();
        VipsImage* in = vips_image_new_from_file(argv[1], "access", VIPS_ACCESS_SEQUENTIAL, NULL);
        if (!in)
            return 3;
        size_t size;
        void* mem = vips_image_write_to_memory(in, &size);
        double t1 = now();
        if (!mem)
            return 4;
        g_free(mem);
        g_object_unref(in);
        if (r > 0)
            times[r - 1] = t1 - t0;
    }
    qsort(times, reps, sizeof(double), cmp);
    printf("%.3f\n", times[reps / 2]);
    return 0;
}
"""

TIFF_REPS = 9


def median_ms(fn, reps=TIFF_REPS):
    """Median of reps runs after a warm-up."""
    fn()
    times = []
    for _ in range(reps):
        t0 = time.perf_counter()
        fn()
        times.append((time.perf_counter() - t0) * 1000.0)
    return statistics.median(times)


def load_text():
    one, five, fifteen = os.getloadavg()
    return f"load {one:.2f} {five:.2f} {fifteen:.2f}"


def tiff_decode(build, peers, work, pixels, width, height):
    """A 24-bit TIFF decode (uncompressed, LZW and deflate) through kez.so against
    libtiff's own TIFFReadScanline loop (kez_tiff_bench, same process),
    libvips and Pillow; medians of TIFF_REPS runs, the load beside each."""
    exe = os.path.join(build, "bench", "kez_tiff_bench")
    if not os.access(exe, os.X_OK):
        note(f"{exe} not found: TIFF decode not compared")
        return
    if peers.pil is None:
        note("Pillow missing: no TIFF files to compare (they are written with Pillow)")
        return
    Image = peers.pil
    im = Image.frombuffer("RGB", (width, height), pixels, "raw", "RGB", 0, 1)
    files = {"uncompressed": os.path.join(work, "big_none.tif"), "LZW": os.path.join(work, "big_lzw.tif"),
             "deflate": os.path.join(work, "big_deflate.tif")}
    im.save(files["uncompressed"])
    im.save(files["LZW"], compression="tiff_lzw")
    im.save(files["deflate"], compression="tiff_adobe_deflate")
    vips = None
    cc = shutil.which("cc")
    flags = subprocess.run(["pkg-config", "--cflags", "--libs", "vips"], capture_output=True, text=True)
    if cc and flags.returncode == 0:
        src = os.path.join(work, "vips_tiff.c")
        with open(src, "w") as f:
            f.write(VIPS_TIFF_PROGRAM)
        vips = os.path.join(work, "vips_tiff")
        if subprocess.run([cc, "-O2", src, "-o", vips, *flags.stdout.split()], capture_output=True).returncode:
            note("could not build the libvips TIFF timing program: libvips skipped")
            vips = None
    print(f"-- TIFF decode 24-bit {width}x{height}, ms (median of {TIFF_REPS}), ours as a ratio to each (target <= 1.1)")
    for name, path in files.items():
        r = subprocess.run([exe, "decode", path, str(TIFF_REPS)], capture_output=True, text=True)
        m = re.search(r"^kez ([0-9.]+) libtiff ([0-9.]+)$", r.stdout, re.M)
        if r.returncode != 0 or not m:
            note(f"kez_tiff_bench failed on {name}: {r.stderr.strip()}")
            continue
        ours, libtiff = float(m.group(1)), float(m.group(2))
        line = [f"   {name:12s} ours {ours:7.1f}  libtiff loop {libtiff:7.1f} (x{ours / libtiff:.2f})"]
        if vips:
            v = subprocess.run([vips, path, str(TIFF_REPS)], capture_output=True, text=True)
            if v.returncode == 0:
                ms = float(v.stdout)
                line.append(f"libvips {ms:7.1f} (x{ours / ms:.2f})")

        def pillow():
            with Image.open(path) as f:
                f.load()

        ms = median_ms(pillow)
        line.append(f"Pillow {ms:7.1f} (x{ours / ms:.2f})")
        print("  ".join(line) + "  " + load_text(), flush=True)


J2K_REPS = 7


def jpeg2000_decode(build, peers, work, pixels, width, height):
    """A 24-bit JPEG 2000 codestream compressed 10:1 decoded through kez.so
    (kez_file_bench: header and pixels, OpenJPEG on the machine's cores)
    against Pillow's decode of the same file (OpenJPEG on one thread);
    medians of J2K_REPS runs, the load beside each."""
    exe = os.path.join(build, "bench", "kez_file_bench")
    if not os.access(exe, os.X_OK):
        note(f"{exe} not found: JPEG 2000 decode not compared")
        return
    if peers.pil is None:
        note("Pillow missing: no JPEG 2000 file to compare (it is written with Pillow)")
        return
    Image = peers.pil
    path = os.path.join(work, "big10.j2k")
    Image.frombuffer("RGB", (width, height), pixels, "raw", "RGB", 0, 1).save(
        path, quality_mode="rates", quality_layers=[10])
    print(f"-- JPEG 2000 decode 24-bit {width}x{height} 10:1, ms (median of {J2K_REPS}), "
          f"ours as a ratio to Pillow (target <= 0.8)")
    before = load_text()
    r = subprocess.run([exe, path, str(J2K_REPS)], capture_output=True, text=True)
    m = re.search(r"^kez ([0-9.]+)$", r.stdout, re.M)
    if r.returncode != 0 or not m:
        note(f"kez_file_bench failed: {r.stderr.strip()}")
        return
    ours = float(m.group(1))

    def pillow():
        with Image.open(path) as f:
            f.load()

    ms = median_ms(pillow, J2K_REPS)
    print(f"   J2K 10:1     ours {ours:7.1f} ({before})  Pillow {ms:7.1f} (x{ours / ms:.2f})  {load_text()}",
          flush=True)


GIF_REPS = 9


def gif_only(build, work):
    quality = os.path.join(build, "bench", "render_quality")
    subprocess.run([quality, work], check=False, stdout=subprocess.DEVNULL)
    peers = Peers(work)
    images = make_images(build, work, peers)
    gif_decode(build, peers, work, images["pixels"], 6000, 4000)


def gif_decode(build, peers, work, pixels, width, height):
    """A 256-colour GIF of the test picture (Pillow's quantiser, one frame)
    decoded through kez.so in this process (ctypes: header, palette and
    pixels) against Pillow's decode of the same file; medians of GIF_REPS
    runs, taking turns, the load beside them."""
    import ctypes
    lib_path = os.path.join(build, "out", "kez.so")
    if not os.path.exists(lib_path):
        note(f"{lib_path} not found: GIF decode not compared")
        return
    if peers.pil is None:
        note("Pillow missing: no GIF file to compare (it is written with Pillow)")
        return
    Image = peers.pil
    path = os.path.join(work, "big.gif")
    im = Image.frombuffer("RGB", (width, height), pixels, "raw", "RGB", 0, 1)
    im.quantize(256, method=Image.Quantize.MEDIANCUT, dither=Image.Dither.NONE).save(path)
    small = os.path.join(work, "small.gif")
    Image.new("P", (1, 1)).save(small)

    class Header(ctypes.Structure):
        _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("bpp", ctypes.c_int),
                    ("priv", ctypes.c_ubyte * 2000)]

    kez = ctypes.CDLL(lib_path)
    kez.Kez_init()
    gif_type = ctypes.c_int(-1)
    kez.Kez_guess_filetype(b"x.gif", ctypes.byref(gif_type))
    buffer = None

    def read(name):
        nonlocal buffer
        handle = kez.Kez_io_open(name.encode(), 0x8004)
        h = Header()
        rc = kez.Kez_read_header(name.encode(), handle, gif_type, ctypes.byref(h), b"")
        if rc == 0:
            size = (h.width * h.bpp + 31) // 32 * 4 * h.height
            if buffer is None or len(buffer) != size:
                buffer = (ctypes.c_ubyte * size)()
            palette = (ctypes.c_ubyte * 768)()
            rc = kez.Kez_read_palette(handle, gif_type, ctypes.byref(h), palette) or \
                kez.Kez_read_data(handle, gif_type, ctypes.byref(h), buffer)
        kez.Kez_io_close(handle)
        if rc != 0:
            raise RuntimeError(f"kez.so gave code {rc} on {name}")

    def ours():
        read(path)

    def pillow():
        with Image.open(path) as f:
            f.load()

    def forget():
        # The library keeps the canvas of the page it read last for the next
        # call on the same file: a read of another file and a new
        # modification time make every timed run decode.
        read(small)
        os.utime(path)

    ours()
    pillow()
    mine, theirs = [], []
    for _ in range(GIF_REPS):
        for fn, times in ((ours, mine), (pillow, theirs)):
            if fn is ours:
                forget()
            t0 = time.perf_counter()
            fn()
            times.append((time.perf_counter() - t0) * 1000.0)
    a, b = statistics.median(mine), statistics.median(theirs)
    print(f"-- GIF decode 256 colours {width}x{height}, {os.path.getsize(path)} bytes, ms (median of {GIF_REPS}, "
          "taking turns), ours as a ratio to Pillow (target <= 1.0)")
    print(f"   ours {a:7.1f}  Pillow {b:7.1f} (x{a / b:.2f})  {load_text()}", flush=True)


def quarter_turn(build, peers, pixels, width, height):
    """A 24-bit quarter turn into a fresh block (bench_transform) against
    Pillow's transpose of the same picture, one thread each."""
    exe = os.path.join(build, "bench", "bench_transform")
    if not os.access(exe, os.X_OK):
        note(f"{exe} not found: quarter turn not compared")
        return
    # bench_transform reports through its own console reporter: read its rows.
    r = subprocess.run([exe, "--benchmark_color=false", f"--benchmark_repetitions={REPS}",
                        "--benchmark_filter=^BM_QuarterTurn/24/"], capture_output=True, text=True, check=True)
    plain = re.sub(r"\x1b\[[0-9;]*m", "", r.stdout)  # the reporter colours its rows regardless
    runs = [float(m.group(1)) for m in re.finditer(r"^BM_QuarterTurn/24/\S*real_time\s+([0-9.]+) ms", plain, re.M)]
    if not runs:
        note("bench_transform gave no quarter-turn figure")
        return
    mine = min(runs)
    print("-- quarter turn 24-bit 6000x4000 (one thread)")
    if peers.pil is None:
        note("Pillow missing: quarter turn not compared")
        print(f"   ours {mine:8.1f}")
        return
    Image = peers.pil
    im = Image.frombuffer("RGB", (width, height), pixels, "raw", "RGB", 0, 1)
    theirs = best_ms(lambda: im.transpose(Image.Transpose.ROTATE_270))
    print(f"   ours {mine:8.1f}  Pillow {theirs:8.1f} (x{mine / theirs:.2f}; target <= 0.8)")


# ---- The resampler's targets, ours and the peer taking turns ------------------------------

TARGET_ROUNDS = 5


def resampler_targets(build, work, peers, images):
    """The four cases with speed targets, measured again with ours and the
    peer taking turns for TARGET_ROUNDS rounds (best of each side), so that a
    burst of load on the shared machine does not fall on one side only."""
    p = lambda name: os.path.join(work, name)
    W, H = 6000, 4000
    cv2 = peers.cv2

    def opencv(image):
        def run(threads):
            cv2.setNumThreads(threads)
            return best_ms(lambda: cv2.resize(images[image], (1500, 1000), interpolation=cv2.INTER_LANCZOS4))
        return run if cv2 is not None and image in images else None

    def vips(raw, bands, bits, kernel):
        def run(threads):
            return peers.vips_time(p(raw), W, H, bands, bits, 1500, 1000, kernel, threads)
        return run if peers.vips else None

    cases = [
        ("bilinear 24-bit down, 1 thread", "bilinear24_down", 1, [("libvips", vips("src24.raw", 3, 8, "linear"))], 0.5),
        ("Lanczos 8-bit grey down, all", "grey8_down", ALL, [("OpenCV", opencv("grey"))], 0.8),
        ("Lanczos 48-bit down, all", "lanczos48_down", ALL, [("OpenCV", opencv("rgb16"))], 0.8),
        ("Lanczos 24-bit down, all", "lanczos24_down", ALL,
         [("libvips", vips("src24.raw", 3, 8, "lanczos3")), ("OpenCV", opencv("rgb"))], 0.6),
    ]
    print(f"-- targets: ours and the peer taking turns, best of {TARGET_ROUNDS} rounds; all = {ALL} threads")
    for title, op, threads, rivals, target in cases:
        rivals = [(name, fn) for name, fn in rivals if fn is not None]
        if not rivals:
            note(f"{title}: no peer")
            continue
        mine, theirs, loads = None, {}, []
        for _ in range(TARGET_ROUNDS):
            loads.append(os.getloadavg()[0])
            t = our_time(build, op, threads)
            mine = t if mine is None or (t is not None and t < mine) else mine
            for name, fn in rivals:
                t = fn(threads)
                if t is not None and (name not in theirs or t < theirs[name]):
                    theirs[name] = t
        if mine is None or not theirs:
            continue
        best = min(theirs.values())
        peers_text = "  ".join(f"{name} {ms:7.1f}" for name, ms in theirs.items())
        print(f"   {title:32} ours {mine:7.1f}  {peers_text}  x{mine / best:.2f} of the faster "
              f"(target <= {target})  (load {min(loads):5.2f}-{max(loads):5.2f})")


# ---- The simple (nearest) scaler against OpenCV's INTER_NEAREST --------------------------

NEAREST_ROUNDS = 3
NEAREST_REPS = 7


def our_samples(build, benchmark, reps=NEAREST_REPS):
    """The real time of each repetition of one of our benchmarks (ms), or
    None when this build has no such benchmark."""
    exe = os.path.join(build, "bench", "render_bench")
    if not os.access(exe, os.X_OK):
        return None
    r = subprocess.run([exe, "--benchmark_format=json", f"--benchmark_repetitions={reps}",
                        f"--benchmark_filter=^{benchmark}$"], capture_output=True, text=True)
    if r.returncode != 0:
        return None
    runs = [b["real_time"] for b in json.loads(r.stdout)["benchmarks"] if b.get("run_type") == "iteration"]
    return runs or None


def nearest_only(build, work):
    quality = os.path.join(build, "bench", "render_quality")
    subprocess.run([quality, work], check=False, stdout=subprocess.DEVNULL)
    peers = Peers(work)
    nearest(build, peers, make_images(build, work, peers))


def nearest(build, peers, images):
    """scaleSimple (the scaler when no preference names one) on 24-bit
    pictures, 1500x1000 -> 6000x4000 and back down, on all threads and on
    one, against OpenCV's INTER_NEAREST into a target allocated beforehand
    (as our benchmark's is). Medians of NEAREST_ROUNDS x NEAREST_REPS runs,
    the two sides taking turns; the load beside each figure."""
    cv2, np = peers.cv2, peers.np
    if cv2 is None or "crop" not in images:
        note("OpenCV (python3-opencv) missing: the nearest rows are skipped")
        return
    cases = [("up 1500x1000 -> 6000x4000", "BM_Simple24Up", images["crop"], (6000, 4000)),
             ("down 6000x4000 -> 1500x1000", "BM_Simple24Down", images["rgb"], (1500, 1000))]
    print(f"-- nearest 24-bit (simple against OpenCV INTER_NEAREST), ms, median of {NEAREST_ROUNDS}x{NEAREST_REPS} "
          f"runs taking turns; all = {ALL} threads (target <= 1.0 on all threads)")
    for title, benchmark, source, size in cases:
        for threads in (ALL, 1):
            target = np.empty((size[1], size[0], 3), dtype=np.uint8)
            ours, theirs, loads = [], [], []
            for _ in range(NEAREST_ROUNDS):
                loads.append(os.getloadavg()[0])
                got = our_samples(build, f"{benchmark}/{0 if threads == ALL else 1}/real_time")
                if got is None:
                    break
                ours += got
                cv2.setNumThreads(threads)
                cv2.resize(source, size, dst=target, interpolation=cv2.INTER_NEAREST)
                for _ in range(NEAREST_REPS):
                    t0 = time.perf_counter()
                    cv2.resize(source, size, dst=target, interpolation=cv2.INTER_NEAREST)
                    theirs.append((time.perf_counter() - t0) * 1000.0)
            if not ours:
                note(f"{benchmark} not in this build's render_bench: nearest {title} not measured")
                break
            mine, peer = statistics.median(ours), statistics.median(theirs)
            label = "all" if threads == ALL else "1 thread"
            print(f"   {title:28} {label:8} ours {mine:7.2f}  OpenCV {peer:7.2f}  x{mine / peer:.2f}  "
                  f"(load {min(loads):5.2f}-{max(loads):5.2f})", flush=True)


# ---- Whole processes: kezhost's fixed cost ----------------------------------------------

def fixed_cost_only(build, work):
    quality = os.path.join(build, "bench", "render_quality")
    subprocess.run([quality, work], check=False, stdout=subprocess.DEVNULL)
    peers = Peers(work)
    fixed_cost(build, work, make_images(build, work, peers))


def fixed_cost(build, work, images):
    """kezhost showing a 1-megapixel JPEG (1224 x 816, a crop of the test
    picture) at actual size in its 800 x 600 window, from start to exit with
    'wait idle' and 'quit', against djpeg decoding the same file: what the
    process, the modules, the window and the waits cost beside the decode.
    Medians of E2E_RUNS runs each, taking turns."""
    kezhost = os.path.join(build, "out", "kezhost")
    cjpeg, djpeg = shutil.which("cjpeg"), shutil.which("djpeg")
    if not os.access(kezhost, os.X_OK):
        note(f"{kezhost} not found: fixed cost not measured")
        return
    if cjpeg is None or djpeg is None or "rgb" not in images:
        note("cjpeg/djpeg (libjpeg-turbo-progs) or numpy missing: fixed cost not measured")
        return
    crop = images["rgb"][:816, :1224]
    ppm = os.path.join(work, "mega.ppm")
    with open(ppm, "wb") as f:
        f.write(b"P6\n1224 816\n255\n")
        f.write(crop.tobytes())
    photo = os.path.join(work, "mega.jpg")
    with open(ppm, "rb") as f, open(photo, "wb") as o:
        subprocess.run([cjpeg, "-quality", "90"], stdin=f, stdout=o, check=True)
    script = os.path.join(work, "idle.script")
    with open(script, "w") as f:
        f.write("wait idle\nquit\n")
    out = os.path.join(build, "out")
    jobs = [("kezhost", [kezhost, "--headless", "--plugin-dir", out, "--size", "800x600", "--script", script, photo]),
            ("djpeg", [djpeg, "-outfile", os.devnull, photo])]
    result = median_runs(jobs, E2E_RUNS)
    if result is None:
        return
    (k, klo, khi), (d, dlo, dhi) = result["kezhost"], result["djpeg"]
    print(f"-- kezhost's fixed cost: 1-megapixel JPEG, whole process, median of {E2E_RUNS} runs taking turns")
    print(f"   kezhost {k * 1000:7.1f} ms  djpeg {d * 1000:7.1f} ms  x{k / d:.2f}  kezhost - djpeg "
          f"{(k - d) * 1000:6.1f} ms  (load {min(klo, dlo):5.2f}-{max(khi, dhi):5.2f})", flush=True)


# ---- Whole processes: the first picture -------------------------------------------------

def median_runs(jobs, runs):
    """Runs every job runs times, the jobs taking turns so that a change in
    the machine's load hits all of them alike. Returns per job the median
    wall time in seconds and the load averages seen before its runs."""
    times = {name: [] for name, _ in jobs}
    loads = {name: [] for name, _ in jobs}
    for name, argv in jobs:  # warm up: page cache, dynamic loader
        subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for _ in range(runs):
        for name, argv in jobs:
            loads[name].append(os.getloadavg()[0])
            t0 = time.perf_counter()
            r = subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
            elapsed = time.perf_counter() - t0
            if r.returncode != 0:
                note(f"{name} failed ({r.returncode}): {r.stderr.strip()[:200]}")
                return None
            times[name].append(elapsed)
    return {name: (statistics.median(times[name]), min(loads[name]), max(loads[name])) for name, _ in jobs}


def first_picture_only(build, work):
    quality = os.path.join(build, "bench", "render_quality")
    subprocess.run([quality, work], check=False, stdout=subprocess.DEVNULL)
    end_to_end(build, work, os.path.join(work, "source.ppm"))


def end_to_end(build, work, src_ppm):
    """kezhost showing a 6000 x 4000 JPEG in its 800 x 600 window, fitted with
    Lanczos and at actual size, against djpeg -scale 1/8, vipsthumbnail -s
    800x600 and vips resize (Lanczos, to the same fitted size) of the file,
    all as whole processes from start to exit."""
    out = os.path.join(build, "out")
    kezhost = os.path.join(out, "kezhost")
    if not os.access(kezhost, os.X_OK):
        note(f"{kezhost} not found: end-to-end job skipped")
        return
    cjpeg = shutil.which("cjpeg")
    thumbnail = shutil.which("vipsthumbnail")
    vips = shutil.which("vips")
    if cjpeg is None:
        note("cjpeg missing (libjpeg-turbo-progs): end-to-end job skipped")
        return
    photo = os.path.join(work, "photo.jpg")
    with open(src_ppm, "rb") as f, open(photo, "wb") as o:
        subprocess.run([cjpeg, "-quality", "90", "-sample", "2x2"], stdin=f, stdout=o, check=True)
    # The plug-in and its library in folders of their own, with Lanczos chosen
    # in the preferences file beside the module: once starting fitted (as
    # shipped, which decodes the JPEG reduced), once at actual size.
    def plugin_with(name, preferences):
        folder = os.path.join(work, name)
        shutil.copytree(out, folder)
        with open(os.path.join(folder, "npkez.cfg"), "w") as f:
            f.write(preferences)
        return [os.path.join(folder, "kezhost"), "--headless", "--plugin-dir", folder, "--size", "800x600"]

    settle = os.path.join(work, "settle.script")
    with open(settle, "w") as f:
        f.write("wait idle\nquit\n")
    jobs = [("kezhost fit", plugin_with("kezhost-fit", "scaler=lanczos\nfit=window\n") + ["--script", settle, photo]),
            ("kezhost actual", plugin_with("kezhost-actual", "scaler=lanczos\n") + ["--script", settle, photo])]
    djpeg = shutil.which("djpeg")
    if djpeg:
        # libjpeg's own reduced decode of the file, the least any viewer of it
        # must pay for a fitted picture.
        jobs.append(("djpeg 1/8", [djpeg, "-scale", "1/8", "-outfile", os.path.join(work, "eighth.ppm"), photo]))
    if thumbnail:
        jobs.append(("vipsthumbnail", [thumbnail, "-s", "800x600", photo, "-o",
                                       os.path.join(work, "thumb.jpg")]))
    if vips:
        # The window's fit factor of a 6000 x 4000 picture: 800 / 6000.
        jobs.append(("vips resize", [vips, "resize", photo, os.path.join(work, "resized.v"), f"{800 / 6000:.6f}",
                                     "--kernel", "lanczos3"]))
    if not thumbnail and not vips:
        note("libvips-tools missing: end-to-end job without peers")
    result = median_runs(jobs, E2E_RUNS)
    if result is None:
        return
    print(f"-- first picture: 6000x4000 JPEG, whole process, median of {E2E_RUNS} runs (load: 1-minute average, "
          f"lowest-highest over the runs)")
    for name, _ in jobs:
        t, lo, hi = result[name]
        line = f"   {name:15} {t * 1000:7.1f} ms  (load {lo:5.2f}-{hi:5.2f})"
        if name.startswith("kezhost"):
            for peer in ("djpeg 1/8", "vipsthumbnail", "vips resize"):
                if peer in result:
                    line += f"  {peer} x{t / result[peer][0]:.2f}"
        print(line)
    if "kezhost fit" in result and "kezhost actual" in result:
        fixed = result["kezhost actual"][0] / result["kezhost fit"][0]
        print(f"   actual size takes {fixed * 100:.0f} % of the fitted job's time (its fixed cost)")


if __name__ == "__main__":
    main()
