# What a run does about what an earlier run, cut short by a kill or a power
# cut, left: the journal that an in-place rewrite keeps at the end of the
# list file itself, and the sorted list beside the list.

SMALL_OLD='Zenith\r\nharbor\r\narena\r\nbay\r\n'
SMALL_SORTED='arena\r\nbay\r\nharbor\r\nZenith\r\n'
INTERRUPTED='an earlier run was interrupted while rewriting it'
NOTICE_PUT_BACK="$INTERRUPTED; the list from before it was put back"
NOTICE_ADDED="$NOTICE_PUT_BACK, with the 8 bytes added to it since"
CHANGED_SINCE="$INTERRUPTED, and it was changed since in a way no crash leaves it"
UNEXPLAINED="what an interrupted rewrite left, but not as any crash leaves it, so it is not put right"
NAMES_AFTER_END="hold names that sorting would drop"

# The old list, $work/old, long enough that its front spans many sectors,
# so that a power cut can leave it some sectors old, some new. Its names
# stand one space apart, or end in LF alone, so that the sorted list,
# $work/sorted, with CR LF after each name, is longer by more than two
# sectors. $work/with-added is the list sorted with the name a person
# adds after a crash. Where the rewrite puts its journal, and the sector a
# power cut may tear, are in journal[...].
make_lists() {
    local i
    {
        printf 'Zenith\nharbor\narena\nbay\n'
        for ((i = 1199; i >= 0; i--)); do printf 'm%d ' "$i"; done
    } >"$work/old"
    {
        printf 'arena\r\nbay\r\nharbor\r\n'
        for i in $(seq 0 1199 | LC_ALL=C sort); do printf 'm%s\r\n' "$i"; done
        printf 'Zenith\r\n'
    } >"$work/sorted"
    {
        head -c -8 "$work/sorted"
        printf 'newmap\r\nZenith\r\n'
    } >"$work/with-added"
    read_journal_layout "$work/old" "$work/sorted"
    old_size=${journal[old_size]}
    new_size=${journal[new_size]}
    last_sector=$((new_size / journal[sector]))
}

# The old list, with a second hard link so that it is rewritten in place.
put_linked_old_list() {
    rm -f "$LIST" backup.txt
    cp "$work/old" "$LIST"
    ln "$LIST" backup.txt
    chmod "$1" "$LIST"
}

expect_list_file() {
    cmp -s "$1" "$LIST" || { echo "found:" >&2; show_bytes "$LIST" >&2; fail "$2: the list is not $1"; }
}

# The list sorted, as one file with its second link, its mode as it was,
# and nothing left beside it.
expect_sorted_in_place() {
    local sorted=$1 mode=$2 what=$3
    expect_list_file "$sorted" "$what"
    expect_folder_holds "$LIST" backup.txt
    expect_same_file "$LIST" backup.txt "$what"
    [[ $(stat -c %a "$LIST") == "$mode" ]] || fail "$what: the mode changed"
}

# The calls of an in-place rewrite, in order, from a run on the old list
# with a second link: the kills below are placed by this order. The first
# write is the barrier, a Ctrl-Z over the old list's last byte (a space);
# the second the copy of the old list, the third the header in its sector.
expect_rewrite_calls() {
    put_linked_old_list 640
    probe
    local calls
    calls=$(probed_calls | awk '$1 ~ /^(pwrite64|fsync|ftruncate)$/ { printf "%s ", $1 }')
    [[ $calls == "pwrite64 fsync pwrite64 fsync pwrite64 fsync pwrite64 fsync ftruncate fsync " ]] ||
        fail "the rewrite in place makes these calls: $calls"
    [[ ${journal[barrier_at]} == $((old_size - 1)) ]] || fail "the barrier is not the old list's last byte"
    [[ $(call_at pwrite64 ", 1, $((old_size - 1))[)] += 1$") == "pwrite64 1" ]] ||
        fail "the rewrite does not start with its barrier"
    [[ $(call_at pwrite64 ", $old_size, ${journal[body_start]}[)] += $old_size$") == "pwrite64 2" ]] ||
        fail "the second write is not the copy of the old list"
    [[ $(call_at pwrite64 ", ${journal[sector]}, ${journal[journal_start]}[)] += ${journal[sector]}$") == "pwrite64 3" ]] ||
        fail "the third write is not the header"
}

