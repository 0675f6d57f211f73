#!/bin/sh
# Runs clang-tidy (the checks in .clang-tidy) over every source of the
# default build's compile database and fails on any finding.
#   scripts/check-tidy.sh [build folder]     default build/default
# The build must be configured (make test does it). JOBS sets the parallel
# runs (default: every processor).
set -eu
cd "$(dirname "$0")/.."
build=${1:-build/default}
jobs=${JOBS:-$(nproc)}
if [ ! -f "$build/compile_commands.json" ]; then
    echo "check-tidy: no $build/compile_commands.json; configure the build first (make configure)" >&2
    exit 1
fi
tidy=$(command -v run-clang-tidy-14 || command -v run-clang-tidy || true)
if [ -z "$tidy" ]; then
    echo "check-tidy: run-clang-tidy not found (Debian package clang-tidy)" >&2
    exit 1
fi
# Only the project's own sources, not what the build generates.
root=$(pwd)
files="^$root/(platform|npapi|kez|plugin|browser|tests|bench|fuzz)/"
log=$(mktemp)
trap 'rm -f "$log"' EXIT
if "$tidy" -p "$build" -j "$jobs" -quiet "$files" >"$log" 2>&1; then
    echo "tidy: every source passes .clang-tidy"
else
    # The findings, without the per-file counts of suppressed warnings.
    grep -v -E '^[0-9]+ warnings? (and [0-9]+ errors? )?generated\.$|^Suppressed [0-9]+ warnings|^Use -header-filter|^Error while processing' "$log" >&2 || true
    echo "check-tidy: findings above (checks and exclusions in .clang-tidy)" >&2
    exit 1
fi
