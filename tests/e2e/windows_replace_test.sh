# The Windows build under Wine: another program (a virus scanner, an
# indexer) may hold the list for a moment without letting it be moved. The
# run waits that out, or gives up and leaves the list as it was. And the
# replacement keeps the list's Windows attributes.

need_wine() {
    [[ -n ${MAPSORT_WINE:-} ]] || skip "runs the Windows build under Wine"
    [[ -n ${MAPSORT_HOLD_FILE:-} ]] || skip "MAPSORT_HOLD_FILE names no holding program"
}

# Starts the holding program on the list, in the background, and returns
# once it holds it. It counts its milliseconds from the moment the run's
# temporary file shows up beside the list, so the hold always meets the
# run's first try to put the sorted list in place.
start_holder() {
    "${runner[@]}" "$MAPSORT_HOLD_FILE" "$LIST" ../held "$1" ".$LIST.*" &
    holder=$!
    wait_for "the holding program to hold the list" "$holder" test -e "$work/held" ||
        fail "the holding program ended before it held the list"
}

# 0: the list kept its name all through the hold, so the run could not have
# replaced it before the hold ended.
expect_hold_kept_the_list() {
    local got
    wait "$holder"
    got=$?
    [[ $got -eq 0 ]] || fail "the holding program ended with status $got, expected 0"
}

# The attribute letters Windows shows for a file (A, H, S, R...).
attribute_letters() {
    local line
    line=$("${runner[@]}" attrib "$1")
    echo "${line%%[A-Z]:\\*}"
}

test_a_list_held_for_a_moment_is_replaced_once_let_go() {
    need_wine
    put_list 'b\r\na\r\n'
    start_holder 400
    run_mapsort
    expect_hold_kept_the_list
    expect_success
    expect_list 'a\r\nb\r\n'
    expect_folder_holds "$LIST"
}

test_a_list_held_longer_than_the_run_waits_is_left_as_it_was() {
    need_wine
    put_list 'b\r\na\r\n'
    keep_original
    start_holder 5000
    run_mapsort
    expect_hold_kept_the_list
    expect_failure "${error_words[EBUSY]}; the list is unchanged"
    expect_list_is_original
    expect_folder_holds "$LIST"
}

test_a_hidden_list_stays_hidden() {
    need_wine
    put_list 'b\r\na\r\n'
    "${runner[@]}" attrib +h "$LIST"
    [[ $(attribute_letters "$LIST") == *H* ]] || skip "this file system cannot keep Windows attributes"
    local inode
    inode=$(inode_of "$LIST")
    run_mapsort
    expect_success
    expect_list 'a\r\nb\r\n'
    expect_inode "$LIST" replaced "$inode"
    [[ $(attribute_letters "$LIST") == *H* ]] || fail "the sorted list is not hidden: $(attribute_letters "$LIST")"
    expect_folder_holds "$LIST"
}
