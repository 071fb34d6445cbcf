#!/usr/bin/env bash
# Prints one of the lists the whole-run comparison times, the same bytes
# every time. Usage: bench/lists.sh SHAPE
#   tie:    4096 names of 4 to 24 bytes, 256 stems each in random case, so
#           that many are equal but for case, in random order;
#   long:   4096 names of 64 bytes that agree on their first 62 (64 stems in
#           random case): the order must read every byte to tell them apart;
#   small:  100 names of the tie list's kind;
#   sorted: 4096 names of 4 to 24 letters and digits, no two equal but for
#           case, already in the order and form mapsort writes (it writes
#           nothing);
#   huge:   the tie list, then spaces and line ends up to 64 MiB less
#           64 KiB, under the largest list a run takes.
set -euo pipefail
shape=${1:?usage: bench/lists.sh tie|long|small|sorted|huge}
# Names of 4 to 24 bytes: 256 stems, each name one of them in random case.
names() {
    awk -v wanted="$1" -v draw="$2" 'BEGIN {
        srand(draw)
        letters = "abcdefghijklmnopqrstuvwxyz0123456789_"
        for (s = 0; s < 256; s++) {
            size = 4 + int(rand() * 21)
            stem[s] = ""
            for (c = 0; c < size; c++)
                stem[s] = stem[s] substr(letters, 1 + int(rand() * length(letters)), 1)
        }
        for (i = 0; i < wanted; i++) {
            name = stem[int(rand() * 256)]
            out = ""
            for (c = 1; c <= length(name); c++) {
                ch = substr(name, c, 1)
                out = out (rand() < 0.5 ? toupper(ch) : ch)
            }
            printf "%s\r\n", out
        }
    }'
}
case $shape in
tie) names 4096 4096 ;;
small) names 100 100 ;;
long) "$(dirname "$0")/full_list.sh" 64 ;;
sorted)
    # Letters and digits only, where sort -f's folding (to capitals) orders
    # as mapsort's (to small letters) does.
    awk 'BEGIN {
        srand(7)
        letters = "abcdefghijklmnopqrstuvwxyz0123456789"
        for (i = 0; i < 5000; i++) {
            size = 4 + int(rand() * 21)
            name = ""
            for (c = 0; c < size; c++) {
                ch = substr(letters, 1 + int(rand() * length(letters)), 1)
                name = name (rand() < 0.5 ? toupper(ch) : ch)
            }
            print name
        }
    }' | LC_ALL=C sort -f -u | awk 'NR <= 4096 { printf "%s\r\n", $0 }'
    ;;
huge)
    names 4096 4096
    # 1 MiB of spaces with a line end every 1024 bytes, 63 times, then 960 KiB.
    line=$(printf '%1022s' '')
    block=$(for _ in $(seq 1024); do printf '%s\r\n' "$line"; done)
    size=$(names 4096 4096 | wc -c)
    for _ in $(seq 63); do printf '%s' "$block"; done
    head -c $((1024 * 1024 - 64 * 1024 - size)) < <(printf '%s' "$block")
    ;;
*)
    echo "lists.sh: no list $shape" >&2
    exit 2
    ;;
esac
