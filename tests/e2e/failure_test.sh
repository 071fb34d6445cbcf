# Every failure: one line on stderr, exit status 1, and the list exactly as
# it was, with nothing left behind.

test_missing_list_is_reported_and_not_created() {
    run_mapsort
    expect_failure "${error_words[ENOENT]}"
    expect_folder_holds
    # The folder it looked in, as a whole path: as the system sees it, or
    # as Windows does when the tool runs under Wine (drive Z: is /).
    local here
    here=$(pwd -P)
    local windows_form=Z:${here//\//\\}
    # A Windows build ends its lines with CR LF.
    local message
    message=$(tr -d '\r' <"$work/stderr")
    [[ $message == "mapsort: allowedmaps.txt: "*" (looked in $here)" ||
        $message == "mapsort: allowedmaps.txt: "*" (looked in $windows_form)" ]] ||
        fail "the message does not name the folder $here: $message"
}

test_a_list_that_is_not_a_regular_file_is_refused() {
    local kind kinds=(folder dangling-link)
    [[ -n ${MAPSORT_WINE:-} ]] || kinds+=(fifo device)
    for kind in "${kinds[@]}"; do
        rm -rf "$LIST"
        case $kind in
            folder) mkdir "$LIST" ;;
            fifo) mkfifo "$LIST" ;;
            device) ln -s /dev/null "$LIST" ;;
            dangling-link) ln -s nowhere.txt "$LIST" ;;
        esac
        # A FIFO must not make the run wait for a writer: should it wait,
        # the test ends it, and says so, long before CTest would.
        run_wrapped "timeout $WAIT_SECONDS"
        [[ $status -ne 124 ]] || fail "$kind: the run still waited after $WAIT_SECONDS s"
        case $kind in
            folder) expect_failure 'Is a directory' ;;
            dangling-link) expect_failure "${error_words[ENOENT]}" ;;
            *) expect_failure 'not a regular file' ;;
        esac
        expect_folder_holds "$LIST"
        echo "ok: $kind"
    done
}

test_unreadable_list_is_reported() {
    need_native "switches to another user"
    put_list 'b\r\na\r\n'
    # Copied while it can be read: only root reads a list of mode 000.
    cp "$LIST" "$work/original"
    chmod 000 "$LIST"
    give_to_user . "$LIST"
    keep_original_stat
    run_wrapped "$(as_user)"
    expect_failure "${error_words[EACCES]}"
    expect_list_stat_unchanged
    chmod 600 "$LIST"
    expect_list_is_original
}

test_more_names_than_a_list_holds_leave_it_untouched() {
    numbered_names $((MAX_MAP_ENTRIES + 1)) >"$LIST"
    keep_original
    run_mapsort
    expect_failure "holds $((MAX_MAP_ENTRIES + 1)) names, more than the $MAX_MAP_ENTRIES a list may have; remove some and run again; the list is unchanged"
    expect_list_untouched
    expect_folder_holds "$LIST"
}

test_utf16_text_is_refused_and_left_unchanged() {
    local text encoding
    # The list's bytes (a printf format), and the encoding the message names.
    while IFS='|' read -r text encoding; do
        put_list "$text"
        keep_original
        run_mapsort
        expect_failure "is $encoding text (\"Unicode\"); save it as plain text (ANSI or UTF-8) and run again; the list is unchanged"
        expect_list_untouched
        expect_folder_holds "$LIST"
        echo "ok: $text: $encoding"
    done <<'EOF'
\xff\xfeb\0\r\0\n\0a\0|UTF-16LE
\xfe\xff\0b\0\r\0\n\0a|UTF-16BE
EOF
}

# Sparse files: 3 GiB is past what a signed 32-bit size holds, 5 GiB past
# what an unsigned one does. The larger ones are compared by their
# inode, size and time stamps, and their first bytes: reading them whole
# would take long, and any write would change the time stamps.
test_a_list_over_the_size_limit_is_refused() {
    local size just_over=$((MAX_LIST_MIB + 1))M
    for size in "$just_over" 3G 5G; do
        rm -f "$LIST"
        put_list 'b a '
        truncate -s "$size" "$LIST" || skip "this file system holds no sparse file of $size"
        if [[ $size == "$just_over" ]]; then keep_original; else keep_original_stat; fi
        run_mapsort
        expect_failure "larger than $MAX_LIST_MIB MiB"
        if [[ $size == "$just_over" ]]; then
            expect_list_untouched
        else
            expect_list_stat_unchanged
            [[ $(head -c 4 "$LIST") == 'b a ' ]] || fail "the list's first bytes changed"
        fi
        expect_folder_holds "$LIST"
        echo "ok: $size"
    done
}

