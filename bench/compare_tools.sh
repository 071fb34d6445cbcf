#!/usr/bin/env bash
# Times a whole mapsort run against `LC_ALL=C sort -f -o`, `cp`, the floor of
# any safe rewrite (bench/durable_rewrite.cpp: read, write the same bytes to a
# new file, sync, rename, sync the folder) and a program that does nothing,
# on the same full list (4096 names, many equal but for case), and compares
# mapsort's peak memory on that list and on an empty one.
#
# The timing is bench/run_timer.cpp's: every command started directly (no
# shell in between), timed from its spawn to its exit, on the list put back
# as a new, synced file before each run, in a new random order every round.
#
# Usage: bench/compare_tools.sh [path/to/mapsort] [rounds] [bench build folder]
#   mapsort defaults to build/dev/mapsort, rounds to 41, the bench build
#   folder (run_timer, durable_rewrite, empty_program) to the one beside
#   mapsort.
# MAPSORT_BASELINE=path/to/another/mapsort times that binary too, in the same
#   rounds, and compares the two.
# BENCH_SHUFFLE=n fixes the order of the rounds (otherwise random, and printed);
# BENCH_RAW=file keeps every run's figures.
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
raw=${BENCH_RAW:+$(realpath "$BENCH_RAW")}
options=()
[[ ${BENCH_SETTLE:-yes} != no ]] || options=(--no-settle)
[[ ${BENCH_REALTIME:-no} != yes ]] || options+=(--realtime)
for program in "$mapsort" ${baseline:+"$baseline"} "$bench/run_timer" "$bench/durable_rewrite" \
    "$bench/empty_program"; do
    [[ -x $program ]] || { echo "compare_tools.sh: no program $program (build the benchmarks first)" >&2; exit 1; }
done
sort_program=$(command -v sort)
cp_program=$(command -v cp)
folder=$(mktemp -d "${TMPDIR:-/tmp}/mapsort-bench.XXXXXX")
trap 'rm -rf "$folder"' EXIT
cd "$folder"

# 4096 names: 64 stems, each in random case variants, in random order.
"$here/full_list.sh" >input.txt

commands=(-- mapsort "$mapsort")
ratios=(--ratio mapsort/sort --ratio mapsort/floor)
if [[ -n $baseline ]]; then
    commands+=(:: baseline "$baseline")
    ratios+=(--ratio baseline/sort --ratio baseline/floor --ratio mapsort/baseline)
fi
commands+=(:: sort LC_ALL=C "$sort_program" -f -o allowedmaps.txt allowedmaps.txt
    :: cp "$cp_program" allowedmaps.txt copy.txt
    :: floor "$bench/durable_rewrite"
    :: empty "$bench/empty_program")

# Other work on the machine moves every figure: the load says how much there was.
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "full list of 4096 names (64 names in random case variants)"
echo "  mapsort:  $mapsort"
[[ -z $baseline ]] || echo "  baseline: $baseline"
echo "  sort:     LC_ALL=C sort -f -o allowedmaps.txt allowedmaps.txt (syncs nothing)"
echo "  cp:       cp allowedmaps.txt copy.txt (syncs nothing)"
echo "  floor:    durable_rewrite: read, write the same bytes to a new file, sync it, rename, sync the folder"
echo "  empty:    a static program that does nothing (starting and ending a process)"
"$bench/run_timer" --rounds "$rounds" --shuffle "$shuffle" --list input.txt --empty empty \
    ${raw:+--raw "$raw"} "${options[@]}" "${ratios[@]}" "${commands[@]}"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"

peak_kib() { /usr/bin/time -f %M "$1" 2>&1 >/dev/null | tail -1; }
peak_memory() {
    cp input.txt allowedmaps.txt
    local full empty
    full=$(peak_kib "$2")
    : >allowedmaps.txt
    empty=$(peak_kib "$2")
    echo "peak memory, $1: full list $full KiB, empty list $empty KiB, difference $((full - empty)) KiB"
}
peak_memory mapsort "$mapsort"
[[ -z $baseline ]] || peak_memory baseline "$baseline"
