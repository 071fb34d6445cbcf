# Lists on systems or in places that lack what a run could use: they are
# sorted all the same, by a new file made without /proc or in place through
# the open file, and nothing is left behind in any folder.

need_namespace() {
    need_native "mounts"
    need_root
    unshare -m --propagation private true 2>/dev/null || skip "cannot make a mount namespace here"
}

# A wrapper that runs the rest in a mount namespace of its own after the
# shell commands given: what they mount is gone with the run.
in_namespace() {
    printf '%s\n' 'set -e' "$1" 'exec "$@"' >"$work/namespace.sh"
    echo "unshare -m --propagation private bash $work/namespace.sh"
}

# A trace file that the run may write as another user.
open_trace() {
    : >"$work/trace" || fail "cannot make $work/trace"
    chmod 666 "$work/trace"
}

test_a_list_is_replaced_without_proc() {
    need_namespace
    need_strace
    [[ -z ${MAPSORT_SANITIZED:-} ]] || skip "the sanitizer runtime reads its options from /proc"
    # The new file is made under the run's own name and moved, by root and
    # by a user without privileges alike: nothing of it needs /proc.
    local who inode user
    for who in root nobody; do
        rm -f "$LIST"
        put_list 'b\r\na\r\n'
        user=""
        if [[ $who == nobody ]]; then
            give_to_user . "$LIST"
            user=$(as_user)
        fi
        inode=$(inode_of "$LIST")
        open_trace
        run_wrapped "$(in_namespace 'umount -l /proc || mount -t tmpfs none /proc') $user $(traced trace=openat,renameat2)"
        expect_success
        expect_list 'a\r\nb\r\n'
        expect_inode "$LIST" replaced "$inode"
        [[ $(stat -c %U "$LIST") == "$who" ]] || fail "the list's owner changed"
        expect_folder_holds "$LIST"
        grep -q 'openat(AT_FDCWD, "/proc/self/fd/[0-9]*", .*= -1 ENOENT' "$work/trace" || fail "/proc was there"
        grep -q '"\.allowedmaps\.txt\.mapsort-tmp", O_RDWR|O_CREAT|O_EXCL' "$work/trace" ||
            fail "no named temporary file was made"
        grep -q 'renameat2(.*"\.allowedmaps\.txt\.mapsort-new", .*RENAME_EXCHANGE) = 0' "$work/trace" ||
            fail "the sorted list was not swapped in"
        echo "ok: $who"
    done
}

test_a_file_mounted_onto_the_list_is_rewritten_in_place() {
    need_namespace
    # The mounted file on the list's file system, and on another one.
    mkdir "$work/disk"
    mount -t tmpfs -o size=8m tmpfs "$work/disk" || skip "cannot mount a file system here"
    local source inode
    for source in "$work/elsewhere" "$work/disk"; do
        mkdir -p "$source"
        printf 'b\r\na\r\n' >"$source/maps.txt"
        inode=$(inode_of "$source/maps.txt")
        : >"$LIST"
        run_wrapped "$(in_namespace "mount --bind $source/maps.txt $work/srv/$LIST")"
        expect_success
        expect_file_bytes "$source/maps.txt" 'a\r\nb\r\n'
        expect_inode "$source/maps.txt" same "$inode"
        [[ ! -s $LIST ]] || fail "the file under the mount was written"
        expect_folder_holds "$LIST"
        [[ $(ls -A "$source") == maps.txt ]] || fail "left beside the mounted file: $(ls -A "$source")"
        expect_temporary_folder_empty
        echo "ok: from $source"
    done
}

test_a_folder_that_can_be_entered_but_not_listed() {
    need_native "switches to another user"
    need_root
    need_strace
    # Root's folder, nobody's list. 711: nobody cannot create files there, so
    # the list is rewritten in place, its journal at its own end.
    # 1733: a new file can replace it, and as the folder cannot be opened to
    # be synced, its whole file system is synced after the rename (sticky,
    # so that only nobody may replace nobody's list).
    local row mode how inode
    for row in "711|same" "1733|replaced"; do
        IFS='|' read -r mode how <<<"$row"
        chmod 755 .
        rm -f "$LIST"
        put_list 'b\r\na\r\n'
        chown nobody:nogroup "$LIST"
        inode=$(inode_of "$LIST")
        chmod "$mode" .
        open_trace
        run_wrapped "$(as_user) $(traced trace=renameat2,syncfs)"
        expect_success
        expect_list 'a\r\nb\r\n'
        [[ $(stat -c '%U:%G %a' "$LIST") == 'nobody:nogroup 644' ]] || fail "owner or mode changed"
        expect_inode "$LIST" "$how" "$inode"
        if [[ $how == replaced ]]; then
            awk '/renameat2\(.*= 0/ { renamed = 1 } renamed && /syncfs\(.*= 0/ { synced = 1 }
                 END { exit !synced }' "$work/trace" || fail "nothing was synced after the rename"
        fi
        expect_folder_holds "$LIST"
        expect_temporary_folder_empty
        echo "ok: $mode"
    done
}

