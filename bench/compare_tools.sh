#!/usr/bin/env bash
# Times a whole mapsort run against `LC_ALL=C sort -f -o`, `cp`, and the
# floor of any safe rewrite (bench/durable_rewrite.cpp: read, write the same
# bytes to a new file, sync, rename, sync the folder) on the same full list
# (4096 names, many equal but for case), in rounds run alternately, and
# compares mapsort's peak memory on that list and on an empty one.
#
# Usage: bench/compare_tools.sh [path/to/mapsort] [rounds] [path/to/durable_rewrite]
set -euo pipefail
mapsort=$(realpath "${1:-build/tool/mapsort}")
rounds=${2:-51}
floor=$(realpath "${3:-build/dev/bench/durable_rewrite}")
folder=$(mktemp -d "${TMPDIR:-/tmp}/mapsort-bench.XXXXXX")
trap 'rm -rf "$folder"' EXIT
cd "$folder"

# 4096 names: 64 stems, each in random case variants, in random order.
awk 'BEGIN {
    srand(4096)
    for (i = 0; i < 4096; i++) {
        name = sprintf("de_map_%02d", int(rand() * 64))
        out = ""
        for (c = 1; c <= length(name); c++) {
            ch = substr(name, c, 1)
            out = out (rand() < 0.5 ? toupper(ch) : ch)
        }
        printf "%s\r\n", out
    }
}' >input.txt

# Microseconds for one run of a command on a fresh copy of the input.
time_one() {
    cp input.txt allowedmaps.txt
    sync allowedmaps.txt
    local start end
    start=${EPOCHREALTIME/./}
    "$@" >/dev/null
    end=${EPOCHREALTIME/./}
    echo $((end - start))
}

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

: >mapsort.times; : >sort.times; : >cp.times; : >floor.times
: >ratio_sort.times; : >ratio_cp.times; : >ratio_floor.times
for ((round = 0; round < rounds; round++)); do
    # Alternate which goes first, so none always meets a warm cache.
    if ((round % 2)); then
        s=$(LC_ALL=C time_one sort -f -o allowedmaps.txt allowedmaps.txt)
        f=$(time_one "$floor")
        c=$(time_one cp input.txt copy.txt)
        m=$(time_one "$mapsort")
    else
        m=$(time_one "$mapsort")
        c=$(time_one cp input.txt copy.txt)
        f=$(time_one "$floor")
        s=$(LC_ALL=C time_one sort -f -o allowedmaps.txt allowedmaps.txt)
    fi
    echo "$m" >>mapsort.times; echo "$s" >>sort.times; echo "$c" >>cp.times; echo "$f" >>floor.times
    awk -v m="$m" -v s="$s" 'BEGIN { printf "%.3f\n", m / s }' >>ratio_sort.times
    awk -v m="$m" -v c="$c" 'BEGIN { printf "%.3f\n", m / c }' >>ratio_cp.times
    awk -v m="$m" -v f="$f" 'BEGIN { printf "%.3f\n", m / f }' >>ratio_floor.times
done

echo "full list of 4096 names, $rounds rounds, median wall time:"
echo "  mapsort:             $(median <mapsort.times) us"
echo "  LC_ALL=C sort -f -o: $(median <sort.times) us"
echo "  cp:                  $(median <cp.times) us"
echo "  durable rewrite:     $(median <floor.times) us"
echo "  mapsort / sort, median of pairs:            $(median <ratio_sort.times)"
echo "  mapsort / cp, median of pairs:              $(median <ratio_cp.times)"
echo "  mapsort / durable rewrite, median of pairs: $(median <ratio_floor.times)"

peak_kib() { /usr/bin/time -f %M "$mapsort" 2>&1 >/dev/null | tail -1; }
cp input.txt allowedmaps.txt
full=$(peak_kib)
: >allowedmaps.txt
empty=$(peak_kib)
echo "peak memory: full list $full KiB, empty list $empty KiB, difference $((full - empty)) KiB"
