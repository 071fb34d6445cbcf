# What a run does about what an earlier run, cut short by a kill or a power
# cut, left: the record of an in-place rewrite, and the sorted list beside
# the list.

OLD='Zenith\r\nharbor\r\narena\r\nbay\r\n'
SORTED='arena\r\nbay\r\nharbor\r\nZenith\r\n'
RECORD=.allowedmaps.txt.mapsort-old

expect_notice() {
    [[ $status -eq 0 ]] || { cat "$work/stderr" >&2; fail "exit status $status, expected 0"; }
    [[ ! -s $work/stdout && $(wc -l <"$work/stderr") -eq 1 ]] || { cat "$work/stderr" >&2; fail "expected one line"; }
    grep -q "^mapsort: allowedmaps.txt: an earlier run was interrupted while rewriting it; $1" "$work/stderr" || {
        cat "$work/stderr" >&2
        fail "the notice does not say '$1'"
    }
}

# Kills the run at the Nth call of a kind: the record stays, the list as
# the kill left it. In place,
# the record is written and synced first (pwrite64 #1, fsync #1), then its
# folder synced (fsync #2), then the list written (pwrite64 #2) and synced
# (fsync #3).
kill_rewrite_at() {
    local call=$1 n=$2
    shift 2
    run_wrapped "$(traced "trace=$call" "inject=$call:signal=KILL:when=$n") $*"
    [[ $status -eq 137 ]] || { cat "$work/stderr" >&2; fail "the run was not killed at $call #$n (status $status)"; }
}

test_the_run_after_a_killed_rewrite_in_place_makes_the_list_whole() {
    need_strace
    local point mangle notice
    # Where the run is killed, what a power cut could have made of the list
    # then, and what the next run says.
    while IFS=@ read -r point mangle notice; do
        put_list "$OLD"
        ln -f "$LIST" backup.txt
        chmod 640 "$LIST"
        # Killed at the list's write, before it is made; or at its sync,
        # after it.
        if [[ $point == before ]]; then
            kill_rewrite_at pwrite64 2
            expect_list "$OLD"
        else
            kill_rewrite_at fsync 3
            expect_list "$SORTED"
        fi
        [[ -f $RECORD ]] || fail "the killed run left no record"
        eval "$mangle"
        run_mapsort
        expect_notice "$notice"
        expect_list "$SORTED"
        expect_folder_holds "$LIST" backup.txt
        [[ $(stat -c %i "$LIST") == $(stat -c %i backup.txt) ]] || fail "$point, $mangle: the hard link was broken"
        [[ $(stat -c %a "$LIST") == 640 ]] || fail "$point, $mangle: the mode changed"
        echo "ok: killed $point the rewrite, then $mangle"
    done <<'EOF'
before@:@the list was whole, and its copy .allowedmaps.txt.mapsort-old is removed
after@:@the list was whole, and its copy .allowedmaps.txt.mapsort-old is removed
after@printf 'Zenith\r\nha' | dd of="$LIST" conv=notrunc status=none@the original list was put back from .allowedmaps.txt.mapsort-old
after@truncate -s 9 "$LIST"@the original list was put back from .allowedmaps.txt.mapsort-old
after@truncate -s 0 "$LIST"@the original list was put back from .allowedmaps.txt.mapsort-old
after@truncate -s 4096 "$LIST"@the original list was put back from .allowedmaps.txt.mapsort-old
EOF
}

test_a_record_cut_short_is_removed_and_the_list_sorted() {
    local size
    put_list "$OLD"
    ln "$LIST" backup.txt
    # What a crash while the record was written leaves: any part of it.
    for size in 0 5 20 40; do
        put_bytes "$RECORD" "${OLD}"'\032mapsort recovery record\nlist: /srv/allowedmaps.txt\nmode: 644\n'
        truncate -s "$size" "$RECORD"
        put_list "$OLD"
        run_mapsort
        expect_success
        expect_list "$SORTED"
        expect_folder_holds "$LIST" backup.txt
    done
}

test_a_record_kept_elsewhere_is_found_by_the_next_run() {
    need_strace
    need_root
    # A folder the user may not write in: the record goes to TMPDIR.
    mkdir -m 1777 "$work/tmp"
    export TMPDIR=$work/tmp
    put_list "$OLD"
    chown nobody:nogroup "$LIST"
    chmod 555 .
    kill_rewrite_at fsync 3 -u nobody
    expect_list "$SORTED"
    local record
    record=$(find "$TMPDIR" -name 'mapsort-allowedmaps.txt.*')
    [[ -n $record ]] || fail "no record in $TMPDIR"
    printf 'Zenith\r\nha' | dd of="$LIST" conv=notrunc status=none
    run_wrapped "$(as_user)"
    expect_notice "the original list was put back from $record"
    expect_list "$SORTED"
    [[ -z $(ls -A "$TMPDIR") ]] || fail "left in $TMPDIR: $(ls -A "$TMPDIR")"
}

test_when_the_original_cannot_be_put_back_the_record_stays() {
    need_strace
    need_root
    put_list "$OLD"
    ln "$LIST" backup.txt
    chown nobody:nogroup "$LIST" .
    kill_rewrite_at fsync 3 -u nobody
    expect_list "$SORTED"
    printf 'Zenith\r\nha' | dd of="$LIST" conv=notrunc status=none
    cp "$LIST" "$work/mixed"
    chmod 444 "$LIST"
    run_wrapped "$(as_user)"
    expect_failure "putting the original list back failed: ${error_words[EACCES]}; the original list is kept as $RECORD; the next run puts it back"
    cmp -s "$work/mixed" "$LIST" || fail "the list changed"
    printf "$OLD" >"$work/original"
    holds_old_list "$RECORD" "$work/original" || fail "the record does not hold the old list"
    chmod 644 "$LIST"
    run_wrapped "$(as_user)"
    expect_notice "the original list was put back"
    expect_list "$SORTED"
    expect_folder_holds "$LIST" backup.txt
}

test_a_sorted_list_left_beside_the_list_is_removed_only_when_it_holds_nothing_more() {
    local name contents outcome
    while IFS='|' read -r name contents outcome; do
        put_list "$OLD"
        put_bytes "$name" "$contents"
        run_mapsort
        if [[ $outcome == removed ]]; then
            expect_success
            expect_list "$SORTED"
            expect_folder_holds "$LIST"
        else
            expect_failure "an earlier run left .*$name, which holds other names than the list; .* the list is unchanged"
            expect_list "$OLD"
            expect_file_bytes "$name" "$contents"
        fi
        rm -f "$name"
        echo "ok: $name holding '$contents': $outcome"
    done <<EOF
.allowedmaps.txt.mapsort-new|$SORTED|removed
.allowedmaps.txt.mapsort-new|$OLD|removed
.allowedmaps.txt.mapsort-new|Zenith\\r\\nharbor\\r\\n|kept
.allowedmaps.txt.mapsort-tmp|arena\\r\\nb|removed
.allowedmaps.txt.mapsort-tmp|other\\r\\n|removed
EOF
}
