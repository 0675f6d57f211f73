#!/usr/bin/env bash
# `make run`: opens the bundled multi-page sample full page in the browser
# stand-in. With a display (DISPLAY or WAYLAND_DISPLAY) it shows a window until
# you close it; without one it runs headless and writes what the window showed
# to samples/run.png. Extra arguments go to kezhost (e.g. samples/sample.html).
set -euo pipefail
build=${1:-build/default}
shift || true
out="$build/out"
sample="$build/samples/sample.tif"
[[ $# -gt 0 ]] && sample=$1 && shift

if [[ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]]; then
    exec "$out/kezhost" --plugin-dir "$out" "$sample" "$@"
fi
shot="$build/samples/run.png"
echo "make run: no display; showing $sample headless, screenshot in $shot"
exec "$out/kezhost" --plugin-dir "$out" --screenshot "$shot" "$sample" "$@"
