# Power cuts: the crash-state checker (tests/crash) records a real run's
# file system calls and runs mapsort afresh in every state a power cut could
# leave; the list must come out whole and sorted, and nothing be left.

CHECKER=$E2E_DIR/../crash/crash_check.py

need_checker() {
    need_strace
    need_root
    command -v python3 >/dev/null || skip "python3 is not installed"
}

# Runs the checker; its report is in $work/report.
check_crashes() {
    python3 "$CHECKER" "$MAPSORT" "$work/crash" "$@" >"$work/report" 2>&1
    checked=$?
    cat "$work/report"
}

test_no_power_cut_loses_or_mixes_the_list_on_any_path() {
    need_checker
    local path states
    for path in usual named in-place locked-folder recovery; do
        check_crashes "$path"
        [[ $checked -eq 0 ]] || fail "$path: states that lose or mix the list"
        states=$(sed -n 's/.* crash points, \([0-9]*\) states checked.*/\1/p' "$work/report")
        # Each path writes a file of several blocks and syncs it: far more
        # states than crash points.
        ((states >= 30)) || fail "$path: only ${states:-no} states checked"
    done
}

# Each broken way must lose states for the reason it was broken for, not
# for another the run may have: the third column is what a LOST line says.
test_the_checker_finds_what_a_broken_protocol_loses() {
    need_checker
    local path way finding
    while read -r path way finding; do
        check_crashes "$path" --broken "$way"
        [[ $checked -eq 1 ]] || fail "$path without $way: no lost state found (exit $checked)"
        grep -q "^LOST .*$finding" "$work/report" || fail "$path without $way: no lost state shown: $finding"
    done <<'ROWS'
usual temp-sync the run after the crash failed
named temp-sync the run after the crash failed
in-place journal reads as neither old nor sorted .* and no whole journal ends it
locked-folder journal reads as neither old nor sorted .* and no whole journal ends it
in-place end-mark reads as neither old nor sorted .* of them 0x00) and no whole journal ends it
ROWS
}
