#!/usr/bin/env bash
# `make bench`: runs every benchmark program that the build produced.
set -euo pipefail
build=${1:-build/default}
shopt -s nullglob
found=0
for bench in "$build"/bench/*; do
    [[ -x "$bench" && -f "$bench" ]] || continue
    found=1
    echo "== $(basename "$bench")"
    "$bench"
done
[[ $found -eq 1 ]] || echo "make bench: no benchmark programs were built"
