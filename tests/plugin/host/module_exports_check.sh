#!/bin/sh
# Checks that a shared object exports exactly the symbols listed in a file (one
# per line), apart from the linker's own section markers.
set -eu
module=$1
expected=$2
actual=$(nm -D --defined-only --format=just-symbols "$module" | grep -v -x -e _edata -e _end -e __bss_start | sort)
wanted=$(sort "$expected")
if [ "$actual" != "$wanted" ]; then
    echo "exports of $module differ from $expected:"
    printf '%s\n' "$actual" > /tmp/exports.$$
    printf '%s\n' "$wanted" | diff - /tmp/exports.$$ || true
    rm -f /tmp/exports.$$
    exit 1
fi
