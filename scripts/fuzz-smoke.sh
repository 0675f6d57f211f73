#!/bin/sh
# Smoke run of the fuzz targets for CI: builds them (preset fuzz) and runs
# every target for a few seconds, six at a time, so that they keep building
# and running. The whole run is bounded (FUZZ_SMOKE_LIMIT seconds, default 240).
#   scripts/fuzz-smoke.sh [SECONDS_PER_TARGET]
set -eu
cd "$(dirname "$0")/.."
seconds=${1:-3}
limit=${FUZZ_SMOKE_LIMIT:-240}
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j 8 --target kez_fuzzers
timeout "$limit" scripts/fuzz-run.sh "$seconds" 6 build/fuzz
