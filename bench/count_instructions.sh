#!/usr/bin/env bash
# Counts the instructions a whole mapsort run executes in user space
# (callgrind), and the minor page faults it takes (GNU time), on the full
# list of bench/full_list.sh with names of 9 bytes and of 64. Unlike wall
# time, the instruction count is the same from run to run on a busy
# machine; the work the kernel does (system calls, page faults) is not in
# it, which the fault count and bench/compare_tools.sh show.
#
# Usage: bench/count_instructions.sh [path/to/mapsort ...]
#   (default build/dev/mapsort; several binaries are counted one after
#   another on the same lists)
set -euo pipefail
here=$(dirname "$(realpath "$0")")
programs=()
for program in "${@:-build/dev/mapsort}"; do
    [[ -x $program ]] || { echo "count_instructions.sh: no program $program" >&2; exit 1; }
    programs+=("$(realpath "$program")")
done
folder=$(mktemp -d "${TMPDIR:-/tmp}/mapsort-count.XXXXXX")
trap 'rm -rf "$folder"' EXIT
cd "$folder"
"$here/full_list.sh" 9 >names9.txt
"$here/full_list.sh" 64 >names64.txt
printf '%-10s %14s %12s  %s\n' list instructions 'page faults' program
for program in "${programs[@]}"; do
    for list in names9 names64; do
        cp "$list.txt" allowedmaps.txt
        valgrind --tool=callgrind --callgrind-out-file=callgrind.out "$program" 2>callgrind.log
        instructions=$(sed -n 's/.*Collected : //p' callgrind.log)
        cp "$list.txt" allowedmaps.txt
        faults=$(/usr/bin/time -f %R "$program" 2>&1 >/dev/null | tail -1)
        printf '%-10s %14s %12s  %s\n' "4096 x ${list#names}" "$instructions" "$faults" "$program"
    done
done
