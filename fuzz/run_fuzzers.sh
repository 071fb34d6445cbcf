#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, with ASan and UBSan) and runs each for
# SECONDS (60 by default) on a scratch copy of its committed corpus. Any
# finding fails the run; the input that caused it is left in
# build/fuzz/findings/.
#
# Usage: fuzz/run_fuzzers.sh [SECONDS] [TARGET...]
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
seconds=${1:-60}
shift || true
targets=("$@")
((${#targets[@]})) || targets=(list_text_fuzzer map_order_fuzzer)

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

findings=$PWD/build/fuzz/findings
mkdir -p "$findings"
for target in "${targets[@]}"; do
    scratch=$(mktemp -d)
    cp fuzz/corpus/"$target"/* "$scratch"/
    log=$findings/$target.log
    echo "== $target for $seconds s"
    if (cd "$findings" && "../fuzz/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=16384 \
        "$scratch" >"$log" 2>&1); then
        grep -E '^Done' "$log"
        rm -rf "$scratch"
    else
        tail -40 "$log"
        rm -rf "$scratch"
        echo "$target found a fault; its input is in $findings" >&2
        exit 1
    fi
done