test_a_link_to_a_name_too_long_for_a_temporary_name() {
    need_native "names beyond the Windows build's path limit"
    # A temporary file's name is the target's with a dot before it and
    # eight letters after it: from 246 bytes on that is over 255.
    local row length links name inode
    for row in "245|1" "246|1" "255|1" "255|2"; do
        IFS='|' read -r length links <<<"$row"
        rm -rf "$work/data" "$LIST"
        mkdir "$work/data"
        name=$(printf "%${length}s" "" | tr ' ' m)
        printf 'b\r\na\r\n' >"$work/data/$name"
        if ((links == 2)); then ln "$work/data/$name" "$work/data/backup.txt"; fi
        ln -s "../data/$name" "$LIST"
        inode=$(inode_of "$LIST")
        run_mapsort
        expect_success
        [[ -L $LIST && $(readlink "$LIST") == "../data/$name" ]] || fail "the link was replaced"
        expect_file_bytes "$work/data/$name" 'a\r\nb\r\n'
        if ((links == 2)); then expect_inode "$LIST" same "$inode"; else expect_inode "$LIST" replaced "$inode"; fi
        expect_folder_holds "$LIST"
        if ((links == 2)); then
            (cd "$work/data" && expect_folder_holds "$name" backup.txt) || fail "beside the target"
        else
            (cd "$work/data" && expect_folder_holds "$name") || fail "beside the target"
        fi
        echo "ok: $length bytes, $links links"
    done
}

test_an_append_only_folder_gets_the_list_rewritten_in_place() {
    need_native "switches to another user"
    command -v chattr >/dev/null || skip "chattr is not installed"
    mount_image ext4 16 -q
    # Names can be added to the folder but never removed: a temporary file
    # there could never go away. The second folder can be written but not
    # listed by its user.
    local row who mode inode user n=0
    for row in "root|755" "nobody|733"; do
        IFS='|' read -r who mode <<<"$row"
        mkdir "$work/disk/case$((++n))"
        cd "$work/disk/case$n" || fail "cannot make a folder"
        put_list 'b\r\na\r\n'
        user=""
        if [[ $who == nobody ]]; then
            chown nobody:nogroup "$LIST"
            user=$(as_user)
        fi
        inode=$(inode_of "$LIST")
        chmod "$mode" .
        chattr +a . || skip "no append-only folders here"
        run_wrapped "$user"
        # Leftovers would stay for good; the checks below name them.
        chattr -a .
        expect_success
        expect_list 'a\r\nb\r\n'
        expect_inode "$LIST" same "$inode"
        expect_folder_holds "$LIST"
        expect_temporary_folder_empty
        echo "ok: $who, folder $mode"
    done
}

# Leaves about KiB of room for the current folder: a filler file takes the
# rest of the disk, or a btrfs quota on the folder's subvolume allows only
# that much more than it holds.
leave_room() {
    local kib=$1 how=$2 used
    if [[ $how == quota ]]; then
        sync -f .
        btrfs quota rescan -w . >/dev/null || fail "cannot count the subvolume's blocks"
        used=$(btrfs qgroup show --raw -f . | awk 'END { print $2 }')
        btrfs qgroup limit "$((used + kib * 1024))" .. || fail "cannot limit the subvolume"
    else
        head -c 1G /dev/zero >"$work/disk/filler" 2>/dev/null
        sync -f .
        truncate -s "-${kib}K" "$work/disk/filler" || fail "cannot shrink the filler"
        sync -f .
    fi
}

# Gives the disk its room back: the filler goes, or the quota is lifted.
make_room() {
    if [[ $1 == quota ]]; then
        # Through the top of the file system: a subvolume over its quota
        # refuses even the change that lifts it.
        btrfs qgroup limit none "0/$(btrfs inspect-internal rootid ..)" "$work/disk" ||
            fail "cannot lift the subvolume's limit"
    else
        rm -f "$work/disk/filler"
    fi
}

# Says how a run on a nearly full disk went; whatever breaks the promise is
# added to `broken`, and so is anything left beside the list or in the
# temporary folder. A quota that free-space figures do not show can stop
# the rewrite halfway and the putting back too: then the journal at the
# list's end holds the original, for the next run.
check_nearly_full_run() {
    local what=$1 left
    promise_kept --in-place --torn-writes "$what" "$work/original" "$work/sorted" || broken+=("$broken_promise")
    if [[ $status -eq 0 ]]; then
        echo "$what: sorted"
    else
        echo "$what: exit status $status: $(sed 's/^mapsort: allowedmaps.txt: //' "$work/stderr")"
    fi
    left=$({ ls -A .; ls -A "$TMPDIR"; } | grep -v -x -e "$LIST" -e backup.txt)
    [[ -z $left ]] || broken+=("$what: left behind: $left")
}

