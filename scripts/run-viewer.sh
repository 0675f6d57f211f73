#!/usr/bin/env bash
# `make run`: opens the viewer on the bundled sample when the browser stand-in
# can show files; until then shows what the built plug-in announces.
set -euo pipefail
build=${1:-build/default}
out="$build/out"
sample="$build/samples/sample.tif"

if "$out/kezhost" --help 2>&1 | grep -q -- '--screenshot'; then
    exec "$out/kezhost" "$sample"
fi
echo "make run: the browser stand-in cannot display files yet; it loaded $out/npkez.so and read"
echo "the plug-in's information resources (MIME types, extensions, descriptions):"
echo
"$out/kezhost" --plugin-dir "$out" --list-types
