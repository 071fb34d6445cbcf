#!/usr/bin/env bash
# Times whole mapsort runs on the five lists of bench/lists.sh against
# `LC_ALL=C sort -f -o` and the floor of what a run must do there:
#   tie, long, small: durable_rewrite (read the list, write the same bytes
#     to a new file, sync it, rename it over the list, sync the folder);
#   sorted (nothing to write): read_floor (open, read, close), and
#     `LC_ALL=C sort -c -f`, which only checks the order;
#   huge (64 MiB, mostly whitespace): stream_rewrite (read the list through
#     a small buffer, then write as many bytes as the sorted list holds to a
#     new file, durably as above).
# A static program that does nothing (empty_program) runs in every round.
#
# The timing is bench/run_timer.cpp's: every command started directly (no
# shell in between), timed from its spawn to its exit, on the list put back
# as a new, synced file before each run, in a new random order every round;
# it prints medians and quartiles of the times and of the per-round ratios.
#
# Usage: bench/compare_tools.sh [path/to/mapsort] [rounds] [bench build folder]
#   mapsort defaults to build/dev/mapsort, rounds to 41 (the huge list runs
#   a fifth of them, at least 11), the bench build folder (run_timer and the
#   floors) to the one beside mapsort.
# MAPSORT_BASELINE=path/to/another/mapsort times that binary too, in the same
#   rounds, and compares the two.
# BENCH_LISTS="tie sorted" times only those lists (default: all five).
# BENCH_SHUFFLE=n fixes the order of the rounds (otherwise random, and printed);
# BENCH_RAW=prefix keeps every run's figures, in prefix.LIST.tsv.
# BENCH_REALTIME=yes runs the commands first-in first-out, above ordinary
#   processes (needs root or CAP_SYS_NICE): on a busy machine each wait for
#   the processor after a sync otherwise lands in the figures.
# BENCH_SETTLE=no skips the file system sync before each restore, so that a
#   command's fsync also writes out what earlier ones left unsynced.
set -euo pipefail
here=$(dirname "$(realpath "$0")")
mapsort=$(realpath "${1:-build/dev/mapsort}")
rounds=${2:-41}
bench=$(realpath "${3:-$(dirname "$mapsort")/bench}")
baseline=${MAPSORT_BASELINE:+$(realpath "$MAPSORT_BASELINE")}
shuffle=${BENCH_SHUFFLE:-$RANDOM}
raw=${BENCH_RAW:+$(realpath -m "$BENCH_RAW")}
lists=${BENCH_LISTS:-tie long small sorted huge}
options=()
[[ ${BENCH_SETTLE:-yes} != no ]] || options=(--no-settle)
[[ ${BENCH_REALTIME:-no} != yes ]] || options+=(--realtime)
for program in "$mapsort" ${baseline:+"$baseline"} "$bench/run_timer" "$bench/durable_rewrite" \
    "$bench/stream_rewrite" "$bench/read_floor" "$bench/empty_program"; do
    [[ -x $program ]] || { echo "compare_tools.sh: no program $program (build the benchmarks first)" >&2; exit 1; }
done
sort_program=$(command -v sort)
folder=$(mktemp -d "${TMPDIR:-/tmp}/mapsort-bench.XXXXXX")
trap 'rm -rf "$folder"' EXIT
cd "$folder"

echo "mapsort:  $mapsort"
[[ -z $baseline ]] || echo "baseline: $baseline"
echo "sort:     LC_ALL=C sort -f -o allowedmaps.txt allowedmaps.txt (syncs nothing)"
echo "empty:    a static program that does nothing (starting and ending a process)"
for shape in $lists; do
    "$here/lists.sh" "$shape" >"$shape.txt"
    commands=(-- mapsort "$mapsort")
    ratios=()
    [[ -z $baseline ]] || commands+=(:: baseline "$baseline")
    commands+=(:: sort LC_ALL=C "$sort_program" -f -o allowedmaps.txt allowedmaps.txt
        :: empty "$bench/empty_program")
    list_rounds=$rounds
    case $shape in
    sorted)
        commands+=(:: check LC_ALL=C "$sort_program" -c -f allowedmaps.txt :: floor "$bench/read_floor")
        ratios+=(--ratio mapsort/check)
        floor="read_floor: open, read, close"
        ;;
    huge)
        # As many bytes as the sorted list holds.
        cp "$shape.txt" allowedmaps.txt
        "$mapsort"
        commands+=(:: floor "$bench/stream_rewrite" "$(wc -c <allowedmaps.txt)")
        floor="stream_rewrite: read through a small buffer, write the sorted list's size durably"
        list_rounds=$((rounds / 5 > 11 ? rounds / 5 : 11))
        ;;
    *)
        commands+=(:: floor "$bench/durable_rewrite")
        floor="durable_rewrite: read, write the same bytes to a new file, sync it, rename, sync the folder"
        ;;
    esac
    ratios+=(--ratio mapsort/floor --ratio mapsort/sort)
    [[ -z $baseline ]] || ratios+=(--ratio baseline/floor --ratio baseline/sort --ratio mapsort/baseline)
    echo
    echo "list $shape: $(wc -c <"$shape.txt") bytes; floor: $floor"
    # Other work on the machine moves every figure: the load says how much there was.
    echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
    "$bench/run_timer" --rounds "$list_rounds" --shuffle "$shuffle" --list "$shape.txt" --empty empty \
        ${raw:+--raw "$raw.$shape.tsv"} "${options[@]}" "${ratios[@]}" "${commands[@]}"
    echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
done
