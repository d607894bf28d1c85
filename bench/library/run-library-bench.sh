#!/usr/bin/env bash
# Archive list benchmark: the list filled from a save folder of 500, 1,000 and 2,000 snapshots of
# 1920 x 1080 (PNG, as the camera writes them), as the program fills it when it starts. For each
# size: the time from showing the list to its last row, the time per row, that time beside the
# 500 run's (the reference), and the longest stall of the main thread while the list filled.
#   run-library-bench.sh <path to qv_library_bench>
# Targets: the longest stall under 100 ms at every size; the time grows no faster than the count
# (per row at 1,000 and 2,000 at most 1.25 times the 500 run's).
#
# With "photos" after the path: the list filled from a save folder of 2,000 photo-like JPEGs of
# 4000 x 3000 (200 pictures, each under 10 names), the time until every row shows its own
# picture, beside the desktop's thumbnailer (gdk-pixbuf-thumbnailer -s 160) over the same files
# with as many processes at once as the program runs decoders. The two take turns, twice each, in
# this one run, after one unmeasured pass of each that brings the files into the page cache.
# Targets: the program ahead of the thumbnailer in each turn, and the peak resident memory of the
# program and its decoders together under 1 GiB.
set -euo pipefail
bench=$(realpath "${1:?path to qv_library_bench}")
# The benchmark is a program of the build, which is told where the build put the picture decoder.
export QV_PICTURE_DECODER=${QV_PICTURE_DECODER:-$(dirname "$bench")/../../quorvane-picture-decoder}
if [[ -z "${DISPLAY:-}" ]]; then
    exec xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" "$0" "$@"
fi
export QT_QPA_PLATFORM=xcb
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

field() { sed -n "s/.*\b$1=\([^ ]*\).*/\1/p" <<<"$2"; }

if [ "${2:-}" = photos ]; then
    "$(dirname "$0")/../../scripts/deps-bench" library
    count=2000
    images="$work/save/Quorvane/images"
    "$bench" make-photos "$images" "$count" 200

    now() { date +%s.%N; }

    program() { "$bench" photos "$work/save" "$count"; }
    thumbnailer() {
        rm -rf "$work/thumbs" && mkdir -p "$work/thumbs"
        (cd "$images" && ls | xargs -P "$1" -I{} gdk-pixbuf-thumbnailer -s 160 {} "$work/thumbs/{}.png")
        [ "$(ls "$work/thumbs" | wc -l)" = "$count" ] || { echo "the thumbnailer made $(ls "$work/thumbs" | wc -l) of $count"; return 1; }
    }

    echo "== $count photo-like JPEGs of 4000x3000, every thumbnail shown"
    echo "load before: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) processors"
    line=$(program)
    decoders=$(field decoders "$line")
    thumbnailer "$decoders"
    printf '%5s | %18s | %7s | %8s | %22s | %7s\n' "turn" "program (s)" "rows" "peak MB" "thumbnailer x$decoders (s)" "ratio"
    ok=yes
    for turn in 1 2; do
        line=$(program)
        rows=$(field rows "$line"); own=$(field own "$line"); ms=$(field all_ms "$line"); peak=$(field peak_mb "$line")
        t0=$(now); thumbnailer "$decoders"; t1=$(now)
        theirs=$(echo "$t1 - $t0" | bc -l)
        ours=$(echo "$ms / 1000" | bc -l)
        printf '%5d | %18.2f | %7s | %8s | %22.2f | %6.2fx\n' "$turn" "$ours" "$own/$rows" "$peak" "$theirs" "$(echo "$theirs / $ours" | bc -l)"
        [ "$rows" = "$count" ] && [ "$own" = "$count" ] || { echo "only $own of $count rows show their own picture"; ok=no; }
        [ "$(echo "$ours < $theirs" | bc -l)" = 1 ] || ok=no
        [ "$(echo "$peak < 1024" | bc -l)" = 1 ] || ok=no
    done
    echo "load after: $(cut -d' ' -f1-3 /proc/loadavg); decoders side by side: $decoders"
    echo "target (program ahead of the thumbnailer in each turn, program and decoders under 1 GiB): $ok"
    [ "$ok" = yes ]
    exit
fi

# One set of 2,000; the smaller folders hold the newest 500 and 1,000 of it (hard links).
"$bench" make "$work/all" 2000 1920 1080
for n in 500 1000 2000; do
    mkdir -p "$work/save$n/Quorvane/images" "$work/save$n/Quorvane/videos"
    ls "$work/all" | sort | tail -n "$n" | while read -r f; do ln "$work/all/$f" "$work/save$n/Quorvane/images/$f"; done
done


echo "== archive list filled from a folder of 1920x1080 snapshots"
printf '%6s | %14s | %11s | %9s | %15s\n' "count" "last row (s)" "per row ms" "vs 500" "longest stall ms"
ok=yes
ref=""
for n in 500 1000 2000; do
    line=$("$bench" fill "$work/save$n" "$n")
    rows=$(field rows "$line"); ms=$(field last_row_ms "$line"); stall=$(field stall_ms "$line")
    [ "$rows" = "$n" ] || { echo "only $rows of $n rows arrived"; ok=no; }
    per=$(echo "$ms / $n" | bc -l)
    [ -n "$ref" ] || ref=$per
    ratio=$(echo "$per / $ref" | bc -l)
    printf '%6d | %14.2f | %11.2f | %8.2fx | %15.1f\n' "$n" "$(echo "$ms / 1000" | bc -l)" "$per" "$ratio" "$stall"
    [ "$(echo "$stall < 100" | bc -l)" = 1 ] || ok=no
    [ "$(echo "$ratio <= 1.25" | bc -l)" = 1 ] || ok=no
done
echo "target (longest stall < 100 ms at every size, per row at most 1.25x the 500 run's): $ok"
[ "$ok" = yes ]
