# Fails every file system call of a run, one occurrence at a time, and kills
# the run at every write and sync: whatever happens, the list is the old one
# or the sorted one, a failure says so in one line, and nothing is left over
# (a kill may leave the run's own files, which the next run removes).
# A list rewritten in place may keep the journal of the rewrite inside it,
# after its text; then the next run must make it the sorted list alone.

SWEEP_CALLS=(openat read pread64 write pwrite64 fsync fdatasync syncfs ftruncate fchmod fchown flock ioctl
    flistxattr fgetxattr fsetxattr fremovexattr linkat renameat renameat2 rename unlink unlinkat close
    newfstatat statx lstat statfs fstatfs getrandom)
SAMPLE='Zenith harbor\r\narena CANYON\tharbor2 _test 9lives [old]\r\n'
SAMPLE_SORTED='9lives\r\n[old]\r\n_test\r\narena\r\nCANYON\r\nharbor\r\nharbor2\r\nZenith\r\n'
# What another program adds when it saves the list before the next run,
# and the list the next run must then make, whichever list it was saved
# from (the old one or the sorted one: the same names).
ADDED='newmap\r\n'
SAVED_SORTED='9lives\r\n[old]\r\n_test\r\narena\r\nCANYON\r\nharbor\r\nharbor2\r\nnewmap\r\nZenith\r\n'

# Four ways a run replaces the list, each swept:
# - replace: through a new file made under the run's own name, moved to
#   another once synced, then swapped with the list;
# - no-renameat2: as on systems and file systems without renameat2's
#   flags (here the move's and the swap's fail as unsupported), where the
#   move links the new name before it unlinks the old one, and the list is
#   renamed over;
# - in-place: the list has a second hard link, so it is rewritten in place,
#   with the journal inside the list;
# - locked-folder: the user may write the list but not its folder, so it is
#   rewritten in place the same way (root only).

# The folder as each run finds it: the sample list, and for the in-place
# scenario a second hard link to it; a run must leave nothing in the
# test's own temporary folder either: it keeps nothing outside the list's
# file.
set_up_scenario() {
    set_up_folder "$work/srv" "$SAMPLE" "$scenario"
    if [[ $scenario == locked-folder ]]; then
        chown nobody:nogroup "$LIST"
        chmod 555 .
    fi
}

# Whether the scenario rewrites the list in place.
in_place() { [[ $scenario == in-place || $scenario == locked-folder ]]; }

# Who runs mapsort in the scenario, as a wrapper: for the locked folder,
# the list's owner.
scenario_user() {
    if [[ $scenario == locked-folder ]]; then as_user; fi
}

# The strace options that make the scenario: for no-renameat2, the move's
# and the swap's renameat2 fail (a C library that renames with renameat2,
# as on arm64, still renames over the list).
scenario_options() {
    if [[ $scenario == locked-folder ]]; then echo "-u nobody"; fi
    if [[ $scenario == no-renameat2 ]]; then echo "-e inject=renameat2:error=EINVAL:when=1..2"; fi
}

# Lines "call first last": the occurrences of each swept call that the tool
# itself makes, from opening the list on, in a run of the scenario.
tool_occurrences() {
    set_up_scenario
    # shellcheck disable=SC2086 # options, split on purpose
    probe ${options:-}
    probed_calls | awk -v calls=" ${SWEEP_CALLS[*]} " 'index(calls, " " $1 " ") {
            if (!($1 in first)) first[$1] = $2
            last[$1] = $2
        }
        END { for (c in first) print c, first[c], last[c] }'
}

# One faulty run keeps the promise; on the in-place path, a journal left
# after the list's text is for the next run to settle, which makes it the
# sorted list alone.
check_outcome() {
    local what=$1
    printf "$SAMPLE" >"$work/old"
    printf "$SAMPLE_SORTED" >"$work/sorted"
    local -a path=()
    if in_place; then path=(--in-place); fi
    promise_kept "${path[@]}" "$what" "$work/old" "$work/sorted" || fail "$broken_promise"
    # A copy of the old list that could not be removed is named in the
    # message; it is the user's to remove.
    if [[ -n $kept_copy ]]; then rm -f "$kept_copy"; fi
    check_folder "$what"
    if carries_more_than_text "$LIST"; then
        journals_left=$((journals_left + 1))
        cp "$LIST" "$work/left"
        next_run_settles "$what" "$work/sorted" "$(scenario_user)" || fail "$broken_promise"
        check_folder "$what, then the next run"
        next_run_keeps_saves "$what"
    fi
}