# The list as a run killed just before the new bytes went over the old
# leaves it, with its whole journal, just as steps 0 to 2 write it:
# $work/journaled. A sector of it, or its first bytes, put back over a list
# killed later is what a power cut can leave of the unsynced write of the
# new bytes.
keep_journaled() {
    put_linked_old_list 640
    kill_run_at pwrite64 4
    journal_file "$work/old" "$work/sorted" 2 "$work/journaled"
    cmp -s "$work/journaled" "$LIST" || fail "killed before step 3, the list is not what steps 0 to 2 write"
}

old_sector() {
    dd if="$work/journaled" of="$LIST" bs="${journal[sector]}" skip="$1" seek="$1" count=1 conv=notrunc status=none
}

old_bytes() {
    dd if="$work/journaled" of="$LIST" bs=1 count="$1" conv=notrunc status=none
}

every_old_sector() {
    local sector
    for ((sector = 0; sector <= last_sector; sector++)); do old_sector "$sector"; done
}

# What ext4 and XFS may leave of a cut to the new size that a power cut
# stops: the old size, with zeros from the new end to the end of its
# block.
cut_zeroed() {
    dd if=/dev/zero of="$LIST" bs=1 seek="$new_size" count=$((4096 - new_size % 4096)) conv=notrunc status=none
}

# What a power cut may leave of the header's write: its first $1 bytes,
# zeros after them.
header_torn_after() {
    dd if=/dev/zero of="$LIST" bs=1 seek=$((journal[journal_start] + $1)) count=$((journal[sector] - $1)) \
        conv=notrunc status=none
}

# A name added the way a person adds one, under the list's lock.
append_name() {
    # shellcheck disable=SC2016 # the inner shell expands $1
    flock "$LIST" sh -c 'printf "newmap\r\n" >>"$1"' sh "$LIST"
}

test_the_run_after_a_killed_rewrite_in_place_puts_the_list_right_from_its_journal() {
    need_strace
    make_lists
    expect_rewrite_calls
    keep_journaled
    local point call n mangle notice final
    # The rewrite: pwrite64 #1 the barrier, fsync #1; pwrite64 #2 the copy
    # of the old list, fsync #2; pwrite64 #3 the header, fsync #3; pwrite64
    # #4 the new list at the start, fsync #4; ftruncate, fsync #5. Where
    # the run is killed, what a power cut or a person could then make of
    # the list, what the next run says (nothing, or the end of its notice)
    # and the list it leaves: sorted, or with the name added. Killed before
    # the header, the copy of the old list, whole or cut short, shows the
    # bytes after the barrier to be the run's own, and a name appended
    # after a whole copy is kept; appended after the barrier alone, it is
    # refused (the file as it was), and the message's command keeps it.
    while IFS=@ read -r point mangle notice final; do
        put_linked_old_list 640
        read -r call n <<<"$point"
        kill_run_at "$call" "$n"
        eval "$mangle"
        if [[ $final == refused ]]; then
            cp "$LIST" "$work/found"
            run_mapsort
            expect_failure "$notice"
            expect_list_file "$work/found" "killed at $point, then $mangle, refused"
            eval "$(sed -n 's/.*(\(printf .* conv=notrunc\)).*/\1/p' "$work/stderr")" 2>/dev/null
            run_mapsort
            expect_success
            grep -q "^newmap"$'\r'"\$" "$LIST" || fail "killed at $point, then $mangle: the advice lost newmap"
            echo "ok: killed at $point, then $mangle: refused, and the advice keeps newmap"
            continue
        else
            run_mapsort
            if [[ -z $notice ]]; then expect_success; else expect_notice "$notice"; fi
        fi
        expect_sorted_in_place "$work/$final" 640 "killed at $point, then $mangle"
        echo "ok: killed at $point, then $mangle"
    done <<ROWS
pwrite64 1@:@@sorted
pwrite64 1@append_name@@with-added
fsync 1@:@@sorted
fsync 1@append_name@$NAMES_AFTER_END@refused
fsync 2@:@$NOTICE_PUT_BACK@sorted
fsync 2@truncate -s -1 "\$LIST"@$NOTICE_PUT_BACK@sorted
fsync 2@append_name@$NOTICE_ADDED@with-added
pwrite64 3@:@$NOTICE_PUT_BACK@sorted
fsync 3@:@$NOTICE_PUT_BACK@sorted
fsync 3@append_name@$NOTICE_ADDED@with-added
fsync 3@header_torn_after 100; append_name@$NOTICE_ADDED@with-added
fsync 3@header_torn_after 21; append_name@$NOTICE_ADDED@with-added
fsync 3@header_torn_after 2; append_name@$NOTICE_ADDED@with-added
pwrite64 4@:@$NOTICE_PUT_BACK@sorted
fsync 4@:@$NOTICE_PUT_BACK@sorted
fsync 4@append_name@$NOTICE_ADDED@with-added
fsync 4@old_sector 0@$NOTICE_PUT_BACK@sorted
fsync 4@old_sector 7@$NOTICE_PUT_BACK@sorted
fsync 4@old_sector \$last_sector@$NOTICE_PUT_BACK@sorted
fsync 4@every_old_sector@$NOTICE_PUT_BACK@sorted
fsync 4@old_bytes 10@$NOTICE_PUT_BACK@sorted
fsync 4@old_bytes 10; append_name@$NOTICE_ADDED@with-added
ftruncate 1@cut_zeroed@$NOTICE_PUT_BACK@sorted
ftruncate 1@cut_zeroed; append_name@$NOTICE_ADDED@with-added
fsync 5@:@@sorted
fsync 5@append_name@@with-added
ROWS
}

