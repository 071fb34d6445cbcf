# Fails every file system call of a run, one occurrence at a time, and kills
# the run at every write and sync: whatever happens, the list is the old one
# or the sorted one, a failure says so in one line, and nothing is left over.
# A list rewritten in place may keep the journal of the rewrite at its end,
# after its text; then the next run must make it the sorted list alone.

SWEEP_CALLS=(openat read pread64 write pwrite64 fsync fdatasync syncfs ftruncate fchmod fchown flock ioctl
    flistxattr fgetxattr fsetxattr fremovexattr linkat renameat renameat2 rename unlink unlinkat close
    newfstatat lstat statfs fstatfs getrandom)
SAMPLE='Zenith harbor\r\narena CANYON\tharbor2 _test 9lives [old]\r\n'
SAMPLE_SORTED='9lives\r\n[old]\r\n_test\r\narena\r\nCANYON\r\nharbor\r\nharbor2\r\nZenith\r\n'

# Four ways a run replaces the list, each swept:
# - replace: through an unnamed temporary file (O_TMPFILE), then a rename;
# - named-temp: as on file systems without O_TMPFILE, where the temporary
#   file is created under a name at once (here O_TMPFILE is made to fail);
# - in-place: the list has a second hard link, so it is rewritten in place,
#   with the journal at the list's end;
# - locked-folder: the user may write the list but not its folder, so it is
#   rewritten in place the same way (root only).

# The folder as each run finds it: the sample list, and for the in-place
# scenario a second hard link to it; and an empty temporary folder of the
# test's own, where a run must leave nothing: it keeps nothing outside the
# list's file.
set_up_folder() {
    rm -rf "$work/srv"
    mkdir "$work/srv" || fail "cannot reset the folder"
    cd "$work/srv" || fail "cannot enter the folder"
    put_list "$SAMPLE"
    if [[ $scenario == in-place ]]; then ln "$LIST" backup.txt; fi
    if [[ $scenario == locked-folder ]]; then
        chown nobody:nogroup "$LIST"
        chmod 555 .
    fi
    rm -rf "$work/tmp"
    mkdir -m 1777 "$work/tmp" || fail "cannot reset the temporary folder"
    export TMPDIR=$work/tmp
}

# Whether the scenario rewrites the list in place.
in_place() { [[ $scenario == in-place || $scenario == locked-folder ]]; }

# Who runs mapsort in the scenario, as a wrapper: for the locked folder,
# the list's owner.
scenario_user() {
    if [[ $scenario == locked-folder ]]; then as_user; fi
}

expected_files() {
    if [[ $scenario == in-place ]]; then echo "$LIST" backup.txt; else echo "$LIST"; fi
}

# The strace options that make the scenario: for named-temp, O_TMPFILE fails.
scenario_options() {
    if [[ $scenario == locked-folder ]]; then echo "-u nobody"; fi
    if [[ $scenario == named-temp ]]; then
        local saved=$scenario open
        scenario=replace
        tool_occurrences >/dev/null
        scenario=$saved
        open=$(occurrence openat O_TMPFILE)
        [[ -n $open ]] || fail "no O_TMPFILE open in the probe"
        echo "-e inject=openat:error=EOPNOTSUPP:when=$open"
    fi
}

# Lines "call first last": the occurrences of each call that the tool
# itself makes, from opening the list on (the loader's own calls, in a
# dynamically linked build, come before).
tool_occurrences() {
    set_up_folder
    local calls
    calls=$(IFS=,; echo "${SWEEP_CALLS[*]}")
    # shellcheck disable=SC2086 # options, split on purpose
    strace -f -qq -o "$work/probe.trace" -e trace="$calls" ${options:-} "${runner[@]}" "$MAPSORT" || fail "the probe run failed"
    awk '{ sub(/^[0-9]+ +/, ""); call = $0; sub(/\(.*/, "", call) }
         !started && call == "openat" && index($0, "\"allowedmaps.txt\"") { started = 1 }
         { count[call]++; if (started && !(call in first)) first[call] = count[call] }
         END { for (c in first) print c, first[c], count[c] }' "$work/probe.trace"
}

