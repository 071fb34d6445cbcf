# Power cuts: the crash-state checker (tests/crash) records a real run's
# file system calls and runs mapsort afresh in every state a power cut could
# leave, after the list was saved there in each way another program may
# (or not at all); the list must come out whole and sorted with the save
# in it, and nothing be left.

CHECKER=$E2E_DIR/../crash/crash_check.py

need_checker() {
    need_strace
    need_root
    command -v python3 >/dev/null || skip "python3 is not installed"
    need_journal_layout
}

# Runs the checker; its report is in $work/report.
check_crashes() {
    python3 "$CHECKER" "$MAPSORT" "$work/crash" "$@" >"$work/report" 2>&1
    checked=$?
    cat "$work/report"
}

# Each path with each save after the crash: a sample of at most 40 states
# a crash point keeps the whole test within a few minutes on two cores.
test_no_power_cut_loses_or_mixes_the_list_on_any_path() {
    need_checker
    local path states distinct save failed=()
    # Every path is checked before the test fails: one run shows them all.
    for path in usual no-renameat2 in-place locked-folder recovery; do
        check_crashes "$path" --bound 40
        [[ $checked -eq 0 ]] || failed+=("$path: states that lose or mix the list, or a save after the crash")
        states=$(sed -n 's/.* crash points, \([0-9]*\) states checked.*/\1/p' "$work/report")
        distinct=$(sed -n "s/.* states checked .*, \([0-9]*\) of them distinct/\1/p" "$work/report")
        # Each path writes a file of several blocks and syncs it: far more
        # states than crash points.
        ((states >= 30)) || failed+=("$path: only ${states:-no} states checked")
        for save in none append rewrite rename; do
            grep -q "^save $save: $distinct distinct states, [0-9]* lost, [0-9]* refused, [0-9]* wrong$" \
                "$work/report" || failed+=("$path: the states were not all checked with save $save")
        done
    done
    ((${#failed[@]} == 0)) || fail "$(printf '%s; ' "${failed[@]}")"
}

# Each broken way must lose states for the reason it was broken for, not
# for another the run may have: the third column is what a LOST line says,
# from the operation after which the state was taken on.
test_the_checker_finds_what_a_broken_protocol_loses() {
    need_checker
    local path way finding
    while read -r path way finding; do
        check_crashes "$path" --broken "$way" --bound 30 --saves none
        [[ $checked -eq 1 ]] || fail "$path without $way: no lost state found (exit $checked)"
        grep -q "^LOST .*$finding" "$work/report" || fail "$path without $way: no lost state shown: $finding"
    done <<'ROWS'
usual temp-sync exchange .*, save none: the list read as neither old nor sorted .*; after the run it lacks
no-renameat2 temp-sync rename .*, save none: the list read as neither old nor sorted .*; after the run it lacks
in-place journal write of [0-9]* bytes at 0), save none: the list read as neither old nor sorted .*; after the run it lacks
locked-folder journal write of [0-9]* bytes at 0), save none: the list read as neither old nor sorted .*; after the run it lacks
in-place header write of [0-9]* bytes at 0), save none: the list read as neither old nor sorted .*; after the run it lacks
in-place header-sync write of [0-9]* bytes at 0), save none: the list read as neither old nor sorted .*; after the run it lacks
in-place barrier-sync write of [0-9]* bytes at [0-9]*), save none: the list read as neither old nor sorted ([0-9]* bytes, [0-9]* of them 0x00); after the run it holds
ROWS
}

# A crash, then what may follow it before the next run (another crash, its
# recovery included; an append; a save; an editor's save of the whole file,
# journal and all; a cut), then a run: the list comes out as the old or the
# sorted list, with what was appended, or as the text saved, or the run
# refuses and leaves the file as it was; never larger than the list, a
# journal and a front, nor a run's memory more than a small multiple of the
# file. A repeatable sample: under a minute on two cores.
test_no_crash_then_edit_or_second_crash_leaves_a_wrong_list() {
    local full_checked
    need_checker
    command -v /usr/bin/time >/dev/null || skip "GNU time is not installed"
    python3 "$E2E_DIR/../crash/sequence_check.py" "$MAPSORT" "$work/sequences" --sample >"$work/report" 2>&1
    checked=$?
    cat "$work/report"
    # A list as full as a list may be, edited after a crash: refused, it
    # must not be as a list of too many names.
    python3 "$E2E_DIR/../crash/sequence_check.py" "$MAPSORT" "$work/sequences" --sample --full-list \
        --paths in-place --kinds edit:case-fix,cut:1,crash-crash >"$work/full-report" 2>&1
    full_checked=$?
    cat "$work/full-report"
    local kind path states least failed=()
    # Every kind is tried on every path; a protocol may keep no copy of the
    # old list for an editor to drop. A rewrite in place writes and syncs
    # several blocks: many states. A set-id list may be refused before its
    # first byte: one state.
    for kind in crash append truncate-write rename-save edit:unedited edit:case-fix edit:crlf+name cut:1 cut:5 \
        crash-crash crash-crash-append repeated-kills; do
        for path in in-place locked-folder set-id; do
            least=1
            [[ $path == set-id || $kind == repeated-kills ]] || least=10
            states=$(awk -v kind="$kind" -v path="$path" '$1 == kind && $2 == path { print $3 }' "$work/report")
            ((${states:-0} >= least)) || failed+=("$kind on $path: ${states:-no} states")
        done
    done
    ((checked == 0)) || failed+=("states that break the outcome rule or the bounds (exit $checked)")
    ((full_checked == 0)) || failed+=("states of a full list that break the outcome rule (exit $full_checked)")
    ((${#failed[@]} == 0)) || fail "$(printf '%s; ' "${failed[@]}")"
}