# Killed again and again at the same point, with a name added after each
# kill: each run first puts the list back from the journal (a write and a
# cut, each synced), and the file never holds more than one journal,
# however many kills.
test_repeated_kills_keep_every_name_and_one_journal() {
    need_strace
    make_lists
    local first kill size most sync
    # The kill: before the header's sync, or the sorted list's; a run that
    # puts the list back first syncs twice more before it.
    for first in 3 4; do
        put_linked_old_list 640
        most=0
        for ((kill = 1; kill <= 14; kill++)); do
            sync=$((kill == 1 ? first : first + 2))
            kill_run_at fsync "$sync"
            size=$(stat -c %s "$LIST")
            ((size > most)) && most=$size
            # shellcheck disable=SC2016 # the inner shell expands $1 and $2
            flock "$LIST" sh -c 'printf "new%s\r\n" "$2" >>"$1"' sh "$LIST" "$kill"
        done
        ((most < 2 * journal[journal_start])) || fail "killed at fsync $first, the file grew to $most bytes"
        run_mapsort
        if [[ $status -ne 0 ]] || ! grep -q "^mapsort: $LIST: $NOTICE_PUT_BACK, with the [0-9]* bytes added to it since"$'\r'"\?$" "$work/stderr"; then
            fail "killed at fsync $first 14 times: exit $status: $(cat "$work/stderr")"
        fi
        for ((kill = 1; kill <= 14; kill++)); do
            grep -q "^new$kill"$'\r'"\$" "$LIST" || fail "killed at fsync $first 14 times: new$kill is gone"
        done
        [[ $(grep -c . "$LIST") == $((1204 + 14)) ]] || fail "killed at fsync $first 14 times: not every name once"
        expect_same_file "$LIST" backup.txt "killed 14 times"
        echo "ok: killed at fsync $first 14 times, a name added after each, the file at most $most bytes"
    done
}

# A save over the list's text that keeps the journal after it, which no
# crash leaves: the list is left as it is, and the run says how to keep
# either list. Cutting the file as the message says keeps the save.
test_a_front_saved_over_since_is_left_for_the_person_to_choose() {
    need_strace
    make_lists
    put_linked_old_list 640
    kill_run_at fsync 4
    printf 'newer\r\nlist\r\n\032' | dd of="$LIST" conv=notrunc status=none
    cp "$LIST" "$work/saved"
    run_mapsort
    expect_failure "$CHANGED_SINCE: keep it as it reads now by cutting it to its first 13 bytes [(]truncate -s 13 allowedmaps.txt[)], or take the list from before that run from the $old_size bytes at offset [0-9]*, and what was added to it since from offset [0-9]* to the end; the list is unchanged$"
    cmp -s "$work/saved" "$LIST" || fail "the list changed"
    local at
    at=$(sed -n 's/.* bytes at offset \([0-9]*\),.*/\1/p' "$work/stderr")
    tail -c +$((at + 1)) "$LIST" | head -c "$old_size" | cmp -s - "$work/old" || fail "the old list is not where the message says"
    truncate -s 13 "$LIST"
    run_mapsort
    expect_success
    printf 'list\r\nnewer\r\n' >"$work/saved-sorted"
    expect_sorted_in_place "$work/saved-sorted" 640 "cut as the message says"
}

