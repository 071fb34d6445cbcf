#!/usr/bin/env bash
# Prints a full list: 4096 names, each one of 64 stems in random case, in
# random order, the same every time. Usage: bench/full_list.sh [name length]
#   9 (the default): de_map_00 to de_map_63;
#   64: the longest names a list holds, agreeing on their first 62 bytes,
#   so that the order must read every byte to tell them apart.
set -euo pipefail
length=${1:-9}
awk -v length_wanted="$length" 'BEGIN {
    srand(4096)
    prefix = "de_map_"
    while (length(prefix) < length_wanted - 2)
        prefix = prefix "x"
    for (i = 0; i < 4096; i++) {
        name = sprintf("%s%02d", prefix, int(rand() * 64))
        out = ""
        for (c = 1; c <= length(name); c++) {
            ch = substr(name, c, 1)
            out = out (rand() < 0.5 ? toupper(ch) : ch)
        }
        printf "%s\r\n", out
    }
}'
