# What a replaced list keeps: its access list, extended attributes and
# attribute flags come over to the new file exactly, and nothing the folder
# gives new files is added; where that cannot be done, the list is
# rewritten in place and keeps them by staying the same file.

# Everything a file carries besides its bytes and times.
identity_of() {
    stat -c '%U:%G %a' "$1"
    getfacl -p "$1" 2>/dev/null
    getfattr -h -d -m - -e hex "$1" 2>/dev/null
    lsattr -d "$1" 2>/dev/null | cut -d' ' -f1
}

expect_identity() {
    local now
    now=$(identity_of "$LIST")
    [[ $now == "$1" ]] || fail "what the list carries changed:"$'\n'"$(diff <(echo "$1") <(echo "$now"))"
}

need_attribute_tools() {
    need_native "access lists, extended attributes and flags"
    local tool
    for tool in getfacl setfacl getfattr setfattr lsattr chattr; do
        command -v "$tool" >/dev/null || skip "$tool is not installed (packages acl, attr, e2fsprogs)"
    done
}

# Gives the list in the current folder (or the folder itself) the things
# named; fails where this file system or user cannot have them.
give_list() {
    local thing
    for thing in "$@"; do
        case $thing in
            access-list) setfacl -m u:nobody:rw "$LIST" ;;
            user-attribute) setfattr -n user.origin -v x "$LIST" ;;
            empty-user-attribute) setfattr -n user.empty "$LIST" ;;
            trusted-attribute) is_root && setfattr -n trusted.origin -v x "$LIST" ;;
            security-attribute) is_root && setfattr -n security.origin -v x "$LIST" ;;
            owner-nobody) is_root && chown nobody:nogroup "$LIST" ;;
            no-atime-flag) chattr +A "$LIST" ;;
            folder-default-access-list) setfacl -d -m u:daemon:rw . ;;
            *) fail "no such thing to give: $thing" ;;
        esac 2>/dev/null || return 1
    done
}

# A fresh folder holding an unsorted list of mode 640 with the things named.
set_up_list_with() {
    local folder=$1
    shift
    set_up_folder "$folder" 'b\r\na\r\n'
    chmod 640 "$LIST"
    give_list "$@"
}

# Runs mapsort on the list b, a: it must be sorted into a new file that
# carries all the list carried. A rewrite in place would keep all of it
# without proving anything.
expect_a_replacement_keeping_all() {
    local what=$1 before inode
    before=$(identity_of "$LIST")
    inode=$(inode_of "$LIST")
    run_mapsort
    expect_success
    expect_list 'a\r\nb\r\n'
    expect_identity "$before"
    expect_inode "$LIST" replaced "$inode" "$what"
    expect_folder_holds "$LIST"
}

test_a_replaced_list_keeps_its_access_list_and_attributes() {
    need_attribute_tools
    local row things shown ran=0 n=0
    # Each row: what the list carries, and a line that shows it is there.
    for row in \
        "access-list|user:nobody:rw-" \
        "user-attribute|user.origin=0x78" \
        "empty-user-attribute|user.empty" \
        "trusted-attribute|trusted.origin=0x78" \
        "security-attribute|security.origin=0x78" \
        "access-list user-attribute trusted-attribute security-attribute|system.posix_acl_access="; do
        IFS='|' read -r things shown <<<"$row"
        # shellcheck disable=SC2086 # the things, one a word
        if ! set_up_list_with "$work/case$((++n))" $things; then
            echo "not possible here: $things"
            continue
        fi
        [[ $(identity_of "$LIST") == *"$shown"* ]] || fail "the list did not take $things: $(identity_of "$LIST")"
        expect_a_replacement_keeping_all "$things"
        echo "ok: $things"
        ((++ran))
    done
    ((ran > 0)) || skip "no access lists or extended attributes here"
}

test_the_folders_default_access_list_does_not_reach_the_list() {
    need_attribute_tools
    local things
    # A new file in the folder gets user:daemon:rw from the default; the
    # list never had it, with or without an access list of its own.
    for things in "" "access-list"; do
        # shellcheck disable=SC2086 # the things, one a word
        set_up_list_with "$work/case${things:+-$things}" folder-default-access-list $things ||
            skip "no default access lists here"
        expect_a_replacement_keeping_all "${things:-no access list}"
        if getfacl -cp "$LIST" | grep -q daemon; then fail "the folder's default reached the list"; fi
        if [[ -z $things ]]; then
            [[ $(getfacl -cp "$LIST") == $'user::rw-\ngroup::r--\nother::---' ]] ||
                fail "the list got an access list: $(getfacl -cp "$LIST")"
        fi
        echo "ok: ${things:-no access list}"
    done
}