# A journal cut or zeroed since, before the list's text was touched: a cut
# that leaves nothing of the header but zeros after the barrier leaves a
# list that reads as the old one, and it is sorted; zeros over the end of
# the header are what a torn write of it leaves, and the list is put back;
# anything else of the run's own left that does not fit exactly is
# refused, the list unchanged, and doing as the message says gets it
# sorted.
test_a_journal_cut_short_leaves_the_old_list_or_is_refused_with_advice() {
    need_strace
    make_lists
    keep_journaled
    local cut outcome size
    # shellcheck disable=SC2034 # the cuts below use it
    size=$(stat -c %s "$work/journaled")
    while IFS=@ read -r cut outcome; do
        cat "$work/journaled" >"$LIST"
        eval "$cut"
        cp "$LIST" "$work/cut"
        run_mapsort
        if [[ $outcome == refused ]]; then
            expect_failure "$UNEXPLAINED: keep it as it reads now by cutting it to its first $((old_size - 1)) bytes [(]truncate -s $((old_size - 1)) allowedmaps.txt[)]; the list is unchanged$"
            cmp -s "$work/cut" "$LIST" || fail "$cut: the list changed"
            truncate -s $((old_size - 1)) "$LIST"
            run_mapsort
            expect_success
        elif [[ $outcome == put-back ]]; then
            expect_notice "$NOTICE_PUT_BACK"
        else
            expect_success
        fi
        expect_sorted_in_place "$work/sorted" 640 "$cut"
        echo "ok: $cut: $outcome"
    done <<ROWS
truncate -s \$((old_size + 1)) "\$LIST"@sorted
truncate -s \${journal[journal_start]} "\$LIST"@sorted
truncate -s \$((journal[journal_start] + 500)) "\$LIST"@refused
truncate -s -1 "\$LIST"@refused
dd if=/dev/zero of="\$LIST" bs=1 count=64 seek=\$((journal[journal_start] + 100)) conv=notrunc status=none@put-back
dd if=/dev/zero of="\$LIST" bs=1 count=16 seek=\$((size - 30)) conv=notrunc status=none@refused
dd if=/dev/zero of="\$LIST" bs=1 count=16 seek=\$((journal[journal_start] + 40)) conv=notrunc status=none@refused
ROWS
}

test_when_the_original_cannot_be_put_back_the_journal_stays_for_the_next_run() {
    need_strace
    need_root
    make_lists
    keep_journaled
    put_linked_old_list 644
    chown nobody:nogroup "$LIST" .
    kill_run_at fsync 4 -u nobody
    old_sector 1
    cp "$LIST" "$work/mixed"
    chmod 444 "$LIST"
    run_wrapped "$(as_user)"
    # A list nobody may write is not written, not even to put it right.
    expect_failure "is read-only: nobody may write it; make it writable (chmod u+w) to have it sorted; the list is unchanged$"
    cmp -s "$work/mixed" "$LIST" || fail "the list changed"
    chmod 644 "$LIST"
    run_wrapped "$(as_user)"
    expect_notice "$NOTICE_PUT_BACK"
    expect_sorted_in_place "$work/sorted" 644 "put back after chmod"
}

