# Lists that no new file can replace in the usual way: they are sorted all
# the same, by a named temporary file or in place through the open file,
# and nothing is left behind in any folder.

# The system's folder for temporary files, for this test alone, so that a
# copy of the list left there shows.
use_own_temporary_folder() {
    mkdir -m 1777 "$work/tmp" || fail "cannot make $work/tmp"
    export TMPDIR=$work/tmp
}

expect_temporary_folder_empty() {
    [[ -z $(ls -A "$work/tmp") ]] || fail "left in the temporary folder: $(ls -A "$work/tmp")"
}

expect_inode() {
    local now
    now=$(stat -L -c %i "$1")
    if [[ $2 == same ]]; then
        [[ $now == "$3" ]] || fail "$1 was replaced, not rewritten in place"
    else
        [[ $now != "$3" ]] || fail "$1 was rewritten in place, not replaced"
    fi
}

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
    # /proc names the unnamed temporary file for linkat; without it only
    # AT_EMPTY_PATH can, which older kernels allow to privileged users only
    # (the ENOENT they answer is injected in the last row): then the run
    # starts again with a named file.
    local row who injection named inode user
    for row in "root||" "nobody||" "nobody|inject=linkat:error=ENOENT:when=2|named"; do
        IFS='|' read -r who injection named <<<"$row"
        rm -f "$LIST"
        put_list 'b\r\na\r\n'
        user=""
        if [[ $who == nobody ]]; then
            give_to_user . "$LIST"
            user=$(as_user)
        fi
        inode=$(stat -c %i "$LIST")
        open_trace
        run_wrapped "$(in_namespace 'umount -l /proc || mount -t tmpfs none /proc') $user $(traced trace=linkat,openat ${injection:+"$injection"})"
        expect_success
        expect_list 'a\r\nb\r\n'
        expect_inode "$LIST" replaced "$inode"
        [[ $(stat -c %U "$LIST") == "$who" ]] || fail "the list's owner changed"
        expect_folder_holds "$LIST"
        grep -q 'linkat(AT_FDCWD, "/proc/self/fd/[0-9]*", .*= -1 ENOENT' "$work/trace" || fail "/proc was there"
        if [[ -n $named ]]; then
            grep -q '"\.allowedmaps\.txt\.[^"]*", O_WRONLY|O_CREAT|O_EXCL' "$work/trace" ||
                fail "no named temporary file was made"
        fi
        echo "ok: $who ${injection:-}"
    done
}

test_a_file_mounted_onto_the_list_is_rewritten_in_place() {
    need_namespace
    use_own_temporary_folder
    # The mounted file on the list's file system, and on another one.
    mkdir "$work/disk"
    mount -t tmpfs -o size=8m tmpfs "$work/disk" || skip "cannot mount a file system here"
    local source inode
    for source in "$work/elsewhere" "$work/disk"; do
        mkdir -p "$source"
        printf 'b\r\na\r\n' >"$source/maps.txt"
        inode=$(stat -c %i "$source/maps.txt")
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
    use_own_temporary_folder
    # Root's folder, nobody's list. 711: nobody cannot create files there, so
    # the list is rewritten in place with its copy in the temporary folder.
    # 733: a new file can replace it, and as the folder cannot be opened to
    # be synced, its whole file system is synced after the rename.
    local row mode how inode
    for row in "711|same" "733|replaced"; do
        IFS='|' read -r mode how <<<"$row"
        chmod 755 .
        rm -f "$LIST"
        put_list 'b\r\na\r\n'
        chown nobody:nogroup "$LIST"
        inode=$(stat -c %i "$LIST")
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
        inode=$(stat -L -c %i "$LIST")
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
    use_own_temporary_folder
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
        inode=$(stat -c %i "$LIST")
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