# Another program saves the list the faulty run left, journal and all, in
# each way one may: it adds a name at the end of the file, writes the text
# it read (up to the first Ctrl-Z) and the name over the file, or writes
# them to a new file that takes the list's name. The next run keeps the
# save: the list it leaves is the save's names, sorted.
next_run_keeps_saves() {
    local what=$1 save
    printf "$SAVED_SORTED" >"$work/saved_sorted"
    for save in append rewrite rename; do
        # The same file as left, so that its links and owner stay.
        cat "$work/left" >"$LIST"
        case $save in
        append) printf "$ADDED" >>"$LIST" ;;
        rewrite) { list_text "$work/left" && printf "$ADDED"; } >"$LIST" ;;
        rename)
            { list_text "$work/left" && printf "$ADDED"; } >"$LIST.saving"
            chown --reference="$LIST" "$LIST.saving" && chmod --reference="$LIST" "$LIST.saving"
            mv "$LIST.saving" "$LIST"
            ;;
        esac
        run_wrapped "$(scenario_user)"
        [[ $status -eq 0 && ! -s $work/stdout ]] ||
            fail "$what, then a save by $save and the next run: exit $status: $(cat "$work/stderr")"
        cmp -s "$work/saved_sorted" "$LIST" ||
            fail "$what, then a save by $save and the next run: the list is not the save sorted: $(show_bytes "$LIST")"
        # shellcheck disable=SC2046 # the names, split on purpose
        expect_folder_holds $(folder_names "$scenario")
        expect_temporary_folder_empty "$what, then a save by $save and the next run"
        saves_kept=$((saves_kept + 1))
    done
}

# Nothing left over, anywhere, and the list's other link still its own.
check_folder() {
    local what=$1
    # shellcheck disable=SC2046 # the names, split on purpose
    expect_folder_holds $(folder_names "$scenario")
    expect_temporary_folder_empty "$what"
    if [[ $scenario == in-place ]]; then
        expect_same_file "$LIST" backup.txt "$what"
    fi
}

sweep() {
    local call first last n error injected=0 options
    journals_left=0
    saves_kept=0
    options=$(scenario_options) || fail "$scenario: cannot set up the scenario"
    while read -r call first last; do
        # One injection a call: the no-renameat2 scenario's own is on
        # renameat2.
        [[ $scenario == no-renameat2 && $call == renameat2 ]] && continue
        for ((n = first; n <= last; n++)); do
            for error in EIO $([[ $call == pwrite64 ]] && echo ENOSPC); do
                set_up_scenario
                run_wrapped "$(traced "trace=$call,openat" "inject=$call:error=$error:when=$n") $options"
                check_outcome "$call #$n failing with $error ($scenario)"
                injected=$((injected + 1))
            done
        done
    done < <(tool_occurrences)
    ((injected > 10)) || fail "only $injected faults injected: the probe found too few calls"
    if [[ $scenario == no-renameat2 ]] && ! grep -q 'linkat(.*"\.allowedmaps\.txt\.mapsort-new"' "$work/probe.trace"; then
        fail "the no-renameat2 scenario never linked the new name"
    fi
    # A fault while the journal is at the list's end must leave it there
    # at least once, or the next run's part goes untested.
    if in_place && ((journals_left == 0)); then fail "$scenario: no fault left a journal for the next run"; fi
    echo "$scenario: $injected faults injected, each survived; $journals_left left a journal that the next run" \
        "settled, and kept $saves_kept saves made before it"
}

test_every_failing_call_leaves_the_old_or_the_sorted_list() {
    need_strace
    [[ -z ${MAPSORT_SANITIZED:-} ]] || skip "the sanitizer runtime's own calls would fail too"
    scenario=replace sweep
    scenario=no-renameat2 sweep
    scenario=in-place sweep
    if is_root; then scenario=locked-folder sweep; fi
}

test_a_run_killed_at_any_write_or_sync_leaves_the_old_or_the_sorted_list() {
    need_strace
    [[ -z ${MAPSORT_SANITIZED:-} ]] || skip "the sanitizer runtime's own calls would fail too"
    scenario=replace
    printf "$SAMPLE" >"$work/old"
    printf "$SAMPLE_SORTED" >"$work/sorted"
    local call first last n killed=0
    while read -r call first last; do
        [[ $call == pwrite64 || $call == fsync ]] || continue
        for ((n = first; n <= last; n++)); do
            set_up_scenario
            kill_run_at "$call" "$n"
            promise_kept --signalled "killed at $call #$n" "$work/old" "$work/sorted" || fail "$broken_promise"
            # A kill, unlike a failure, may leave the run's own files beside
            # the list: nothing else, and the next run removes them.
            # shellcheck disable=SC2046 # the names, split on purpose
            expect_folder_holds $(find . -mindepth 1 -maxdepth 1 -printf '%P\n' |
                grep -x -e "$LIST" -e "\.$LIST\.mapsort-tmp" -e "\.$LIST\.mapsort-new")
            expect_temporary_folder_empty "killed at $call #$n"
            next_run_settles "killed at $call #$n" "$work/sorted" || fail "$broken_promise"
            check_folder "killed at $call #$n, then the next run"
            killed=$((killed + 1))
        done
    done < <(tool_occurrences)
    ((killed >= 3)) || fail "only $killed kills: the probe found too few calls"
    echo "$killed runs killed, each left a whole list that the next run sorted, tidying what the kill left"
}
