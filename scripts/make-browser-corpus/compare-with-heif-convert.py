#!/usr/bin/env python3
"""Compares the first page the image library reads of HEIF files with what
libheif's own tool (heif-convert) makes of them, for the files Chromium does
not show.

    scripts/make-browser-corpus/compare-with-heif-convert.py [--build build/default]
                                                             [--tolerance N] FILE...

One line per file: "same", "differ ... max D pels N" (channels, alpha
included, that differ by more than the tolerance), "size" or "failed".
Exit status 0 when every file is the same.
"""
import argparse
import os
import subprocess
import sys
import tempfile


def run(args):
    return subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE)


def rgba(path):
    """(width, height, 8-bit RGBA bytes) of a picture, by ImageMagick."""
    size = run(["identify", "-format", "%w %h", path + "[0]"])
    if size.returncode != 0:
        return None
    w, h = (int(v) for v in size.stdout.split())
    r = run(["convert", path + "[0]", "-alpha", "on", "-depth", "8", "rgba:-"])
    return (w, h, r.stdout) if r.returncode == 0 else None


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default="build/default")
    parser.add_argument("--tolerance", type=int, default=2)
    parser.add_argument("files", nargs="+")
    args = parser.parse_args()
    kezconvert = os.path.join(args.build, "out", "kezconvert")
    ok = True
    for path in args.files:
        name = os.path.basename(path)
        with tempfile.TemporaryDirectory(prefix="kez-vs-heif-") as work:
            ours_file, theirs_file = os.path.join(work, "ours.tif"), os.path.join(work, "theirs.png")
            a = rgba(ours_file) if run([kezconvert, "-p", "0", ours_file, path]).returncode == 0 else None
            b = rgba(theirs_file) if run(["heif-convert", path, theirs_file]).returncode == 0 else None
            if a is None or b is None:
                print("failed    %s  (ours %s, heif-convert %s)" % (name, "ok" if a else "no", "ok" if b else "no"))
                ok = ok and a is None and b is None
                continue
            if a[:2] != b[:2]:
                print("size      %s  ours %dx%d  heif-convert %dx%d" % (name, a[0], a[1], b[0], b[1]))
                ok = False
                continue
            diffs = [abs(x - y) for x, y in zip(a[2], b[2])]
            over = [d for d in diffs if d > args.tolerance]
            if over:
                print("differ    %s  %dx%d  max %d  channels %d over %d"
                      % (name, a[0], a[1], max(over), len(over), args.tolerance))
                ok = False
            else:
                print("same      %s  %dx%d" % (name, a[0], a[1]))
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
