# How the sorted list takes the old one's place: what it keeps, and when the
# file is rewritten in place instead of replaced.

test_replacement_keeps_owner_group_and_mode() {
    need_native "owners and modes"
    need_root
    # 2755 and 4750: a mode set before the owner would lose its set-id bit.
    local mode inode
    for mode in 640 2755 4750 600; do
        put_list 'b\r\na\r\n'
        chown nobody:nogroup "$LIST"
        chmod "$mode" "$LIST"
        inode=$(inode_of "$LIST")
        run_mapsort
        expect_success
        expect_list 'a\r\nb\r\n'
        [[ $(stat -c '%U:%G %a' "$LIST") == "nobody:nogroup $mode" ]] ||
            fail "owner or mode $mode changed: $(stat -c '%U:%G %a' "$LIST")"
        expect_inode "$LIST" replaced "$inode"
        expect_folder_holds "$LIST"
        echo "ok: $mode"
    done
}

test_a_symlinked_list_stays_a_link() {
    mkdir "$work/data"
    printf 'b\r\na\r\n' >"$work/data/maps.txt"
    ln -s ../data/maps.txt "$LIST"
    run_mapsort
    expect_success
    [[ -L $LIST && $(readlink "$LIST") == ../data/maps.txt ]] || fail "the link was replaced"
    expect_file_bytes "$work/data/maps.txt" 'a\r\nb\r\n'
    expect_folder_holds "$LIST"
    [[ $(ls -A "$work/data") == maps.txt ]] || fail "files left beside the link's target"
}

test_a_hard_linked_list_keeps_its_links() {
    put_list 'b\r\na\r\n'
    ln "$LIST" backup.txt
    local inode
    inode=$(inode_of "$LIST")
    run_mapsort
    expect_success
    expect_list 'a\r\nb\r\n'
    expect_inode "$LIST" same "$inode"
    expect_inode backup.txt same "$inode"
    expect_folder_holds "$LIST" backup.txt
}

test_a_list_in_a_locked_folder_is_rewritten_in_place() {
    need_native "switches to another user"
    put_list 'b\r\na\r\n'
    give_to_user "$LIST"
    chmod 555 .
    local inode
    inode=$(inode_of "$LIST")
    is_root || [[ ! -w . ]] || skip "the folder cannot be locked"
    run_wrapped "$(as_user)"
    expect_success
    expect_list 'a\r\nb\r\n'
    expect_inode "$LIST" same "$inode"
    expect_folder_holds "$LIST"
}

test_a_list_owned_by_another_user_keeps_its_owner() {
    need_native "owners and modes"
    need_root
    # nobody may write the list and owns the folder, but could not give a
    # new file root's ownership: the list is rewritten in place instead.
    put_list 'b\r\na\r\n'
    chown root:nogroup "$LIST"
    chmod 664 "$LIST"
    chown nobody:nogroup .
    run_wrapped "setpriv --reuid=nobody --regid=nogroup --clear-groups --"
    expect_success
    expect_list 'a\r\nb\r\n'
    [[ $(stat -c '%U:%G %a' "$LIST") == 'root:nogroup 664' ]] || fail "owner or mode changed: $(stat -c '%U:%G %a' "$LIST")"
    expect_folder_holds "$LIST"
}

test_a_file_size_limit_is_checked_before_a_rewrite_in_place() {
    need_native "limits the file size"
    # 240 names of four bytes: 960 bytes now, 1200 once each ends in CR LF,
    # more than the 1 KiB file-size limit allows.
    local i
    for ((i = 239; i >= 0; i--)); do printf 'x%02X ' "$i"; done >"$LIST"
    ln "$LIST" backup.txt
    keep_original
    run_limited 'ulimit -f 1'
    expect_failure "cannot rewrite it: ${error_words[EFBIG]}; the list is unchanged"
    expect_list_untouched
    expect_folder_holds "$LIST" backup.txt
}

# On the in-place path the first pwrite64 writes the Ctrl-Z that ends the
# list's text, the second the copy of the old list, the third the
# journal's header, the fourth the sorted list, the fifth the old list
# back.
test_a_failed_rewrite_in_place_puts_the_original_back() {
    need_strace
    put_list 'Zenith harbor arena'
    ln "$LIST" backup.txt
    keep_original
    # The fourth write is the sorted list's, over the old one, after the
    # journal is safe in the list.
    run_wrapped "$(traced trace=pwrite64 inject=pwrite64:error=EIO:when=4)"
    expect_failure "cannot rewrite it: ${error_words[EIO]}; the original list was put back"
    expect_list_is_original
    expect_folder_holds "$LIST" backup.txt
}

test_when_the_original_cannot_be_put_back_its_journal_stays() {
    need_strace
    put_list 'Zenith          harbor          arena          '
    ln "$LIST" backup.txt
    keep_original
    # The sorted list's write fails, and so does every write of the
    # original after that: the journal at the list's end keeps it.
    run_wrapped "$(traced trace=pwrite64 inject=pwrite64:error=EIO:when=4+)"
    expect_failure "putting the original list back failed too: ${error_words[EIO]}; a copy of the original list is kept at the end of the file; the next run puts it back"
    holds_old_list "$LIST" "$work/original" || fail "the list does not hold the original list"
    expect_folder_holds "$LIST" backup.txt
    run_mapsort
    grep -q "an earlier run was interrupted while rewriting it" "$work/stderr" || fail "the next run said nothing of the journal"
    expect_list 'arena\r\nharbor\r\nZenith\r\n'
}
