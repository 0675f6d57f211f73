#!/bin/sh
# Runs every libFuzzer target of a build of the preset fuzz for SECONDS each,
# at most JOBS at a time:
#   scripts/fuzz-run.sh [SECONDS [JOBS [BUILD_DIR]]]
# Targets: fuzz_image once per file type of the image library (and once with
# recognition by content, ANY), fuzz_config, fuzz_resample, fuzz_html and
# fuzz_icc (colour profiles). Each image
# type spends two thirds of its SECONDS under the small page cap (image-TYPE)
# and the last third, after all others, under the library's real cap
# (image-TYPE-fullcap, on the same corpus, at most FUZZ_FULLCAP_JOBS at a
# time, default 2, since each may hold a page of 1 GiB and as much again in
# the codec). There, one allocation above FUZZ_FULLCAP_MALLOC_MB (default
# 1120: the cap and the largest codec allowance) or a resident size above
# FUZZ_FULLCAP_RSS_MB (default 3072: page, codec, sanitizer shadow and
# quarantine) counts as a fault. Seeds are
# written afresh by fuzz_seeds; the corpus each target grows is kept in
# BUILD_DIR/fuzz/corpus/<target>, crashing inputs go to
# BUILD_DIR/fuzz/artifacts/<target>-*, logs to BUILD_DIR/fuzz/logs/<target>.log.
# Exit status 1 when any target found a fault.
set -eu
# Internal: scripts/fuzz-run.sh --one TARGET SECONDS BUILD_DIR runs one target
# for SECONDS (image-TYPE for two thirds, image-TYPE-fullcap for one third).
one=
if [ "${1:-}" = --one ]; then
    one=$2
    shift 2
    set -- "$1" 1 "$2"
fi
seconds=${1:-60}
jobs=${2:-6}
build=${3:-build/fuzz}
src=$(cd "$(dirname "$0")/.." && pwd)
out=$build/fuzz
[ -x "$out/fuzz_image" ] || { echo "fuzz-run: no fuzz targets in $out (build the preset fuzz)" >&2; exit 2; }

# One target: target name; prints one summary line.
run_one() {
    target=$1
    corpus=$out/corpus/$target
    time=$seconds
    cap=small
    case $target in
    image-*-fullcap)
        cap=full
        time=$((seconds / 3))
        corpus=$out/corpus/${target%-fullcap}
        ;;
    image-*) time=$((seconds - seconds / 3)) ;;
    esac
    [ "$time" -ge 1 ] || time=1
    mkdir -p "$corpus"
    if [ $cap = full ]; then
        set -- -max_total_time="$time" -timeout=30 -malloc_limit_mb="${FUZZ_FULLCAP_MALLOC_MB:-1120}" \
            -rss_limit_mb="${FUZZ_FULLCAP_RSS_MB:-3072}"
    else
        set -- -max_total_time="$time" -timeout=10 -rss_limit_mb=1536
    fi
    set -- "$@" -print_final_stats=1 -artifact_prefix="$out/artifacts/$target-"
    dirs="$corpus"
    regressions=$src/fuzz/regressions/${target%-fullcap}
    [ -d "$regressions" ] && dirs="$dirs $regressions"
    case $target in
    image-*)
        type=${target#image-}
        type=${type%-fullcap}
        binary=$out/fuzz_image
        dirs="$dirs $out/seeds/$type"
        # Files made by other tools, for types the library cannot write.
        [ -d "$src/fuzz/seeds/$type" ] && dirs="$dirs $src/fuzz/seeds/$type"
        case $type in
        XPM) set -- "$@" -dict="$src/fuzz/dict/xpm.dict" ;;
        XBM) set -- "$@" -dict="$src/fuzz/dict/xbm.dict" ;;
        PBM | PGM | PPM | PNM) set -- "$@" -dict="$src/fuzz/dict/pnm.dict" ;;
        AVIF) set -- "$@" -dict="$src/fuzz/dict/avif.dict" ;;
        JXL) set -- "$@" -dict="$src/fuzz/dict/jxl.dict" ;;
        PNG) set -- "$@" -dict="$src/fuzz/dict/png.dict" ;;
        esac
        ;;
    html)
        type=
        binary=$out/fuzz_html
        dirs="$dirs $out/seeds-html"
        set -- "$@" -dict="$src/fuzz/dict/html.dict"
        ;;
    icc)
        type=
        binary=$out/fuzz_icc
        # Real profiles (colord-data's), each behind a layout byte.
        dirs="$dirs $src/fuzz/seeds/icc"
        ;;
    config)
        type=
        binary=$out/fuzz_config
        set -- "$@" -dict="$src/fuzz/dict/config.dict"
        ;;
    *)
        type=
        binary=$out/fuzz_$target
        ;;
    esac
    start=$(date +%s)
    # shellcheck disable=SC2086
    # The quarantine of freed blocks is kept small beside pages of 1 GiB.
    if KEZ_FUZZ_TYPE=$type KEZ_FUZZ_CAP=$cap ASAN_OPTIONS="${ASAN_OPTIONS:-}${ASAN_OPTIONS:+:}quarantine_size_mb=64" \
        "$binary" "$@" $dirs >"$out/logs/$target.log" 2>&1; then
        status=ok
    else
        status=FAULT
    fi
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$out/logs/$target.log" | tail -n 1)
    echo "$target: $status, ${runs:-?} executions in $(($(date +%s) - start))s"
    [ "$status" = ok ]
}

if [ -n "$one" ]; then
    run_one "$one"
    exit $?
fi

rm -rf "$out/seeds" "$out/seeds-html"
"$out/fuzz_seeds" "$out/seeds" >/dev/null
# Pages for the page parser, in the forms the browser stand-in lays out.
mkdir -p "$out/seeds-html"
printf '%s' '<html><body><p>Two images</p><embed src="a.tif" type="image/tiff" width="320" height="240"><br><object data="b.bmp" type="image/bmp" width="50%" height="120px"></object><p>end</p></body></html>' \
    >"$out/seeds-html/page.html"
printf '%s' '<p>text only, <b>bold</b> and a<br>break</p>' >"$out/seeds-html/text.html"
mkdir -p "$out/corpus" "$out/artifacts" "$out/logs"

targets=""
fullcap=""
for dir in "$out"/seeds/*/; do
    targets="$targets image-$(basename "$dir")"
    fullcap="$fullcap image-$(basename "$dir")-fullcap"
done
targets="$targets config resample html icc"
fulljobs=${FUZZ_FULLCAP_JOBS:-2}
[ "$fulljobs" -le "$jobs" ] || fulljobs=$jobs

failed=0
# xargs keeps at most $jobs targets running at once.
printf '%s\n' $targets | xargs -P "$jobs" -I{} "$0" --one {} "$seconds" "$build" || failed=1
printf '%s\n' $fullcap | xargs -P "$fulljobs" -I{} "$0" --one {} "$seconds" "$build" || failed=1
exit $failed
