#!/bin/sh
# Times kezhost showing each file full page, as whole processes: the median
# of RUNS runs of wall time and peak memory (/usr/bin/time -v), with the
# machine's load beside. Memory is bounded by ulimit -v (KB) for hostile
# files.
#
#   measure.sh KEZHOST_DIR FILE_DIR [RUNS] [ULIMIT_KB] [TIMEOUT_S]
set -u
out=$1
files=$2
runs=${3:-5}
limit=${4:-4000000}
timeout=${5:-60}
shot=$(mktemp -d)
median() { sort -n | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }
for f in one640.tif long1000.tif photo20.tif anim600-first.gif anim600.gif \
         screen16384-500x1x1.gif canvas16000-200.webp million-1x1.pgm; do
    [ -f "$files/$f" ] || continue
    : > "$shot/t"
    : > "$shot/m"
    status=0
    for i in $(seq "$runs"); do
        ( ulimit -v "$limit"; exec /usr/bin/time -v timeout "$timeout" "$out/kezhost" --headless \
            --size 800x600 --screenshot "$shot/$f.png" "$files/$f" ) >/dev/null 2>"$shot/err"
        status=$(grep "Exit status" "$shot/err" | awk '{print $NF}')
        grep "Elapsed (wall" "$shot/err" | awk '{print $NF}' | awk -F: '{print ($1 * 60 + $2)}' >> "$shot/t"
        grep "Maximum resident" "$shot/err" | awk '{print $NF}' >> "$shot/m"
    done
    printf '%-26s %8.3f s %8d MB  exit %s  load %s\n' "$f" "$(median < "$shot/t")" \
        "$(($(median < "$shot/m") / 1024))" "$status" "$(cut -d' ' -f1-3 /proc/loadavg)"
done
rm -rf "$shot"