# Once there is room again, the next run must turn a list that carries the
# journal of a rewrite into the sorted list alone.
check_next_run_settles() {
    local what=$1
    if next_run_settles "$what, with room" "$work/sorted"; then
        echo "$what: the next run, with room: sorted; $(sed 's/^mapsort: allowedmaps.txt: //' "$work/stderr")"
    else
        broken+=("$broken_promise")
    fi
    [[ $(inode_of "$LIST") == $(inode_of backup.txt) ]] || broken+=("$what: the hard link was broken")
}

test_a_nearly_full_disk_never_loses_a_list_rewritten_in_place() {
    need_native "mounts file systems"
    need_root
    # In place, as the list has a second link. One line of 2000 names
    # sorted into lines of their own: the sorted list is larger.
    numbered_names 2000 | tac | tr '\r\n' '  ' | tr -s ' ' >"$work/original"
    numbered_names 2000 | LC_ALL=C sort >"$work/sorted"
    local row fs size options how kib folder
    local -a broken=() seen
    # valgrind, when the run goes through it, would need room in the
    # temporary folder for its debugger's pipe.
    export VALGRIND_OPTS=--vgdb=no
    # Each row: the file system, its size in MiB and mkfs options, and how
    # it is made nearly full. btrfs copies every block it writes; 110 MiB is
    # about the least it takes. A quota is out of sight of the free space a
    # run can ask for.
    for row in "btrfs|110|-q|fill" "btrfs|110|-q|quota" "ext2|16|-q -m 0|fill"; do
        IFS='|' read -r fs size options how <<<"$row"
        # shellcheck disable=SC2086 # the options, one a word
        mount_image "$fs" "$size" $options
        if [[ $how == quota ]]; then
            command -v btrfs >/dev/null || skip "btrfs-progs is not installed"
            btrfs quota enable "$work/disk" || skip "no btrfs quotas here"
        fi
        seen=()
        # Around the few KiB the journal and the sorted list take, and
        # around the 1 MiB more that an in-place rewrite asks to have free.
        for kib in 0 8 16 20 24 28 32 40 64 256 1024 1040 1056 1072 1088 1120 1280 2048; do
            # A folder of its own, in a subvolume of its own for a quota.
            folder=$work/disk/$how-$kib
            rm -rf "$work/disk/filler" "$work/disk/fill-"*
            if [[ $how == quota ]]; then
                btrfs subvolume create "$folder" >/dev/null || fail "cannot make a subvolume"
            else
                mkdir "$folder"
            fi
            mkdir "$folder/srv" "$folder/tmp"
            cd "$folder/srv" || fail "cannot enter $folder/srv"
            # The system's folder for temporary files, on the nearly full
            # disk, where a run must leave nothing either: it keeps the
            # journal of its rewrite in the list's file.
            export TMPDIR=$folder/tmp
            cp "$work/original" "$LIST" || fail "cannot make the list"
            ln "$LIST" backup.txt
            leave_room "$kib" "$how"
            run_mapsort
            check_nearly_full_run "$fs, $how, $kib KiB free"
            seen+=("$status")
            if carries_more_than_text "$LIST"; then
                make_room "$how"
                check_next_run_settles "$fs, $how, $kib KiB free"
            fi
        done
        [[ " ${seen[*]} " == *" 0 "* && " ${seen[*]} " == *" 1 "* ]] ||
            fail "$fs, $how: the levels did not give both a success and a failure: ${seen[*]}"
        unmount_image
    done
    [[ ${#broken[@]} -eq 0 ]] || fail "$(printf '\n  %s' "${broken[@]}")"
}

# A list with other hard links is rewritten in place, and a write clears
# what gives a file privileges: set-id bits, which a run killed between a
# write and setting them again would lose, whoever runs it, and file
# capabilities, which nothing puts back. Such a list is not written at
# all: it stays as it is, mode, bytes and all, and the message says what
# to do.
test_a_list_a_write_would_strip_of_privileges_is_not_rewritten_in_place() {
    need_native "owners and set-id bits"
    need_root
    command -v setpriv >/dev/null || skip "setpriv is not installed"
    setpriv --reuid=nobody --regid=nogroup --clear-groups -- test -x . || skip "nobody cannot reach $work"
    local mode who owner message
    while IFS='|' read -r mode who owner message; do
        rm -f "$LIST" backup.txt
        put_list 'Zenith\r\nharbor\r\n'
        chown "$owner" "$LIST"
        chmod "$mode" "$LIST"
        ln "$LIST" backup.txt
        [[ $who == capabilities ]] && { setcap cap_net_raw+ep "$LIST" || skip "cannot set file capabilities here"; }
        keep_original
        if [[ $who == member || $who == owner ]]; then
            run_wrapped "setpriv --reuid=nobody --regid=nogroup --clear-groups --"
        else
            run_mapsort
        fi
        if [[ -n $message ]]; then
            expect_failure "$message; the list is unchanged$"
            expect_list_is_original
            [[ $(stat -c %a "$LIST") == "$mode" ]] || fail "$mode by $who: the mode became $(stat -c %a "$LIST")"
            [[ $who != capabilities ]] || [[ -n $(getcap "$LIST") ]] || fail "the capabilities were lost"
        else
            expect_success
            expect_list 'harbor\r\nZenith\r\n'
            [[ $(stat -c %a "$LIST") == "$mode" ]] || fail "$mode by $who: the mode became $(stat -c %a "$LIST")"
        fi
        expect_same_file "$LIST" backup.txt "$mode by $who"
        echo "ok: $mode, run by $who"
    done <<'ROWS'
4664|member|root:nogroup|has set-id bits, which a rewrite in place clears and a kill could keep from coming back, so it is not rewritten in place; clear them [(]chmod ug-s[)], run again, then set them again
2674|member|root:nogroup|has set-id bits, which a rewrite in place clears and a kill could keep from coming back, so it is not rewritten in place; clear them [(]chmod ug-s[)], run again, then set them again
4664|owner|nobody:nogroup|has set-id bits, which a rewrite in place clears and a kill could keep from coming back, so it is not rewritten in place; clear them [(]chmod ug-s[)], run again, then set them again
4664|root|root:nogroup|has set-id bits, which a rewrite in place clears and a kill could keep from coming back, so it is not rewritten in place; clear them [(]chmod ug-s[)], run again, then set them again
664|owner|nobody:nogroup|
644|capabilities|root:root|carries file capabilities, which writing it in place removes; remove them (setcap -r) to have it sorted
ROWS
}

# A quota that free-space figures do not show stops the rewrite in place
# while it writes its journal. The run says exactly what it leaves: the
# list byte for byte as it was, or, where even the cut back is refused, its
# text as it was with part of a journal after it. A name added once the
# quota is raised is kept by the next run.
test_a_quota_that_stops_the_journal_leaves_the_list_as_said_and_a_later_save_kept() {
    need_native "mounts file systems"
    need_root
    command -v btrfs >/dev/null || skip "btrfs-progs is not installed"
    numbered_names 2000 | tac | tr '\r\n' '  ' | tr -s ' ' >"$work/original"
    { numbered_names 2000; printf 'newmap\r\n'; } | LC_ALL=C sort >"$work/with-added"
    mount_image btrfs 110 -q
    btrfs quota enable "$work/disk" || skip "no btrfs quotas here"
    local kib folder stopped=0
    for kib in 4 16 32 64 128; do
        folder=$work/disk/quota-$kib
        btrfs subvolume create "$folder" >/dev/null || fail "cannot make a subvolume"
        mkdir "$folder/srv"
        cd "$folder/srv" || fail "cannot enter $folder/srv"
        cp "$work/original" "$LIST"
        ln "$LIST" backup.txt
        leave_room "$kib" quota
        run_mapsort
        if [[ $status -ne 0 ]]; then
            stopped=1
            if grep -q 'the list is unchanged$' "$work/stderr"; then
                cmp -s "$work/original" "$LIST" || fail "$kib KiB: said unchanged, but the bytes changed"
            else
                grep -q 'cutting off what was added to it failed too: .*; the list reads as it did' "$work/stderr" ||
                    fail "$kib KiB: $(cat "$work/stderr")"
                list_text "$LIST" | cmp -s "$work/original" - || fail "$kib KiB: the list's text changed"
            fi
        fi
        make_room quota
        # shellcheck disable=SC2016 # the inner shell expands $1
        flock "$LIST" sh -c 'printf "newmap\r\n" >>"$1"' sh "$LIST"
        run_mapsort
        [[ $status -eq 0 ]] || fail "$kib KiB, with room: $(cat "$work/stderr")"
        cmp -s "$work/with-added" "$LIST" || fail "$kib KiB: the added name was not kept"
        expect_same_file "$LIST" backup.txt "$kib KiB"
        echo "ok: $kib KiB: $(cat "$work/stderr")"
    done
    ((stopped)) || fail "no quota stopped the rewrite"
}