test_a_replaced_list_keeps_its_attribute_flags() {
    need_attribute_tools
    need_root
    local row fs list_flags folder_flags what mounted="" n=0
    # Each row: the file system, the list's flags, the folder's flags (which
    # new files inherit, and the list does not have).
    for row in \
        "ext4|+A +d +S|" \
        "ext4|+s +u +c|" \
        "ext4||+A +d +S" \
        "btrfs|+A +d +S|" \
        "btrfs|+c|" \
        "btrfs|+C|" \
        "btrfs||+C"; do
        IFS='|' read -r fs list_flags folder_flags <<<"$row"
        what="$fs, list ${list_flags:-without flags}, folder ${folder_flags:-without flags}"
        if [[ $fs != "$mounted" ]]; then
            [[ -z $mounted ]] || unmount_image
            mount_image "$fs" 128
            mounted=$fs
        fi
        mkdir "$work/disk/case$((++n))"
        cd "$work/disk/case$n" || fail "cannot make a folder"
        # btrfs takes NOCOW (C) on an empty file only: the flags go on before
        # the bytes, as a user would set them.
        : >"$LIST"
        # shellcheck disable=SC2086 # the flags, one a word
        if [[ -n $list_flags ]]; then chattr $list_flags "$LIST" || fail "$fs: cannot set $list_flags"; fi
        put_list 'b\r\na\r\n'
        # shellcheck disable=SC2086
        if [[ -n $folder_flags ]]; then chattr $folder_flags . || fail "$fs: cannot set $folder_flags"; fi
        expect_a_replacement_keeping_all "$what"
        echo "ok: $what"
    done
}

# When the new file cannot be given what the list carries, the list is
# rewritten in place, as the same file, and keeps it all.
test_what_cannot_be_carried_over_makes_a_rewrite_in_place() {
    need_attribute_tools
    need_strace
    local row call pattern error things when before inode ran=0 n=0
    # Each row: the call that fails, a pattern that picks the call to fail
    # among a run's calls, its error, and what the list carries.
    for row in \
        "fsetxattr|system.posix_acl_access|EPERM|access-list" \
        "fsetxattr|system.posix_acl_access|EOPNOTSUPP|access-list" \
        "fremovexattr|system.posix_acl_access|EPERM|folder-default-access-list" \
        "fchown|.|ENOSYS|owner-nobody" \
        "fchown|.|EPERM|owner-nobody" \
        "ioctl|FS_IOC_SETFLAGS|EOPNOTSUPP|no-atime-flag"; do
        IFS='|' read -r call pattern error things <<<"$row"
        # A run on the same setup shows which of its calls to fail.
        # shellcheck disable=SC2086 # the things, one a word
        if ! set_up_list_with "$work/case$((++n))" $things; then
            echo "not possible here: $things"
            continue
        fi
        probe
        when=$(occurrence "$call" "$pattern")
        [[ -n $when ]] || fail "a run on a list with $things makes no $call call matching $pattern"
        # shellcheck disable=SC2086
        set_up_list_with "$work/case$n" $things || fail "cannot set up $things again"
        before=$(identity_of "$LIST")
        inode=$(inode_of "$LIST")
        run_wrapped "$(traced "trace=$call" "inject=$call:error=$error:when=$when")"
        expect_success
        expect_list 'a\r\nb\r\n'
        expect_identity "$before"
        expect_inode "$LIST" same "$inode" "$call $error"
        expect_folder_holds "$LIST"
        echo "ok: $call $error, $things"
        ((++ran))
    done
    ((ran > 0)) || skip "no access lists, owners or flags here"
}

# A write clears what gives a file privileges: its set-id bits, where the
# writer may not keep them (any user but root), and its file capabilities,
# whoever writes. A replaced list gets them back after the write.
test_a_replaced_list_keeps_what_a_write_clears() {
    need_attribute_tools
    need_root
    command -v setpriv >/dev/null || skip "setpriv is not installed"
    setpriv --reuid=nobody --regid=nogroup --clear-groups -- test -x "$work" || skip "nobody cannot reach $work"
    local mode who n=0 before inode
    while IFS='|' read -r mode who; do
        set_up_folder "$work/case$((++n))" 'b\r\na\r\n'
        chmod "$mode" "$LIST"
        local wrapper=''
        if [[ $who == nobody ]]; then
            chown nobody:nogroup . "$LIST"
            chmod "$mode" "$LIST"
            wrapper="setpriv --reuid=nobody --regid=nogroup --clear-groups --"
        elif ! setcap cap_net_raw+ep "$LIST" 2>/dev/null; then
            echo "not possible here: file capabilities"
            continue
        fi
        before=$(identity_of "$LIST")
        inode=$(inode_of "$LIST")
        run_wrapped "$wrapper"
        expect_success
        expect_list 'a\r\nb\r\n'
        expect_identity "$before"
        expect_inode "$LIST" replaced "$inode" "$mode by $who"
        expect_folder_holds "$LIST"
        echo "ok: $mode, run by $who"
    done <<'ROWS'
6660|nobody
4644|nobody
644|root
ROWS
}