test_running_out_of_memory_is_reported() {
    need_own_address_space "limits the address space"
    [[ -z ${MAPSORT_SANITIZED:-} ]] || skip "sanitizers reserve more address space than any limit allows"
    # 60 MiB of names cannot be read within 40 MiB of address space.
    yes 'b a' | head -c 60M >"$LIST"
    keep_original
    run_limited 'ulimit -v 40000'
    expect_failure 'out of memory'
    expect_list_untouched
    expect_folder_holds "$LIST"
}

test_read_only_list_is_not_replaced() {
    local mode who expected
    local -a run
    # The folder is the runner's, so a rename would be allowed: it must not
    # become a way around the list's own permissions. A list nobody may
    # write is refused even to root; one only its owner may write, to
    # anyone else.
    while IFS='|' read -r mode who expected; do
        if [[ $who == user ]] && { ! is_root || [[ -n ${MAPSORT_WINE:-} ]]; }; then
            echo "skipped: $mode as another user: needs root, and owners Windows reports"
            continue
        fi
        put_list 'b\r\na\r\n'
        chmod "$mode" "$LIST"
        run=(run_mapsort)
        if [[ $who == user ]]; then
            give_to_user .
            run=(run_wrapped "$(as_user)")
        fi
        if [[ -n ${MAPSORT_WINE:-} ]]; then
            "${runner[@]}" attrib +r "$LIST"
            expected='is read-only; clear its read-only attribute (attrib -r) to have it sorted; the list is unchanged'
        fi
        keep_original
        "${run[@]}"
        expect_failure "${expected/EACCES/${error_words[EACCES]}}"
        expect_list_untouched
        expect_folder_holds "$LIST"
        [[ -n ${MAPSORT_WINE:-} ]] && "${runner[@]}" attrib -r "$LIST"
        chmod 644 "$LIST"
    done <<'CASES'
444|self|is read-only: nobody may write it; make it writable (chmod u+w) to have it sorted; the list is unchanged
444|user|is read-only: nobody may write it; make it writable (chmod u+w) to have it sorted; the list is unchanged
644|user|cannot write it: EACCES; the list is unchanged
CASES
    # Already in order, it needs no write, and the run succeeds (in a
    # folder nobody else may rename in).
    if is_root; then chown root:root .; fi
    put_list 'a\r\nb\r\n'
    chmod 444 "$LIST"
    run_mapsort
    expect_success
    expect_list 'a\r\nb\r\n'
}

test_a_list_saved_by_another_program_meanwhile_is_left_as_saved() {
    need_strace
    local how
    for how in replaced rewritten; do
        put_list 'b\r\na\r\n'
        probe
        put_list 'b\r\na\r\n'
        # The run is held just before its first fsync, after the list was
        # read, while another program saves a newer list.
        start_held "$(call_before fsync)"
        if [[ $how == replaced ]]; then
            printf 'newer\r\n' >"$work/newer" && mv "$work/newer" "$LIST"
        else
            printf 'newer list\r\n' >"$LIST"
        fi
        resume_held
        expect_failure 'changed by another program'
        if [[ $how == replaced ]]; then expect_list 'newer\r\n'; else expect_list 'newer list\r\n'; fi
        expect_folder_holds "$LIST"
        echo "ok: $how"
    done
}

test_errors_while_saving_leave_the_list_intact() {
    need_strace
    put_list 'Zenith\r\nharbor\r\narena\r\n'
    probe
    put_list 'Zenith\r\nharbor\r\narena\r\n'
    keep_original
    local open_number
    open_number=$(occurrence openat 'mapsort-tmp.*O_CREAT')
    [[ -n $open_number ]] || fail "could not find the temporary file's creation"
    local row call injection reason
    for row in \
        "pwrite64|pwrite64:error=ENOSPC:when=1|cannot write the sorted list: ${error_words[ENOSPC]}" \
        "pwrite64|pwrite64:error=EIO:when=1|cannot write the sorted list: ${error_words[EIO]}" \
        "fsync|fsync:error=EIO:when=1|cannot write the sorted list: ${error_words[EIO]}" \
        "fchmod|fchmod:error=EIO:when=1|cannot give the sorted list what the list carries: ${error_words[EIO]}" \
        "openat|openat:error=ENOSPC:when=$open_number|cannot create the sorted list: ${error_words[ENOSPC]}" \
        "renameat2|renameat2:error=ENOSPC:when=1|cannot name the sorted list: ${error_words[ENOSPC]}" \
        "flock|flock:error=EIO:when=1|cannot lock it: ${error_words[EIO]}" \
        "renameat2|renameat2:error=EIO:when=2|cannot put the sorted list in place: ${error_words[EIO]}"; do
        IFS='|' read -r call injection reason <<<"$row"
        run_wrapped "$(traced "trace=$call" "inject=$injection")"
        expect_failure "$reason; the list is unchanged"
        expect_list_untouched
        expect_folder_holds "$LIST"
        echo "ok: $injection"
    done
}

