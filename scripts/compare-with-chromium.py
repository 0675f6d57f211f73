#!/usr/bin/env python3
"""Compares the first page the image library reads with what headless
Chromium shows of the same file.

    scripts/compare-with-chromium.py [--build build/default] [--tolerance N]
                                     [--keep DIR] FILE...

For each file: kezconvert writes its first page as a TIFF, Chromium shows
the file alone in a page (an <img> at its natural size, top left, on a
background colour) and takes a screenshot; both are laid on the same
background by ImageMagick and compared pel by pel. One line per file:

    same      name  WxH
    differ    name  WxH  max 73  pels 1234 (5.1 %) over N
    size      name  ours WxH  chromium WxH
    ours-only name  (Chromium shows no picture)
    chromium-only name  (the library refuses it: message)
    neither   name

A picture with transparency is compared on two backgrounds (white and
black), so that colour under transparent pels does not count and alpha
does. With --keep, the two flattened pictures of each file that differs
stay in DIR as NAME.ours.png and NAME.chromium.png. Exit status 0 when
every file is the same (or neither reads it), 1 otherwise.
"""
import argparse
import html
import os
import shutil
import subprocess
import sys
import tempfile

BACKGROUNDS = ["rgb(255,255,255)", "rgb(0,0,0)"]


def run(args, **kw):
    return subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, **kw)


def first_page(kezconvert, path, work):
    """(width, height, tiff path) of the library's first page, or (None, message)."""
    info = run([kezconvert, "-i", path])
    lines = [l for l in info.stdout.decode(errors="replace").splitlines() if l.strip()]
    if not lines:
        return None, (info.stderr.decode(errors="replace").strip() or "no page")
    fields = lines[0].split("\t")
    if len(fields) < 7 or "x" not in fields[4]:
        return None, fields[-1]
    out = os.path.join(work, "ours.tif")
    conv = run([kezconvert, "-p", "0", out, path])
    if conv.returncode != 0 or not os.path.exists(out):
        return None, conv.stderr.decode(errors="replace").strip() or fields[-1]
    width, height = (int(v) for v in fields[4].split("x"))
    return (width, height, out), None


def chromium_shot(path, width, height, background, work):
    """A PNG of the page showing the file on the background, or None."""
    page = os.path.join(work, "page.html")
    with open(page, "w") as f:
        f.write(
            "<!doctype html><html><body style='margin:0;background:%s'>"
            "<img id=i src='file://%s' style='display:block'></body></html>"
            % (background, html.escape(os.path.abspath(path), quote=True)))
    shot = os.path.join(work, "chromium.png")
    if os.path.exists(shot):
        os.remove(shot)
    # Headless windows have a minimum size; the picture sits at the top left.
    w, h = max(width, 64) + 16, max(height, 64) + 16
    run(["chromium", "--headless", "--no-sandbox", "--disable-gpu", "--hide-scrollbars",
         "--force-color-profile=srgb", "--force-device-scale-factor=1",
         "--window-size=%d,%d" % (w, h), "--screenshot=" + shot, "file://" + page],
        timeout=60)
    return shot if os.path.exists(shot) else None


def flattened(path, width, height, background, crop):
    """The picture laid on the background, as raw 8-bit RGB bytes."""
    args = ["convert", path + "[0]"]
    if crop:
        args += ["-crop", "%dx%d+0+0" % (width, height), "+repage"]
    args += ["-background", background, "-flatten", "-depth", "8", "rgb:-"]
    r = run(args)
    return r.stdout if r.returncode == 0 else b""


def natural_size(path, work):
    """The size Chromium gives the picture (its naturalWidth/Height), or None."""
    page = os.path.join(work, "size.html")
    with open(page, "w") as f:
        f.write(
            "<!doctype html><html><body><img id=i src='file://%s'><script>"
            "var i=document.getElementById('i');"
            "function say(){document.title=i.naturalWidth+'x'+i.naturalHeight;}"
            "if(i.complete)say();else{i.onload=say;i.onerror=say;}</script></body></html>"
            % html.escape(os.path.abspath(path), quote=True))
    r = run(["chromium", "--headless", "--no-sandbox", "--disable-gpu", "--dump-dom",
             "--virtual-time-budget=2000", "file://" + page], timeout=60)
    dom = r.stdout.decode(errors="replace")
    start = dom.find("<title>")
    if start < 0:
        return None
    text = dom[start + 7:dom.find("</title>", start)]
    try:
        w, h = (int(v) for v in text.split("x"))
    except ValueError:
        return None
    return (w, h) if w > 0 and h > 0 else None


def compare(kezconvert, path, tolerance, keep):
    name = os.path.basename(path)
    with tempfile.TemporaryDirectory(prefix="kez-vs-chromium-") as work:
        ours, why = first_page(kezconvert, path, work)
        theirs = natural_size(path, work)
        if not ours and not theirs:
            return "neither   %s" % name, True
        if not ours:
            return "chromium-only %s  (the library refuses it: %s)" % (name, why), False
        width, height, tiff = ours
        if not theirs:
            return "ours-only %s  (Chromium shows no picture)" % name, False
        if theirs != (width, height):
            return "size      %s  ours %dx%d  chromium %dx%d" % (name, width, height, *theirs), False
        worst, count = 0, 0
        for background in BACKGROUNDS:
            shot = chromium_shot(path, width, height, background, work)
            if not shot:
                return "ours-only %s  (no screenshot)" % name, False
            a = flattened(tiff, width, height, background, False)
            b = flattened(shot, width, height, background, True)
            if len(a) != len(b) or not a:
                return "size      %s  (pictures of %d and %d bytes)" % (name, len(a), len(b)), False
            pels = 0
            for i in range(0, len(a), 3):
                d = max(abs(a[i] - b[i]), abs(a[i + 1] - b[i + 1]), abs(a[i + 2] - b[i + 2]))
                if d > tolerance:
                    pels += 1
                    worst = max(worst, d)
            if pels > count:
                count = pels
                if keep:
                    os.makedirs(keep, exist_ok=True)
                    for data, which in ((a, "ours"), (b, "chromium")):
                        run(["convert", "-size", "%dx%d" % (width, height), "-depth", "8",
                             "rgb:-", os.path.join(keep, "%s.%s.png" % (name, which))],
                            input=data)
        if count == 0:
            return "same      %s  %dx%d" % (name, width, height), True
        share = 100.0 * count / (width * height)
        return ("differ    %s  %dx%d  max %d  pels %d (%.1f %%) over %d"
                % (name, width, height, worst, count, share, tolerance)), False


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default="build/default")
    parser.add_argument("--tolerance", type=int, default=2,
                        help="largest difference of a channel that still counts as equal")
    parser.add_argument("--keep", help="folder for the pictures of files that differ")
    parser.add_argument("files", nargs="+")
    args = parser.parse_args()
    kezconvert = os.path.join(args.build, "out", "kezconvert")
    if not os.access(kezconvert, os.X_OK):
        sys.exit("no %s: build first (make build)" % kezconvert)
    for tool in ("chromium", "convert"):
        if not shutil.which(tool):
            sys.exit("%s is not installed" % tool)
    ok = True
    for path in args.files:
        line, same = compare(kezconvert, path, args.tolerance, args.keep)
        print(line, flush=True)
        ok = ok and same
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