# One faulty run: either a clean success with the sorted list, or one line of
# failure with the original list (or, when only the final folder sync failed,
# or the journal could not be cut off, with the sorted list in place, as the
# message says). On the in-place path, the list's text is what counts, and
# a journal after it is for the next run to settle.
check_outcome() {
    local what=$1
    printf "$SAMPLE" >"$work/old"
    printf "$SAMPLE_SORTED" >"$work/sorted"
    if [[ $status -eq 0 ]]; then
        [[ ! -s $work/stdout && ! -s $work/stderr ]] || fail "$what: a completed run printed something"
        expect_list "$SAMPLE_SORTED"
    else
        [[ $status -eq 1 ]] || { cat "$work/stderr" >&2; fail "$what: exit status $status"; }
        if [[ $(wc -l <"$work/stderr") -ne 1 ]] || ! grep -q '^mapsort: allowedmaps.txt: ' "$work/stderr"; then
            cat "$work/stderr" >&2
            fail "$what: not one line of failure"
        fi
        local text=$LIST
        if in_place; then
            list_text "$LIST" >"$work/text"
            text=$work/text
        fi
        if grep -q 'the sorted list is in place' "$work/stderr"; then
            cmp -s "$work/sorted" "$text" || { show_bytes "$LIST" >&2; fail "$what: the sorted list is not in place"; }
        elif in_place && grep -q 'putting the original list back failed too' "$work/stderr"; then
            cmp -s "$work/old" "$text" || cmp -s "$work/sorted" "$text" ||
                { show_bytes "$LIST" >&2; fail "$what: the list is neither the old one nor the sorted one"; }
        else
            cmp -s "$work/old" "$text" || { show_bytes "$LIST" >&2; fail "$what: the list is not the old one"; }
        fi
    fi
    # A copy of the old list that could not be removed is named in the
    # message, and holds the old list.
    local left
    left=$(sed -n 's/.* \(is left\|is kept\) as \([^:;]*\).*/\2/p' "$work/stderr")
    if [[ -n $left ]]; then
        holds_old_list "$left" "$work/old" || fail "$what: $left does not hold the old list"
        rm -f "$left"
    fi
    check_folder "$what"
    if carries_more_than_text "$LIST"; then
        in_place || { show_bytes "$LIST" >&2; fail "$what: more than the list in a file that replaced it"; }
        grep -q 'the next run\|the list is unchanged' "$work/stderr" ||
            { cat "$work/stderr" >&2; fail "$what: a journal is left, and the message does not say so"; }
        # The next run, without faults, settles it: the sorted list alone.
        journals_left=$((journals_left + 1))
        run_wrapped "$(scenario_user)"
        [[ $status -eq 0 ]] || { cat "$work/stderr" >&2; fail "$what: the next run exited $status"; }
        [[ ! -s $work/stdout ]] || fail "$what: the next run printed on stdout"
        if [[ -s $work/stderr ]] && { [[ $(wc -l <"$work/stderr") -ne 1 ]] ||
            ! grep -q '^mapsort: allowedmaps.txt: an earlier run was interrupted while rewriting it' "$work/stderr"; }; then
            cat "$work/stderr" >&2
            fail "$what: the next run said more than that an earlier run was interrupted"
        fi
        cmp -s "$work/sorted" "$LIST" || { show_bytes "$LIST" >&2; fail "$what: the next run did not leave the sorted list alone"; }
        check_folder "$what, then the next run"
    fi
}

# Nothing left over, anywhere, and the list's other link still its own.
check_folder() {
    local what=$1
    # shellcheck disable=SC2046
    expect_folder_holds $(expected_files)
    [[ -z $(ls -A "$work/tmp") ]] || fail "$what: left in the temporary folder: $(ls -A "$work/tmp")"
    if [[ $scenario == in-place ]]; then
        [[ $(stat -c %i "$LIST") == $(stat -c %i backup.txt) ]] || fail "$what: the hard link was broken"
    fi
}

sweep() {
    local call first last n error injected=0 options
    journals_left=0
    options=$(scenario_options)
    while read -r call first last; do
        # One injection a call: the named-temp scenario's own is on openat.
        [[ $scenario == named-temp && $call == openat ]] && continue
        for ((n = first; n <= last; n++)); do
            for error in EIO $([[ $call == pwrite64 ]] && echo ENOSPC); do
                set_up_folder
                run_wrapped "$(traced "trace=$call,openat" "inject=$call:error=$error:when=$n") $options"
                check_outcome "$call #$n failing with $error ($scenario)"
                injected=$((injected + 1))
            done
        done
    done < <(tool_occurrences)
    ((injected > 10)) || fail "only $injected faults injected: the probe found too few calls"
    if [[ $scenario == named-temp ]] && ! grep -q 'O_EXCL' "$work/probe.trace"; then
        fail "the named-temp scenario never created a named temporary file"
    fi
    # A fault while the journal is at the list's end must leave it there
    # at least once, or the next run's part goes untested.
    if in_place && ((journals_left == 0)); then fail "$scenario: no fault left a journal for the next run"; fi
    echo "$scenario: $injected faults injected, each survived; $journals_left left a journal that the next run settled"
}

test_every_failing_call_leaves_the_old_or_the_sorted_list() {
    need_strace
    [[ -z ${MAPSORT_SANITIZED:-} ]] || skip "the sanitizer runtime's own calls would fail too"
    scenario=replace sweep
    scenario=named-temp sweep
    scenario=in-place sweep
    if is_root; then scenario=locked-folder sweep; fi
}

test_a_run_killed_at_any_write_or_sync_leaves_the_old_or_the_sorted_list() {
    need_strace
    [[ -z ${MAPSORT_SANITIZED:-} ]] || skip "the sanitizer runtime's own calls would fail too"
    scenario=replace
    local call first last n killed=0
    while read -r call first last; do
        [[ $call == pwrite64 || $call == fsync ]] || continue
        for ((n = first; n <= last; n++)); do
            set_up_folder
            run_wrapped "$(traced "trace=$call" "inject=$call:signal=SIGKILL:when=$n")"
            [[ $status -ne 0 ]] || fail "the run was not killed at $call #$n"
            if ! cmp -s <(printf "$SAMPLE") "$LIST"; then expect_list "$SAMPLE_SORTED"; fi
            expect_folder_holds "$LIST"
            killed=$((killed + 1))
        done
    done < <(tool_occurrences)
    ((killed >= 3)) || fail "only $killed kills: the probe found too few calls"
    echo "$killed runs killed, each left a whole list"
}