test_a_full_disk_leaves_the_list_intact() {
    need_root
    # A real full disk: a small memory file system with no room for the
    # sorted list beside the old one.
    mkdir "$work/disk"
    mount -t tmpfs -o size=64k tmpfs "$work/disk" || skip "cannot mount a file system here"
    cd "$work/disk" || fail "cannot enter the small disk"
    numbered_names 2000 | tac >"$LIST"
    head -c 1M /dev/zero >filler 2>/dev/null
    keep_original
    run_mapsort
    expect_failure "cannot write the sorted list: ${error_words[ENOSPC]}; the list is unchanged"
    expect_list_untouched
    expect_folder_holds "$LIST" filler
}

# A list that a run may only read, where the file system says so. Under
# systemd (INVOCATION_ID set) a list reached through a link into another
# folder is behind the unit's sandbox, whose words say what lets the unit
# write there; elsewhere, and for a list in the run's own folder, which the
# unit lets it write, the system's words stand alone.
test_a_read_only_list_names_the_sandbox_only_under_systemd() {
    need_native "mounts a read-only file system"
    need_root
    mkdir "$work/disk"
    mount -t tmpfs -o size=64k tmpfs "$work/disk" || skip "cannot mount a file system here"
    printf 'b\r\na\r\n' >"$work/disk/$LIST"
    mount -o remount,ro "$work/disk" || skip "cannot make a file system read-only here"
    local plain="cannot write it: ${error_words[EROFS]}; the list is unchanged"
    local sandbox="cannot write it: ${error_words[EROFS]}; this service may write only the folders its unit names: add ReadWritePaths=$work/disk/ to a drop-in of the unit; the list is unchanged"
    local row folder link environment words
    # Each row: where the run starts, what the list's name there leads to,
    # the environment, the words. ReadWritePaths= takes only a whole path,
    # which a relative link's folder is given.
    for row in "$work/srv|$work/disk/$LIST|-u INVOCATION_ID|$plain" \
        "$work/srv|$work/disk/$LIST|INVOCATION_ID=5f1d0c|$sandbox" \
        "$work/srv|./../srv/../disk/$LIST|INVOCATION_ID=5f1d0c|$sandbox" \
        "$work/disk||INVOCATION_ID=5f1d0c|$plain"; do
        IFS='|' read -r folder link environment words <<<"$row"
        cd "$folder" || fail "cannot enter $folder"
        [[ -z $link ]] || ln -sfn "$link" "$LIST"
        run_wrapped "env $environment"
        expect_failure "$words"
        grep -qF "allowedmaps.txt: $words" "$work/stderr" || fail "not the whole message: $words"
        expect_file_bytes "$work/disk/$LIST" 'b\r\na\r\n'
        echo "ok: in $folder${link:+, a link to $link}, env $environment"
    done
}

# The folder is synced after the rename: the second fsync of a run.
test_a_folder_that_cannot_be_synced() {
    need_strace
    put_list 'b\r\na\r\n'
    # Some file systems cannot sync a folder at all: that is no failure.
    run_wrapped "$(traced trace=fsync inject=fsync:error=EINVAL:when=2)"
    expect_success
    expect_list 'a\r\nb\r\n'
    # A real error is reported, and says the sorted list is already in place.
    put_list 'b\r\na\r\n'
    run_wrapped "$(traced trace=fsync inject=fsync:error=EIO:when=2)"
    expect_failure "the sorted list is in place, but its folder could not be synced: ${error_words[EIO]}"
    expect_list 'a\r\nb\r\n'
    expect_folder_holds "$LIST"
}

test_file_size_limit_is_reported_not_fatal() {
    need_native "limits the file size"
    numbered_names 300 | tac >"$LIST"
    keep_original
    # 1 KiB is less than the sorted list needs; a default SIGXFSZ would kill.
    run_limited 'ulimit -f 2'
    expect_failure "cannot write the sorted list: ${error_words[EFBIG]}"
    expect_list_untouched
    expect_folder_holds "$LIST"
}

test_a_run_killed_while_saving_leaves_the_old_list() {
    need_strace
    numbered_names 500 | tac >"$LIST"
    keep_original
    local call
    for call in pwrite64 fsync; do
        kill_run_at "$call" 1
        expect_list_untouched
        # The sorted list cut short under the run's own name, which no
        # other user can have made: the next run removes it.
        expect_folder_holds "$LIST" .allowedmaps.txt.mapsort-tmp
        run_mapsort
        expect_success
        numbered_names 500 | LC_ALL=C sort >"$work/sorted"
        cmp -s "$work/sorted" "$LIST" || fail "killed at $call #1, then the next run: the list is not sorted"
        expect_folder_holds "$LIST"
        numbered_names 500 | tac >"$LIST"
        keep_original
        echo "ok: killed at $call #1"
    done
}
