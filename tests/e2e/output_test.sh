# What a completed run writes: exact bytes, silence, exit status 0.

# Each row: a name, the list's bytes, the bytes it must hold after a run
# (printf formats).
output_rows=(
    "crlf lines|Zenith\r\narena\r\n|arena\r\nZenith\r\n"
    "no final line end|harbor\r\narena|arena\r\nharbor\r\n"
    "lf lines|harbor\narena\n|arena\r\nharbor\r\n"
    "several on a line|a b\tc|a\r\nb\r\nc\r\n"
    "separators only|  \t\r\n\v\f\r\n|"
    "70-byte run is cut at 64|$(printf 'z%.0s' {1..64})aaaaaa|aaaaaa\r\n$(printf 'z%.0s' {1..64})\r\n"
    "ctrl-z ends the text|x\x1a|x\r\n"
    "ctrl-z first|\x1a \r\n\0\x1a|"
    "leading nul|\0abc|\r\n"
    "high and control bytes|del\x7f caf\xe9 \x01|\x01\r\ncaf\xe9\r\ndel\x7f\r\n"
    "case ties|b B a|a\r\nB\r\nb\r\n"
    "duplicates stay|x\r\nx\r\n|x\r\nx\r\n"
    "known arrangement|harbor2 CANYON arena harbor Zenith _test 9lives [old]|9lives\r\n[old]\r\n_test\r\narena\r\nCANYON\r\nharbor\r\nharbor2\r\nZenith\r\n"
    "digits as bytes|map10\nmap9\nMap1\n|Map1\r\nmap10\r\nmap9\r\n"
    "a UTF-8 mark stays at the start|\xef\xbb\xbfzeta alpha|\xef\xbb\xbfalpha\r\nzeta\r\n"
    "a UTF-8 mark alone stays|\xef\xbb\xbf|\xef\xbb\xbf"
    "a UTF-8 mark after a space is a name's bytes| \xef\xbb\xbfzeta alpha|alpha\r\n\xef\xbb\xbfzeta\r\n"
)

test_writes_the_exact_sorted_bytes() {
    local row name input expected
    for row in "${output_rows[@]}"; do
        IFS='|' read -r name input expected <<<"$row"
        put_list "$input"
        run_mapsort
        expect_success
        expect_list "$expected"
        expect_folder_holds "$LIST"
        echo "ok: $name"
    done
}

test_empty_list_stays_a_zero_byte_file() {
    : >"$LIST"
    keep_original
    run_mapsort
    expect_success
    expect_list_untouched
}

test_arguments_change_nothing() {
    put_list 'Zenith\r\narena\r\n'
    run_mapsort --help -o out.txt other.txt
    expect_success
    expect_list 'arena\r\nZenith\r\n'
    expect_folder_holds "$LIST"
}

# The second time stamp lies past 2038, beyond what 32 bits hold. A list
# saved with a UTF-8 mark in front of its sorted names is as sorted.
test_a_sorted_list_is_not_touched() {
    local stamp sorted
    for stamp in '2001-02-03 04:05:06' '2040-02-03 04:05:06'; do
        for sorted in 'arena\r\nharbor\r\nZenith\r\n' '\xef\xbb\xbfarena\r\nharbor\r\nZenith\r\n'; do
            put_list "$sorted"
            touch -d "$stamp" "$LIST"
            keep_original
            run_mapsort
            expect_success
            expect_list_untouched
            echo "ok: $stamp, $sorted"
        done
    done
}

test_a_list_stamped_after_2038_is_sorted() {
    put_list 'Zenith\r\narena\r\n'
    touch -d '2040-02-03 04:05:06' "$LIST"
    local before after stamp
    before=$(date +%s)
    run_mapsort
    after=$(date +%s)
    expect_success
    expect_list 'arena\r\nZenith\r\n'
    # Like any list replaced: stamped with the time of the run.
    stamp=$(stat -c %Y "$LIST")
    ((before <= stamp && stamp <= after)) || fail "the sorted list is stamped $stamp, not within the run ($before to $after)"
}

test_names_equal_but_for_case_swap_places_on_each_run() {
    put_list 'a\r\nA\r\nb\r\n'
    run_mapsort
    expect_success
    expect_list 'A\r\na\r\nb\r\n'
    run_mapsort
    expect_success
    expect_list 'a\r\nA\r\nb\r\n'
}

test_a_full_table_of_names() {
    # Distinct letters and digits only: there GNU sort -f agrees with the
    # list's order, and serves as an independent check.
    local i
    for ((i = MAX_MAP_ENTRIES - 1; i >= 0; i--)); do printf 'Map%04X\r\n' "$i"; done >"$LIST"
    printf '\r\n \t\x1a\0\0 \r\n\x1a\t' >>"$LIST"
    for ((i = 0; i < MAX_MAP_ENTRIES; i++)); do printf 'Map%04X\n' "$i"; done | LC_ALL=C sort -f | sed 's/$/\r/' >"$work/expected"
    run_mapsort
    expect_success
    cmp "$work/expected" "$LIST" || fail "a full list is not sorted as expected"
}
