#!/bin/sh
# Fails when a tracked C++ source differs from what clang-format makes of it
# (the .clang-format nearest to each file decides its style).
#   scripts/check-format.sh            check every tracked source
#   scripts/check-format.sh --fix      format them in place
set -eu
cd "$(dirname "$0")/.."
files=$(git ls-files '*.cpp' '*.h' '*.inc' '*.c')
if [ "${1:-}" = "--fix" ]; then
    printf '%s\n' $files | xargs clang-format -i
else
    printf '%s\n' $files | xargs clang-format --dry-run -Werror
    echo "format: every source as clang-format writes it"
fi