test_a_sorted_list_left_beside_the_list_is_removed_only_when_the_runs_own_and_holding_nothing_more() {
    local name contents owner outcome
    # The file's owner: the runner, the list's owner (the list then
    # nobody's), another user, or the runner with a second link to the file.
    # Only a regular file of one link, of the runner or the list's owner,
    # is the run's own; any other is ignored: kept as it is, and the list
    # sorted all the same.
    while IFS='|' read -r name contents owner outcome; do
        if [[ $owner == list || $owner == other ]] && { ! is_root || [[ -n ${MAPSORT_WINE:-} ]]; }; then
            echo "skipped: $name of $owner: needs root to create files of another owner, and owners Windows reports"
            continue
        fi
        rm -f "$LIST" "$work/link"
        put_list "$SMALL_OLD"
        put_bytes "$name" "$contents"
        case $owner in
            list) chown nobody:nogroup "$LIST" "$name" ;;
            other) chown nobody:nogroup "$name" ;;
            linked) ln "$name" "$work/link" ;;
        esac
        run_mapsort
        case $outcome in
            removed)
                expect_success
                expect_list "$SMALL_SORTED"
                expect_folder_holds "$LIST"
                ;;
            kept)
                expect_failure "an earlier run left .*$name, which holds other names than the list; keep what you need of it, remove it and run again; the list is unchanged"
                expect_list "$SMALL_OLD"
                expect_file_bytes "$name" "$contents"
                expect_folder_holds "$LIST" "$name"
                ;;
            ignored)
                expect_success
                expect_list "$SMALL_SORTED"
                expect_file_bytes "$name" "$contents"
                expect_folder_holds "$LIST" "$name"
                ;;
        esac
        rm -f "$name"
        echo "ok: $name of $owner holding '$contents': $outcome"
    done <<EOF
.allowedmaps.txt.mapsort-new|$SMALL_SORTED|runner|removed
.allowedmaps.txt.mapsort-new|$SMALL_OLD|runner|removed
.allowedmaps.txt.mapsort-new|Zenith\\r\\nharbor\\r\\n|runner|removed
.allowedmaps.txt.mapsort-new|Zenith\\r\\nextra\\r\\n|runner|kept
.allowedmaps.txt.mapsort-new|$SMALL_SORTED|list|removed
.allowedmaps.txt.mapsort-new|other\\r\\n|list|kept
.allowedmaps.txt.mapsort-new|other\\r\\n|other|ignored
.allowedmaps.txt.mapsort-new|$SMALL_SORTED|other|ignored
.allowedmaps.txt.mapsort-new|other\\r\\n|linked|ignored
.allowedmaps.txt.mapsort-tmp|arena\\r\\nb|runner|removed
.allowedmaps.txt.mapsort-tmp|other\\r\\n|runner|removed
.allowedmaps.txt.mapsort-tmp|other\\r\\n|list|removed
.allowedmaps.txt.mapsort-tmp|other\\r\\n|other|ignored
.allowedmaps.txt.mapsort-tmp|other\\r\\n|linked|ignored
EOF
}

# Where the system cannot move a file to an unused name in one step (no
# RENAME_NOREPLACE: NFS, older kernels, macOS), the move links the new name,
# then removes the old one. A run killed between the two leaves one file
# under two of the run's own names, or the list under its own name and the
# name it was moved aside to: the next run removes the name the move would
# have removed, and nothing is left.
test_a_move_cut_between_its_link_and_its_unlink_is_finished_by_the_next_run() {
    need_strace
    put_list "$SMALL_OLD"
    # The sorted list moved with link and unlink, killed at the unlink.
    run_wrapped "$(traced 'trace=openat,linkat,unlinkat,renameat2' 'inject=renameat2:error=EINVAL' \
        'inject=unlinkat:signal=KILL:when=1')"
    [[ $status -eq 137 ]] || { cat "$work/stderr" >&2; fail "the run was not killed at its unlink ($status)"; }
    expect_folder_holds "$LIST" .allowedmaps.txt.mapsort-new .allowedmaps.txt.mapsort-tmp
    expect_same_file .allowedmaps.txt.mapsort-new .allowedmaps.txt.mapsort-tmp
    run_mapsort
    expect_success
    expect_list "$SMALL_SORTED"
    expect_folder_holds "$LIST"
    # The list itself under the name it was moved aside to as well.
    put_list "$SMALL_OLD"
    ln "$LIST" .allowedmaps.txt.mapsort-aside
    local inode
    inode=$(inode_of "$LIST")
    run_mapsort
    expect_success
    expect_list "$SMALL_SORTED"
    expect_folder_holds "$LIST"
    expect_inode "$LIST" replaced "$inode"
}
