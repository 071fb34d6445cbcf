# What another local user can do to a run by root or by the list's owner:
# plant files where older versions kept their records or where a run makes
# its own, point a link at a file they may not write, rename root's files
# and links over the list or swap them in, mount a FUSE file system that
# never answers, share a folder with a hard-linked list, save or copy the
# list while an interrupted rewrite's journal is in it, hold its lock, save
# it as wide text, name folders with control bytes, make long chains of
# links, or start the run under a file-size limit. Other users are real:
# daemon and nobody, through setpriv.

OLD='Zenith\r\nharbor\r\narena\r\nbay\r\n'
SORTED='arena\r\nbay\r\nharbor\r\nZenith\r\n'

INTERRUPTED='an earlier run was interrupted while rewriting it'
PUT_BACK="$INTERRUPTED; the list from before it was put back"
UNEXPLAINED="what an interrupted rewrite left, but not as any crash leaves it, so it is not put right"
CHANGED_SINCE="$INTERRUPTED, and it was changed since in a way no crash leaves it"

need_other_users() {
    need_root
    need_native "files of other users"
    command -v setpriv >/dev/null || skip "setpriv is not installed"
    if ! id daemon >/dev/null 2>&1 || ! id nobody >/dev/null 2>&1 || ! getent group nogroup >/dev/null; then
        skip "needs the users daemon and nobody and the group nogroup"
    fi
    by daemon test -x "$work/srv" || skip "daemon cannot reach $work"
}

# Runs a command as a user (root, daemon or nobody), in the user's own
# group and no other.
by() {
    local user=$1
    shift
    if [[ $user == root ]]; then
        "$@"
    else
        setpriv --reuid="$user" --regid="$(id -gn "$user")" --clear-groups -- "$@"
    fi
}

# The wrapper that runs mapsort as a user, for run_wrapped.
wrapper_for() {
    if [[ $1 != root ]]; then echo "setpriv --reuid=$1 --regid=$(id -gn "$1") --clear-groups --"; fi
}

# The bytes of a printf format into a new file that a user makes.
plant_bytes() { printf "$3" | by "$1" tee "$2" >/dev/null; }

# All that shows of a file without following it: its kind, inode, links,
# owner, mode, size and times, and its bytes, a link's text or a folder's
# entries.
state_of() {
    stat -c '%F %i %h %u:%g %a %s %.9Y %.9Z' "$1" || return
    if [[ -L $1 ]]; then
        readlink "$1"
    elif [[ -d $1 ]]; then
        find "$1" -mindepth 1 -printf '%P %y %i %s %T@ %C@\n' | sort
    elif [[ -f $1 ]]; then
        od -An -v -tx1 "$1"
    fi
}

# Why the rules refuse, in the messages' words: the user may not write the
# file, their groups would decide, or an access list would.
why_words() {
    case $1 in
        not) echo 'that user may not write it' ;;
        groups) echo "that user's groups decide whether they may write it (chmod go+w or go-w makes it one answer for all)" ;;
        acl) echo 'an access list on it decides whether that user may write it (setfacl -b removes it)' ;;
        *) fail "no such reason: $1" ;;
    esac
}

# Status 1, nothing on stdout, and exactly this one line on stderr (which
# a Windows build ends with CR LF).
expect_refusal() {
    [[ $status -eq 1 ]] || { cat "$work/stderr" >&2; fail "exit status $status, expected 1"; }
    [[ ! -s $work/stdout ]] || fail "a failed run printed on stdout"
    [[ $(wc -l <"$work/stderr") -eq 1 && $(tr -d '\r' <"$work/stderr") == "mapsort: $LIST: $1" ]] || {
        cat -A "$work/stderr" >&2
        fail "expected the one line: mapsort: $LIST: $1"
    }
}

# FNV-1a, 64 bits, of the bytes of a printf format, in 16 hex digits.
fnv1a64() {
    local hash=$((0xcbf29ce484222325)) byte
    for byte in $(printf "$1" | od -An -v -tu1); do
        hash=$(((hash ^ byte) * 0x100000001b3))
    done
    printf '%016x' "$hash"
}

# What an older version kept of a list it was rewriting in place: the
# list's bytes, then what it said of them, here another user's names and a
# mode with both set-id bits.
forged_record() {
    local path=$1 bytes=$2
    printf "$bytes"
    printf '\032mapsort recovery record\nlist: %s\nmode: 6666\nsize: %d\nchecksum: %s\n' \
        "$path" "$(printf "$bytes" | wc -c)" "$(fnv1a64 "$bytes")"
}

test_records_planted_where_old_versions_kept_them_are_never_read_or_touched() {
    need_other_users
    need_strace
    # The system's shared folder is the attacker's too; only the names
    # planted here are removed afterwards, and none that was already there.
    # (Not local: the trap runs after the function has returned.)
    planted_outside=()
    trap 'rm -f -- "${planted_outside[@]}"; cleanup' EXIT
    mkdir "$work/files"
    put_bytes "$work/files/root-file" 'root\r\nonly\r\n'
    local links mode owner name path fake inode
    local -a names
    while IFS='|' read -r links mode owner; do
        rm -rf "$work/srv" "$work/tmp"/*
        mkdir "$work/srv"
        cd "$work/srv" || fail "cannot enter $work/srv"
        # A folder the group daemon may add names to, as a shared one is.
        chown root:daemon .
        chmod 1775 .
        put_list "$OLD"
        chown "$owner" "$LIST"
        chmod "$mode" "$LIST"
        if [[ $links == 2 ]]; then ln "$LIST" backup.txt; fi
        inode=$(stat -c '%d.%i' "$LIST")
        forged_record "$work/srv/$LIST" 'evil\r\nattacker\r\n' >"$work/record"
        # Beside the list, and in TMPDIR and /var/tmp under any name an old
        # version could have chosen: the list's device and inode, or its
        # path's checksum; one of them a link to root's file.
        by daemon tee .allowedmaps.txt.mapsort-old <"$work/record" >/dev/null || fail "daemon cannot plant a record"
        names=("$inode" "$(fnv1a64 "$work/srv/$LIST")")
        for name in "${names[@]}"; do
            by daemon tee "$work/tmp/mapsort-allowedmaps.txt.$name" <"$work/record" >/dev/null ||
                fail "daemon cannot plant a record in TMPDIR"
            path=/var/tmp/mapsort-allowedmaps.txt.$name
            if [[ ! -e $path && ! -L $path ]] && by daemon tee "$path" <"$work/record" >/dev/null; then
                planted_outside+=("$path")
                outside_work+=("$path")
            fi
        done
        fake=/var/tmp/mapsort-allowedmaps.txt.link$$
        if [[ ! -e $fake && ! -L $fake ]] && by daemon ln -s "$work/files/root-file" "$fake"; then
            planted_outside+=("$fake")
            outside_work+=("$fake")
        fi
        by daemon ln -s "$work/files/root-file" "$work/tmp/mapsort-allowedmaps.txt.link"
        local -a watched=(.allowedmaps.txt.mapsort-old "$work/tmp" "$work/tmp"/* "$work/files/root-file"
            "${planted_outside[@]}")
        for path in "${watched[@]}"; do state_of "$path"; done >"$work/planted.before"

        run_wrapped "$(traced 'trace=%file')"
        expect_success
        expect_list "$SORTED"
        [[ $(stat -c '%U:%G %a' "$LIST") == "$owner $mode" ]] ||
            fail "$links link(s): the list is now $(stat -c '%U:%G %a' "$LIST"), was $owner $mode"
        for path in "${watched[@]}"; do state_of "$path"; done >"$work/planted.after"
        cmp -s "$work/planted.before" "$work/planted.after" ||
            fail "$links link(s): a planted file changed: $(diff "$work/planted.before" "$work/planted.after")"
        # Not even looked at: no name of the old records, and neither
        # temporary folder; the trace does show the run's own calls.
        grep -q "\"$LIST\"" "$work/trace" || fail "the trace shows no call on the list"
        if grep -E "mapsort-old|mapsort-allowedmaps|\"/var/tmp\"|\"$work/tmp" "$work/trace"; then
            fail "$links link(s): the run looked for an old record"
        fi
        if [[ $links == 2 ]]; then
            expect_same_file "$LIST" backup.txt
            expect_folder_holds "$LIST" backup.txt .allowedmaps.txt.mapsort-old
        else
            expect_folder_holds "$LIST" .allowedmaps.txt.mapsort-old
        fi
        echo "ok: list with $links link(s), $owner $mode"
    done <<'EOF'
1|644|root:root
2|664|root:daemon
EOF
    ((${#planted_outside[@]} > 0)) || echo "note: nothing could be planted in /var/tmp"
}

test_a_link_another_user_placed_is_followed_only_to_a_file_that_user_may_write() {
    need_other_users
    # A sticky folder anyone may place links in holds the list's name, so
    # that a link's owner placed it; links on the way can be placed by
    # anyone in hop.
    chmod 1777 "$work/srv"
    mkdir -m 1777 "$work/hop"
    mkdir "$work/files" "$work/dfiles"
    chown daemon:daemon "$work/dfiles"
    local first second owner mode refused_for why n=0 target link folder
    local before links_before folder_before
    local -a links
    # Each row: who placed the list's link, who placed a second link it
    # leads to (- for none), the owner and mode of the file at the end,
    # whose link is refused (- for a file that is sorted), and why.
    while IFS='|' read -r first second owner mode refused_for why; do
        n=$((n + 1))
        rm -f "$LIST"
        if [[ $owner == daemon ]]; then folder=$work/dfiles; else folder=$work/files; fi
        target=$folder/list$n
        plant_bytes "$owner" "$target" "$OLD" || fail "row $n: cannot make $target"
        chmod "$mode" "$target"
        link=$target
        links=("$LIST")
        if [[ $second != - ]]; then
            link=$work/hop/link$n
            by "$second" ln -s "$target" "$link" || fail "row $n: $second cannot place $link"
            links+=("$link")
        fi
        by "$first" ln -s "$link" "$LIST" || fail "row $n: $first cannot place the list's link"
        before=$(stat -c '%u:%g %a' "$target")
        links_before=$(for link in "${links[@]}"; do state_of "$link"; done)
        folder_before=$(ls -A "$folder")
        state_of "$target" >"$work/target.before"
        run_mapsort
        if [[ $refused_for == - ]]; then
            expect_success
            expect_file_bytes "$target" "$SORTED"
            [[ $(stat -c '%u:%g %a' "$target") == "$before" ]] || fail "row $n: $target was $before, is now $(stat -c '%u:%g %a' "$target")"
        elif [[ $refused_for == "$first" ]]; then
            expect_refusal "is a symbolic link placed by user $(id -u "$refused_for") to $target, and $(why_words "$why"), so it is not followed; sort that file in its own folder; the list is unchanged"
            state_of "$target" | cmp -s "$work/target.before" - || fail "row $n: $target was touched"
        else
            expect_refusal "is reached through a symbolic link placed by user $(id -u "$refused_for"), $work/hop/link$n, to $target, and $(why_words "$why"), so it is not followed; sort that file in its own folder; the list is unchanged"
            state_of "$target" | cmp -s "$work/target.before" - || fail "row $n: $target was touched"
        fi
        [[ $(for link in "${links[@]}"; do state_of "$link"; done) == "$links_before" ]] || fail "row $n: a link changed"
        [[ $(ls -A "$folder") == "$folder_before" ]] || fail "row $n: left in $folder: $(ls -A "$folder")"
        echo "ok: $first's link, then ${second/-/no} link, to $owner's file of mode $mode"
    done <<'EOF'
daemon|-|root|640|daemon|not
daemon|-|root|600|daemon|not
daemon|-|root|664|daemon|groups
daemon|-|root|666|-|
daemon|-|daemon|600|-|
root|-|root|640|-|
root|daemon|root|640|daemon|not
daemon|root|root|640|daemon|not
root|root|root|600|-|
daemon|daemon|daemon|644|-|
daemon|nobody|daemon|644|nobody|not
daemon|nobody|root|666|-|
EOF
}

test_a_hard_linked_list_is_rewritten_in_place_only_where_all_who_add_names_may_write_it() {
    need_other_users
    local folder_owner folder_mode list_owner list_mode reach outcome who why n=0 where identity
    # Each row: the folder's owner and mode, the list's, whether the run
    # reaches the list directly or through root's link from another
    # folder, and what the run must do with the list and its second link:
    # rewrite it in place, or refuse it for the hard link or for who may
    # rename in the folder (others), naming who and why.
    while IFS='|' read -r folder_owner folder_mode list_owner list_mode reach outcome who why; do
        n=$((n + 1))
        mkdir "$work/case$n"
        cd "$work/case$n" || fail "cannot enter case $n"
        put_list "$OLD"
        ln "$LIST" backup.txt
        chown "$list_owner" "$LIST"
        chmod "$list_mode" "$LIST"
        chown "$folder_owner" .
        chmod "$folder_mode" .
        keep_original
        identity=$(stat -c '%i %h %u:%g %a' "$LIST")
        where="this folder"
        if [[ $reach == link ]]; then
            mkdir "$work/from$n"
            cd "$work/from$n" || fail "cannot enter from$n"
            ln -s "$work/case$n/$LIST" "$LIST"
            where=$work/case$n/
        fi
        who=${who/group/a member of group}
        run_mapsort
        cd "$work/case$n" || fail "cannot enter case $n"
        case $outcome in
            in-place)
                expect_success
                expect_list "$SORTED"
                [[ $(stat -c '%i %h %u:%g %a' "$LIST") == "$identity" ]] ||
                    fail "row $n: not rewritten in place, or its owner or mode changed"
                ;;
            hard-link)
                expect_refusal "has other hard links, and $who may add names to $where, and $(why_words "$why"), so it is not rewritten in place; sort it in a folder only its owner may write; the list is unchanged"
                expect_list_untouched
                ;;
            others)
                expect_refusal "is in $where, where $who may rename files, and $(why_words "$why"), so it is not sorted; let them write it, or keep it in a folder only its owner may write; the list is unchanged"
                expect_list_untouched
                ;;
        esac
        expect_same_file "$LIST" backup.txt
        expect_folder_holds "$LIST" backup.txt
        echo "ok: $list_owner $list_mode list in a $folder_owner $folder_mode folder, $reach: $outcome"
    done <<EOF
root:daemon|1775|root:root|644|direct|hard-link|group $(id -g daemon)|not
root:daemon|1775|root:daemon|644|direct|hard-link|group $(id -g daemon)|not
root:daemon|1775|root:daemon|664|direct|in-place
root:daemon|775|root:root|644|direct|others|group $(id -g daemon)|not
root:root|1777|root:root|644|direct|hard-link|another user|not
root:root|1777|root:daemon|664|direct|hard-link|another user|groups
root:root|1777|root:root|666|direct|in-place
daemon:daemon|755|root:root|644|direct|others|user $(id -u daemon)|not
daemon:daemon|755|daemon:daemon|644|direct|in-place
root:root|755|root:root|644|direct|in-place
root:daemon|1775|root:root|644|link|hard-link|group $(id -g daemon)|not
root:root|755|root:root|600|link|in-place
EOF
}

# Another user's things at the names a run gives its own files. Whatever
# they are, the run sorts the list another way and leaves them as they
# were; who runs it: root in a folder the group daemon may write, root in
# a folder anyone may write, or the list's owner, nobody, there.
test_things_another_user_planted_at_the_runs_own_names_stop_nothing() {
    need_other_users
    need_strace
    mkdir "$work/files" "$work/dfiles"
    chown daemon:daemon "$work/dfiles"
    put_bytes "$work/files/root-file" 'root\r\nonly\r\n'
    put_bytes "$work/files/shared" 'shared\r\nfile\r\n'
    chmod 666 "$work/files/shared"
    plant_bytes daemon "$work/dfiles/own" 'own\r\nfile\r\n'
    local thing name who n=0 path
    local -a watched=("$work/files/root-file" "$work/files/shared" "$work/dfiles/own")
    while read -r thing; do
        for name in .allowedmaps.txt.mapsort-tmp .allowedmaps.txt.mapsort-new; do
            for who in root@1775 root@1777 nobody@1777; do
                n=$((n + 1))
                mkdir "$work/case$n"
                cd "$work/case$n" || fail "cannot enter case $n"
                if [[ ${who#*@} == 1775 ]]; then chown root:daemon .; fi
                chmod "${who#*@}" .
                put_list "$OLD"
                if [[ ${who%@*} == nobody ]]; then chown nobody:nogroup "$LIST"; fi
                case $thing in
                    file) plant_bytes daemon "$name" 'other\r\nnames\r\n' ;;
                    sorted-list) plant_bytes daemon "$name" "$SORTED" ;;
                    folder) by daemon mkdir "$name" && plant_bytes daemon "$name/inside" 'x\r\n' ;;
                    fifo) by daemon mkfifo "$name" ;;
                    link-to-root-file) by daemon ln -s "$work/files/root-file" "$name" ;;
                    hard-link-to-own-file) by daemon ln "$work/dfiles/own" "$name" ;;
                    hard-link-to-writable-root-file) by daemon ln "$work/files/shared" "$name" ;;
                    *) fail "no such thing: $thing" ;;
                esac || fail "daemon cannot plant a $thing as $name"
                state_of "$name" >"$work/planted.before"
                for path in "${watched[@]}"; do state_of "$path"; done >>"$work/planted.before"
                put_list "$OLD"
                run_wrapped "$(traced 'trace=openat,linkat,renameat2') $(wrapper_for "${who%@*}")"
                expect_success
                expect_list "$SORTED"
                [[ $(stat -c %U "$LIST") == "${who%@*}" ]] || fail "case $n: the list changed owner"
                { state_of "$name"; for path in "${watched[@]}"; do state_of "$path"; done; } |
                    cmp -s "$work/planted.before" - || fail "case $n: the planted $thing at $name changed"
                expect_folder_holds "$LIST" "$name"
                # The run met the planted name: where it would make or name
                # its own file, the name was taken.
                grep -q 'mapsort-.*EEXIST' "$work/trace" || fail "case $n: the run never met $name"
                echo "ok: $thing as $name, run by ${who%@*} in a ${who#*@} folder"
            done
        done
    done <<'EOF'
file
sorted-list
folder
fifo
link-to-root-file
hard-link-to-own-file
hard-link-to-writable-root-file
EOF
}

# An editor's save of the whole file: its first line replaced, everything
# after it kept byte for byte, the file cut and written anew in place.
save_first_line_as() {
    local first
    first=$(head -n 1 "$LIST" | wc -c)
    { printf "$1"; tail -c +$((first + 1)) "$LIST"; } >"$work/edited"
    cat "$work/edited" >"$LIST"
}

test_a_save_made_after_an_interrupted_rewrite_is_never_overwritten() {
    need_strace
    printf "$OLD" >"$work/old"
    printf "$SORTED" >"$work/new"
    local step save notice expected
    # Each row: the step after which the run was killed, the save made
    # since (none; an administrator's cp, which cuts the file; an editor's
    # save of the same length, which keeps the journal in its place: the run
    # cannot tell it from a crash and leaves both lists for the person to
    # choose), what the next run says and what it leaves.
    while IFS='|' read -r step save notice expected; do
        put_list "$OLD"
        ln -f "$LIST" backup.txt
        kill_rewrite_after_step "$step" "$work/old" "$work/new"
        eval "$save"
        run_mapsort
        cp "$LIST" "$work/saved-list"
        case $notice in
            whole) expect_notice "$PUT_BACK" ;;
            changed)
                expect_failure "$CHANGED_SINCE: .*; the list is unchanged$"
                cmp -s "$work/saved-list" "$LIST" || fail "the list changed"
                # Cut as the message says, the save alone stays.
                truncate -s "$(sed -n 's/.*cutting it to its first \([0-9]*\) bytes.*/\1/p' "$work/stderr")" "$LIST"
                run_mapsort
                expect_success
                ;;
            none) expect_success ;;
            *) fail "no such notice: $notice" ;;
        esac
        expect_list "$expected"
        expect_same_file "$LIST" backup.txt
        expect_folder_holds "$LIST" backup.txt
        echo "ok: killed after step $step, then ${save:-nothing}"
    done <<'EOF'
2||whole|arena\r\nbay\r\nharbor\r\nZenith\r\n
3||whole|arena\r\nbay\r\nharbor\r\nZenith\r\n
2|printf 'yankee\r\nalpha\r\n' >"$work/saved"; cp "$work/saved" "$LIST"|none|alpha\r\nyankee\r\n
3|printf 'yankee\r\nalpha\r\n' >"$work/saved"; cp "$work/saved" "$LIST"|none|alpha\r\nyankee\r\n
3|printf 'Zenith\r\nharbor\r\narena\r\nbay\r\n' >"$work/saved"; cp "$work/saved" "$LIST"|none|arena\r\nbay\r\nharbor\r\nZenith\r\n
2|save_first_line_as 'Yankee\r\n'|changed|arena\r\nbay\r\nharbor\r\nYankee\r\n
3|save_first_line_as 'delta\r\n'|changed|bay\r\ndelta\r\nharbor\r\nZenith\r\n
EOF
}

# An editor's save that keeps the journal but makes the text before it
# longer or shorter: the journal is no longer where a rewrite puts it, so
# the run cannot tell what is whose; it changes nothing and says how to
# keep the save, and doing so keeps it.
test_a_save_of_another_length_after_an_interrupted_rewrite_is_refused_with_advice() {
    need_strace
    printf "$OLD" >"$work/old"
    printf "$SORTED" >"$work/new"
    local step first expected
    read_journal_layout "$work/old" "$work/new"
    # Each row: the step after which the run was killed, the first line
    # saved in place of the list's first line, and the sorted result.
    while IFS='|' read -r step first expected; do
        put_list "$OLD"
        ln -f "$LIST" backup.txt
        kill_rewrite_after_step "$step" "$work/old" "$work/new"
        tail -c +$((journal[journal_start] + 1)) "$LIST" >"$work/journal"
        save_first_line_as "$first"
        tail -c "$(stat -c %s "$work/journal")" "$LIST" | cmp -s - "$work/journal" || fail "the save did not keep the journal"
        cp "$LIST" "$work/saved-list"
        run_mapsort
        expect_failure "$UNEXPLAINED: keep it as it reads now by cutting it to its first [0-9]* bytes .*; the list is unchanged$"
        cmp -s "$work/saved-list" "$LIST" || fail "the list changed"
        truncate -s "$(sed -n 's/.*cutting it to its first \([0-9]*\) bytes.*/\1/p' "$work/stderr")" "$LIST"
        run_mapsort
        expect_success
        expect_list "$expected"
        expect_same_file "$LIST" backup.txt
        expect_folder_holds "$LIST" backup.txt
        echo "ok: killed after step $step, then the first line saved as '$first'"
    done <<'EOF'
2|alpha\r\nbravo\r\n|alpha\r\narena\r\nbay\r\nbravo\r\nharbor\r\n
3|alpha\r\nbravo\r\n|alpha\r\nbay\r\nbravo\r\nharbor\r\nZenith\r\n
3||bay\r\nharbor\r\nZenith\r\n
2|Zenith\r\n\r\n|arena\r\nbay\r\nharbor\r\nZenith\r\n
EOF
}

# A copy of the folder made while the journal is in the list carries the
# journal: each copy is a list of its own, and a save to the copy stays.
test_a_copy_of_the_folder_made_during_an_interrupted_rewrite_keeps_its_own_save() {
    need_strace
    printf "$OLD" >"$work/old"
    printf "$SORTED" >"$work/new"
    put_list "$OLD"
    ln "$LIST" backup.txt
    kill_rewrite_after_step 3 "$work/old" "$work/new"
    cp -a "$work/srv" "$work/copy"
    cd "$work/copy" || fail "cannot enter the copy"
    expect_same_file "$LIST" backup.txt
    printf 'yankee\r\nalpha\r\n' >"$work/saved"
    cp "$work/saved" "$LIST"
    run_mapsort
    expect_success
    expect_list 'alpha\r\nyankee\r\n'
    expect_same_file "$LIST" backup.txt
    cd "$work/srv" || fail "cannot enter $work/srv"
    run_mapsort
    expect_notice "$PUT_BACK"
    expect_list "$SORTED"
    cd "$work/copy" || fail "cannot enter the copy"
    expect_list 'alpha\r\nyankee\r\n'
    expect_file_bytes backup.txt 'alpha\r\nyankee\r\n'
}

# map299 .. map0: every sector of it differs from the sorted list.
reversed_names() {
    local i
    for ((i = $1 - 1; i >= 0; i--)); do printf 'map%d\r\n' "$i"; done
}

test_a_torn_rewrite_is_put_back_by_whichever_run_comes_next() {
    need_strace
    reversed_names 300 >"$work/old"
    # Sorted without mapsort: the names have no capitals.
    reversed_names 300 | tr -d '\r' | LC_ALL=C sort | sed 's/$/\r/' >"$work/new"
    read_journal_layout "$work/old" "$work/new"
    local how n=0 folder other sector=${journal[sector]}
    (($(stat -c %s "$work/old") > 3 * sector)) || fail "the list must span more than three sectors"
    cmp -s -n "$sector" "$work/old" "$work/new" && fail "the old and the sorted list begin alike"
    # Each row: how the next run differs from the one that was killed.
    while read -r how; do
        n=$((n + 1))
        folder=$work/case$n
        other=$work/other$n
        mkdir "$folder" "$other"
        cd "$folder" || fail "cannot enter $folder"
        cp "$work/old" "$LIST"
        ln "$LIST" "$other/$LIST"
        if [[ $how == another-user ]]; then
            # The list is nobody's, and root's run was cut short.
            if ! is_root; then echo "not as root: no other user"; continue; fi
            chown nobody:nogroup "$LIST"
        fi
        kill_rewrite_after_step 3 "$work/old" "$work/new"
        # A torn write: the first sector still old, the rest new.
        dd if="$work/old" of="$LIST" bs="$sector" count=1 conv=notrunc status=none
        cmp -s -n $((2 * sector)) "$work/old" "$LIST" && fail "$how: the second sector is not new"
        case $how in
            another-tmpdir)
                mkdir -m 1777 "$work/tmp$n"
                TMPDIR=$work/tmp$n run_mapsort
                ;;
            renamed-folder)
                cd "$work" || fail "cannot leave $folder"
                mv "$folder" "$folder-renamed" || fail "cannot rename $folder"
                cd "$folder-renamed" || fail "cannot enter the renamed folder"
                folder=$folder-renamed
                run_mapsort
                ;;
            other-hard-link)
                cd "$other" || fail "cannot enter $other"
                run_mapsort
                ;;
            another-user)
                run_wrapped "$(wrapper_for nobody)"
                ;;
            *) fail "no such way: $how" ;;
        esac
        expect_notice "$PUT_BACK"
        cd "$folder" || fail "cannot enter $folder"
        cmp -s "$work/new" "$LIST" || fail "$how: the list is not the old names sorted: $(diff <(tr -d '\r' <"$work/new") <(tr -d '\r' <"$LIST") | head)"
        expect_same_file "$LIST" "$other/$LIST"
        expect_folder_holds "$LIST"
        cd "$other" && expect_folder_holds "$LIST"
        echo "ok: $how"
    done <<'EOF'
another-tmpdir
renamed-folder
other-hard-link
another-user
EOF
}

# Ends the lock's holder, flock ($holder), and what it runs, by their ids.
stop_holder() {
    local pid
    [[ -n ${holder:-} ]] || return 0
    for pid in $(pgrep -P "$holder") "$holder"; do kill "$pid" 2>/dev/null; done
    wait "$holder" 2>/dev/null
    holder=''
}

test_a_lock_held_by_a_mere_reader_stops_the_run_after_ten_seconds() {
    need_other_users
    command -v flock >/dev/null || skip "flock is not installed"
    command -v pgrep >/dev/null || skip "pgrep is not installed"
    local holder=''
    trap 'stop_holder; cleanup' EXIT
    put_list "$OLD"
    local who option
    local -a as_who
    # Each row: who holds the lock (all may read the list, none may write
    # it but root), and how.
    while IFS='|' read -r who option; do
        keep_original
        # Started as itself, not in a subshell, so that $! is flock's own
        # process; its output kept off the test's.
        read -r -a as_who <<<"$(wrapper_for "$who")"
        "${as_who[@]}" flock "$option" "$LIST" sleep 1000 >/dev/null 2>&1 &
        holder=$!
        wait_for "$who's flock to take the lock" "$holder" lock_is_taken "$LIST" || fail "$who's flock ended"
        # The run gives up after its bound of waiting; should it wait on,
        # the test ends it, and says so, long before CTest would.
        run_wrapped "timeout $WAIT_SECONDS"
        [[ $status -ne 124 ]] || fail "$who $option: the run was still waiting after $WAIT_SECONDS s"
        expect_refusal "another program held its lock for $LOCK_WAIT_SECONDS seconds; it was not sorted; to see which, run fuser -v '$work/srv/$LIST' as root; the list is unchanged"
        expect_list_untouched
        stop_holder
        echo "ok: $who's flock $option"
    done <<EOF
daemon|-s
daemon|-x
EOF
}

test_wide_text_is_refused_naming_its_encoding() {
    local host16 host32
    # What iconv's UTF-16 and UTF-32 write: a mark, then this machine's order.
    if [[ $(printf '\001\000' | od -An -tu2 | tr -d ' ') == 1 ]]; then
        host16=UTF-16LE host32=UTF-32LE
    else
        host16=UTF-16BE host32=UTF-32BE
    fi
    local text encoding mark name
    # Latin names, whose characters carry a 0x00 byte in UTF-16, and
    # names in scripts whose characters carry none: only the spaces and line
    # ends do (the second starts with U+041A, whose low byte is a Ctrl-Z).
    for text in 'Zenith\r\nharbor\r\narena\r\nbay\r\n' 'de_dust2\r\ncafé\r\nzürich\r\n' 'de_dust2' \
        'карта1 замок лес город' 'Карта\r\nзамок\r\nЛес\r\n' '地图 城堡\r\n迷宫\r\n'; do
        # Each row: what iconv writes, whether a byte-order mark goes first,
        # and the name the run must give it.
        while read -r encoding mark name; do
            rm -f "$LIST"
            { [[ $mark == mark ]] && printf '\357\273\277'; printf "$text"; } | iconv -f UTF-8 -t "$encoding" >"$LIST" ||
                fail "iconv cannot write $encoding"
            keep_original
            run_mapsort
            expect_refusal "is ${name} text (\"Unicode\"); save it as plain text (ANSI or UTF-8) and run again; the list is unchanged"
            expect_list_untouched
            echo "ok: $encoding $mark: $text"
        done <<EOF
UTF-16LE none UTF-16LE
UTF-16BE none UTF-16BE
UTF-32LE none UTF-32LE
UTF-32BE none UTF-32BE
UTF-16LE mark UTF-16LE
UTF-16BE mark UTF-16BE
UTF-32LE mark UTF-32LE
UTF-32BE mark UTF-32BE
UTF-16 none $host16
UTF-32 none $host32
EOF
    done
}

test_a_stray_zero_byte_in_8_bit_text_is_sorted() {
    local bytes sorted
    # Each row: the list, and what the run makes of it; a 0x00 ends the
    # text of its name, as in a C program's output of NUL-ended names
    # (whose even lines look like UTF-16BE line ends).
    while IFS='|' read -r bytes sorted; do
        put_list "$bytes"
        run_mapsort
        expect_success
        expect_list "$sorted"
        echo "ok: $bytes"
    done <<'EOF'
map\0one\r\nbay\r\n|bay\r\nmap\r\n
zeta\r\nal\0pha\r\nbeta\0\r\n|al\r\nbeta\r\nzeta\r\n
Zenith\r\nharbor\r\narena\0x\r\nbay\r\ncanyon\r\ndelta\r\n|arena\r\nbay\r\ncanyon\r\ndelta\r\nharbor\r\nZenith\r\n
de_dust2\0\nharbor\0\nzenith\0\nab\0\n|ab\r\nde_dust2\r\nharbor\r\nzenith\r\n
de_dust2\0\r\ncs_office\0\r\nbay\0\r\n|bay\r\ncs_office\r\nde_dust2\r\n
EOF
}

test_control_bytes_in_a_path_reach_the_terminal_escaped() {
    need_other_users
    # A folder name with an escape sequence, a new line, a tab, DEL, and
    # CSI as a C1 control and as UTF-8: every byte but printable ASCII is
    # shown as \xNN.
    local weird=$work/bad$'\e[31mred\nline\tx\x7f\x9b2J\xc2\x9b2Jé' shown=$work/'bad\x1b[31mred\x0aline\x09x\x7f\x9b2J\xc2\x9b2J\xc3\xa9'
    mkdir "$weird"
    put_bytes "$weird/root-list" "$OLD"
    chmod 640 "$weird/root-list"
    chown daemon:daemon .
    local who target message
    # Each row: who placed the list's link, to what in that folder, and
    # what the run must say.
    while IFS='|' read -r who target message; do
        rm -f "$LIST"
        by "$who" ln -s "$weird/$target" "$LIST" || fail "$who cannot place a link"
        run_mapsort
        expect_refusal "${message//@/"$shown"}"
        if LC_ALL=C grep -q $'[\e\x80-\xff]' "$work/stderr"; then fail "$target: a control byte reached the terminal"; fi
        expect_file_bytes "$weird/root-list" "$OLD"
        echo "ok: $who's link to $target"
    done <<EOF
daemon|root-list|is a symbolic link placed by user $(id -u daemon) to @/root-list, and that user may not write it, so it is not followed; sort that file in its own folder; the list is unchanged
root|missing|${error_words[ENOENT]} (the link leads to @/missing)
root|missing-folder/list|${error_words[ENOENT]} (the link leads to @/missing-folder/list)
EOF
}

# A file-size limit the run meets while it puts back what an interrupted
# rewrite left, or while it writes: SIGXFSZ must not end it.
test_a_file_size_limit_ends_no_run_by_a_signal() {
    need_strace
    reversed_names 300 >"$work/old"
    reversed_names 300 | tr -d '\r' | LC_ALL=C sort | sed 's/$/\r/' >"$work/new"
    read_journal_layout "$work/old" "$work/new"
    local state limit first second n=0
    local -a said
    # Each row: what the list is (a journal at its end after a killed
    # rewrite, torn or not; a plain list with one link or two), the limit
    # in KiB (the list is 2290 bytes, the journal more), and what the run
    # must say; then a run without the limit finishes the job.
    while IFS='|' read -r state limit first second; do
        n=$((n + 1))
        mkdir "$work/case$n"
        cd "$work/case$n" || fail "cannot enter case $n"
        cp "$work/old" "$LIST"
        [[ $state == single ]] || ln "$LIST" backup.txt
        case $state in
            journal) kill_rewrite_after_step 3 "$work/old" "$work/new" ;;
            torn)
                kill_rewrite_after_step 3 "$work/old" "$work/new"
                dd if="$work/old" of="$LIST" bs="${journal[sector]}" count=1 conv=notrunc status=none
                ;;
        esac
        cp "$LIST" "$work/before"
        run_limited "ulimit -f $limit"
        ((status < 128)) || fail "$state, limit $limit KiB: ended by signal $((status - 128))"
        [[ $status -eq 1 ]] || { cat "$work/stderr" >&2; fail "$state, limit $limit KiB: exit status $status"; }
        [[ ! -s $work/stdout ]] || fail "$state, limit $limit KiB: the run printed on stdout"
        mapfile -t said <"$work/stderr"
        local -a expected=("mapsort: $LIST: ${first//EFBIG/${error_words[EFBIG]}}")
        [[ -z $second ]] || expected+=("mapsort: $LIST: ${second//EFBIG/${error_words[EFBIG]}}")
        [[ ${said[*]} == "${expected[*]}" && ${#said[@]} -eq ${#expected[@]} ]] || {
            cat "$work/stderr" >&2
            fail "$state, limit $limit KiB: expected: $(printf '%s\n' "${expected[@]}")"
        }
        [[ $state != single && $state != linked ]] || cmp -s "$work/before" "$LIST" || fail "$state: the list changed"
        # Without the limit, nothing is lost. A limit that let the list be
        # put back from its journal stopped only the rewrite after it.
        local journal_left=''
        carries_more_than_text "$LIST" && journal_left=1
        run_mapsort
        if [[ -n $journal_left ]]; then expect_notice "$PUT_BACK"; else expect_success; fi
        cmp -s "$work/new" "$LIST" || fail "$state, limit $limit KiB: the list is not the old names sorted"
        if [[ $state == single ]]; then
            expect_folder_holds "$LIST"
        else
            expect_same_file "$LIST" backup.txt
            expect_folder_holds "$LIST" backup.txt
        fi
        echo "ok: $state, limit $limit KiB"
    done <<'EOF'
journal|1|cannot rewrite it: EFBIG; the list is unchanged|
journal|2|cannot rewrite it: EFBIG; the list is unchanged|
torn|2|cannot rewrite it: EFBIG; the list is unchanged|
journal|3|cannot rewrite it: EFBIG; the list is unchanged|
single|2|cannot write the sorted list: EFBIG; the list is unchanged|
linked|2|cannot rewrite it: EFBIG; the list is unchanged|
EOF
}

# Who may add names to a folder, and who may write the list, as the kernel
# weighs it: access lists' named users and groups and their mask, and the
# users' groups. The list's second name is made by daemon where the kernel
# lets them (fs.protected_hardlinks=0); else by root in their stead, since
# the run cannot tell who made a link. The run is root's, then the list
# owner's.
test_access_lists_decide_whether_a_hard_linked_list_is_rewritten_in_place() {
    need_other_users
    command -v setfacl >/dev/null || skip "setfacl is not installed (package acl)"
    id bin >/dev/null 2>&1 || skip "needs the user bin"
    local folder_acl list_mode list_acl outcome who n=0 identity
    # Each row: the access list given to a folder bin:bin 0755, the list's
    # mode and access list (- for none), and what the run must do: rewrite
    # it in place, or refuse it, since users the folder's access list names
    # may rename there, saying why (see why_words). An access list's
    # entries are never weighed: only whether the mode's bits, its mask
    # among them, decide alone.
    while IFS='|' read -r folder_acl list_mode list_acl outcome; do
        for who in root bin; do
            n=$((n + 1))
            mkdir "$work/case$n"
            cd "$work/case$n" || fail "cannot enter case $n"
            chown bin:bin .
            chmod 755 .
            setfacl -m "$folder_acl" . 2>/dev/null || skip "the file system of $work has no access lists"
            put_list "$OLD"
            chown bin:bin "$LIST"
            chmod "$list_mode" "$LIST"
            [[ $list_acl == - ]] || setfacl -m "$list_acl" "$LIST"
            if ! by daemon ln "$LIST" backup.txt 2>/dev/null; then ln "$LIST" backup.txt; fi
            keep_original
            identity=$(stat -c '%i %h %u:%g %a' "$LIST")
            run_wrapped "$(wrapper_for "$who")"
            if [[ $outcome == in-place ]]; then
                expect_success
                expect_list "$SORTED"
                [[ $(stat -c '%i %h %u:%g %a' "$LIST") == "$identity" ]] || fail "row $n: not rewritten in place"
            else
                expect_refusal "is in this folder, where another user may rename files, and $(why_words "$outcome"), so it is not sorted; let them write it, or keep it in a folder only its owner may write; the list is unchanged"
                expect_list_untouched
            fi
            expect_same_file "$LIST" backup.txt
            echo "ok: $who's run, folder $folder_acl, list $list_mode $list_acl: $outcome"
        done
    done <<'EOF'
u:daemon:rwx|664|-|groups
u:daemon:rwx|664|u:daemon:rw-|acl
u:daemon:rwx|644|u:daemon:rw-,m::r--|not
u:daemon:r-x|664|-|in-place
u:daemon:r-x|644|u:daemon:rw-,m::r--|in-place
g:daemon:rwx|664|-|groups
g:daemon:rwx|664|g:daemon:rw-|acl
g:daemon:rwx|664|g:daemon:r--|acl
u:daemon:rwx|666|u:daemon:r--|acl
EOF
}

# A link on the way to the list that another user placed, in the place of
# a folder: daemon swaps the folder cfg in its home, where root's link
# leads, for a link to bin's folder, whose list daemon may not write.
test_a_folder_swapped_for_a_link_on_the_way_is_weighed_like_any_link() {
    need_other_users
    id bin >/dev/null 2>&1 || skip "needs the user bin"
    mkdir -p "$work/home/daemon/cfg" "$work/bin-files" "$work/daemon-files"
    chown daemon:daemon "$work/home/daemon" "$work/home/daemon/cfg" "$work/daemon-files"
    chown bin:bin "$work/bin-files"
    local target owner mode outcome n=0 file
    # Each row: where daemon's link cfg leads, the owner and mode of the
    # list there, and what the run must do (refuse it, saying why).
    while IFS='|' read -r target owner mode outcome; do
        n=$((n + 1))
        file=$work/$target/$LIST
        rm -f "$file"
        plant_bytes "$owner" "$file" "$OLD"
        chmod "$mode" "$file"
        state_of "$file" >"$work/target.before"
        by daemon rm -rf "$work/home/daemon/cfg"
        by daemon ln -s "$work/$target" "$work/home/daemon/cfg" || fail "daemon cannot place the link"
        rm -f "$work/srv/$LIST"
        ln -s "$work/home/daemon/cfg/$LIST" "$work/srv/$LIST"
        run_mapsort
        if [[ $outcome == sorted ]]; then
            expect_success
            expect_file_bytes "$file" "$SORTED"
        else
            expect_refusal "is reached through a symbolic link placed by user $(id -u daemon), $work/home/daemon/cfg, to $work/$target/$LIST, and $(why_words "$outcome"), so it is not followed; sort that file in its own folder; the list is unchanged"
            state_of "$file" | cmp -s "$work/target.before" - || fail "row $n: $file was touched"
        fi
        echo "ok: cfg leads to $target, $owner's list of mode $mode: $outcome"
    done <<'EOF'
bin-files|bin|664|groups
bin-files|bin|644|not
bin-files|bin|666|sorted
daemon-files|daemon|644|sorted
EOF
}

# Nothing a link leads to is opened before the owner rule allows it: a
# device behind daemon's link is refused by that rule, and one behind
# root's own link as not a regular file, without an open either way.
test_a_device_behind_a_link_is_never_opened() {
    need_other_users
    need_strace
    # A folder where daemon may place the link.
    chmod 1777 "$work/srv"
    mkdir "$work/dev"
    mknod "$work/dev/zero" c 1 5 2>/dev/null || skip "cannot make a device node in $work"
    chmod 600 "$work/dev/zero"
    local placer expected
    while IFS='|' read -r placer expected; do
        rm -f "$LIST"
        by "$placer" ln -s "$work/dev/zero" "$LIST" || fail "$placer cannot place the link"
        run_wrapped "$(traced 'trace=%file')"
        expect_refusal "${expected//<uid>/$(id -u "$placer")}"
        grep -q "\"$LIST\"" "$work/trace" || fail "the trace shows no call on the list"
        grep -q '"zero"' "$work/trace" || fail "the trace shows no look at the device"
        if grep -E 'open(at2?)?\(' "$work/trace" | grep -E '"(zero|[^"]*/dev/zero)"' | grep -v O_PATH | grep -q .; then
            grep -E '"(zero|[^"]*/dev/zero)"' "$work/trace" >&2
            fail "$placer's link: the device was opened"
        fi
        echo "ok: $placer's link to a device"
    done <<EOF
daemon|is a symbolic link placed by user <uid> to $work/dev/zero, and that user may not write it, so it is not followed; sort that file in its own folder; the list is unchanged
root|not a regular file
EOF
}

# A user who may rename in the list's folder keeps its lock, and each time
# puts another locked file in its place and lets the old one go, so that
# the run gets each old lock only to find a new file: the run still waits
# its bound in all, instead of giving up after 16 files, or waiting its
# bound for each.
test_a_renaming_lock_holder_cannot_stretch_the_wait() {
    need_other_users
    command -v flock >/dev/null || skip "flock is not installed"
    chown root:daemon "$work/srv"
    chmod 775 "$work/srv"
    put_list "$OLD"
    chgrp daemon "$LIST"
    chmod 664 "$LIST"
    keep_original
    # The holder, as daemon: a copy of the list, locked by a process of its
    # own, takes the list's name; then every 3 seconds another one does, and
    # the lock on the one before is let go; 25 times at most.
    cat >"$work/swapper" <<'EOS'
#!/bin/bash
hold() { bash -c 'exec 9<"$1"; flock -x 9; exec sleep 1000' _ "$1" & }
locked() { ! flock -n "$1" true; }
previous=''
for n in $(seq 0 25); do
    ((n == 0)) || sleep 3
    cp allowedmaps.txt ".swap$n"
    chmod 664 ".swap$n"
    hold ".swap$n"
    current=$!
    until locked ".swap$n"; do sleep 0.01; done
    mv ".swap$n" allowedmaps.txt
    [[ -z $previous ]] || kill "$previous"
    previous=$current
    ((n > 0)) || echo ready >"$1"
done
kill "$previous"
EOS
    chmod 755 "$work/swapper"
    # Started as itself, not in a subshell, so that $! is the holder's own
    # process, which the test ends with the processes it started.
    swapper=''
    trap '[[ -z $swapper ]] || { kill -STOP "$swapper"; pkill -P "$swapper"; kill "$swapper"; kill -CONT "$swapper"; } 2>/dev/null; cleanup' EXIT
    setpriv --reuid=daemon --regid="$(id -gn daemon)" --clear-groups -- "$work/swapper" "$work/srv/.ready" \
        </dev/null >/dev/null 2>&1 &
    swapper=$!
    wait_for "the first locked copy" "$swapper" test -s "$work/srv/.ready" || fail "the holder ended"
    run_mapsort
    [[ $status -eq 1 ]] || fail "exit status $status"
    grep -q "^mapsort: allowedmaps.txt: another program held its lock for $LOCK_WAIT_SECONDS seconds; it was not sorted; " "$work/stderr" || {
        cat "$work/stderr" >&2
        fail "the run did not stop after $LOCK_WAIT_SECONDS seconds of waiting in all"
    }
    echo "ok: the run waited $LOCK_WAIT_SECONDS seconds in all"
}

# A link placed by a user the user database does not know, to a file whose
# group may write it and others may not: whether that user may write it
# depends on their groups, which no run reads, so the link is not
# followed; to a file anyone may write, it is; to one nobody but its owner
# may write, it is refused as any other.
test_a_link_of_a_user_with_unknown_groups_is_followed_only_where_groups_do_not_matter() {
    need_other_users
    local stranger=4321
    ! getent passwd "$stranger" >/dev/null || skip "user $stranger exists here"
    chmod 1777 "$work/srv"
    mkdir "$work/files"
    local mode outcome target
    while IFS='|' read -r mode outcome; do
        target=$work/files/list$mode
        put_bytes "$target" "$OLD"
        chgrp daemon "$target"
        chmod "$mode" "$target"
        state_of "$target" >"$work/target.before"
        rm -f "$LIST"
        setpriv --reuid="$stranger" --regid="$stranger" --clear-groups -- ln -s "$target" "$LIST" ||
            fail "user $stranger cannot place the link"
        run_mapsort
        if [[ $outcome == sorted ]]; then
            expect_success
            expect_file_bytes "$target" "$SORTED"
        elif [[ $outcome == refused-by-mode ]]; then
            expect_refusal "is a symbolic link placed by user $stranger to $target, and that user may not write it, so it is not followed; sort that file in its own folder; the list is unchanged"
        else
            expect_refusal "is a symbolic link placed by user $stranger to $target, and $(why_words groups), so it is not followed; sort that file in its own folder; the list is unchanged"
            state_of "$target" | cmp -s "$work/target.before" - || fail "mode $mode: $target was touched"
        fi
        echo "ok: user $stranger's link to a file of mode $mode: $outcome"
    done <<'ROWS'
664|refused
666|sorted
644|refused-by-mode
ROWS
}

# A small program of another user's: RENAME_EXCHANGE of two names, in one
# step, as renameat2 makes it.
exchange_names() {
    by "$1" /usr/bin/python3 -c 'import ctypes, sys
libc = ctypes.CDLL(None, use_errno=True)
sys.exit(0 if libc.renameat2(-100, sys.argv[1].encode(), -100, sys.argv[2].encode(), 2) == 0 else 1)' "$2" "$3"
}

# How many statx calls the probe's run made up to its first look at the
# list's name: a run held there has looked, and opened nothing yet.
first_look_at_the_name() {
    awk '/statx\(/ { n++ } /statx\(.*"allowedmaps\.txt"/ { print n; exit }' "$work/probe.trace"
}

# What daemon, who may rename in root's game folder root:daemon 0775, can
# put at the list's name or beside it for root's run: a root-only file, a
# root-only file behind root's own link, a file of its own swapped for a
# root-only one just after the run looked at the name, or root's secret
# at the run's own name beside a list of daemon's holding a guess. The run
# refuses what daemon could not write, and never reads, changes or
# removes root's files.
test_what_another_user_may_rename_in_place_is_used_only_where_they_could_write_it() {
    need_other_users
    need_strace
    [[ -x /usr/bin/python3 ]] || skip "needs /usr/bin/python3 for renameat2"
    local how outcome n=0 group n_look
    group=$(id -g daemon)
    local secret='secret\r\nwords\r\n'
    while IFS='|' read -r how outcome; do
        n=$((n + 1))
        mkdir "$work/case$n"
        cd "$work/case$n" || fail "cannot enter case $n"
        chown root:daemon .
        chmod 775 .
        put_bytes server.cfg "$secret"
        chmod 600 server.cfg
        case $how in
            file-renamed-over-the-list)
                put_list "$OLD"
                by daemon mv server.cfg "$LIST" || fail "daemon cannot rename server.cfg"
                cp "$LIST" "$work/secret.before"
                run_mapsort
                ;;
            roots-link-renamed-over-the-list)
                mkdir -m 700 private
                mv server.cfg private/server.cfg
                ln -s private/server.cfg server.cfg
                put_list "$OLD"
                by daemon mv server.cfg "$LIST" || fail "daemon cannot rename root's link"
                cp private/server.cfg "$work/secret.before"
                run_mapsort
                ;;
            own-file-exchanged-after-the-look)
                plant_bytes daemon "$LIST" "$OLD"
                chmod 664 "$LIST"
                cp server.cfg "$work/secret.before"
                probe -e trace=statx
                n_look=$(first_look_at_the_name)
                [[ -n $n_look ]] || fail "the probe shows no look at the list's name"
                plant_bytes daemon "$LIST" "$OLD"
                chmod 664 "$LIST"
                start_held "statx $n_look"
                exchange_names daemon "$LIST" server.cfg || fail "daemon cannot exchange the names"
                resume_held
                mv "$LIST" swapped && mv server.cfg "$LIST" && mv swapped server.cfg
                ;;
            secret-at-the-runs-own-name)
                cp server.cfg "$work/secret.before"
                by daemon mv server.cfg .allowedmaps.txt.mapsort-new || fail "daemon cannot rename the secret"
                # Its guess at the secret, which a run that read the file
                # and removed it would confirm.
                plant_bytes daemon "$LIST" 'words\r\nsecret\r\n'
                chmod 664 "$LIST"
                run_mapsort
                ;;
            *) fail "no such case: $how" ;;
        esac
        case $outcome in
            refused)
                expect_refusal "is in this folder, where a member of group $group may rename files, and that user may not write it, so it is not sorted; let them write it, or keep it in a folder only its owner may write; the list is unchanged"
                expect_file_bytes "$work/case$n/$LIST" "$secret"
                ;;
            link-refused)
                expect_refusal "is a symbolic link placed by a member of group $group to private/server.cfg, and that user may not write it, so it is not followed; sort that file in its own folder; the list is unchanged"
                expect_file_bytes private/server.cfg "$secret"
                ;;
            refused-after-swap)
                expect_refusal "is in this folder, where a member of group $group may rename files, and that user may not write it, so it is not sorted; let them write it, or keep it in a folder only its owner may write; the list is unchanged"
                cmp -s "$work/secret.before" server.cfg || fail "$how: root's file changed"
                [[ $(stat -c '%U %a' server.cfg) == 'root 600' ]] || fail "$how: root's file changed owner or mode"
                ;;
            left-alone)
                expect_success
                expect_list "$secret"
                cmp -s "$work/secret.before" .allowedmaps.txt.mapsort-new || fail "$how: root's secret is not left as it was"
                ;;
        esac
        echo "ok: $how: $outcome"
    done <<'EOF'
file-renamed-over-the-list|refused
roots-link-renamed-over-the-list|link-refused
own-file-exchanged-after-the-look|refused-after-swap
secret-at-the-runs-own-name|left-alone
EOF
}

# The setups the README gives, and a group's folder, sort; so do they
# without /proc (a chroot, a container), or where the user database is
# read through nsswitch's compat, which no run reads: root's own
# hard-linked list in its own folder, the list's owner in theirs, root in
# a folder only the list's owner may write, a group's folder whose list
# the group may write, run by root or a member.
test_the_setups_the_readme_gives_sort_with_or_without_proc_and_nsswitch() {
    need_other_users
    command -v unshare >/dev/null || skip "unshare is not installed"
    unshare -m true 2>/dev/null || skip "cannot make a mount namespace here"
    local setup where who n=0 group
    group=$(id -gn daemon)
    while IFS='|' read -r setup who; do
        for where in plain no-proc compat; do
            # A sanitized build reads its options from /proc and its leak
            # check needs it at exit: without /proc it fails every run.
            [[ $where != no-proc ]] || ! grep -qa __asan_init "$MAPSORT" || continue
            n=$((n + 1))
            mkdir "$work/case$n"
            cd "$work/case$n" || fail "cannot enter case $n"
            put_list "$OLD"
            case $setup in
                roots-hard-linked) ln "$LIST" backup.txt ;;
                owners-own-folder) chown nobody:nogroup . "$LIST" ;;
                owners-folder-root-runs) chown daemon:daemon . "$LIST" ;;
                group-folder)
                    chown root:"$group" . "$LIST"
                    chmod 2775 .
                    chmod 664 "$LIST"
                    ;;
            esac
            local wrapper=''
            case $who in
                nobody) wrapper=$(wrapper_for nobody) ;;
                member) wrapper="setpriv --reuid=nobody --regid=nogroup --groups=$(id -g daemon) --" ;;
            esac
            case $where in
                no-proc) wrapper="unshare -m sh -c 'mount -t tmpfs none /proc && exec \"\$@\"' - $wrapper" ;;
                compat)
                    printf 'passwd: compat\ngroup: compat\nshadow: compat\n' >"$work/nsswitch.conf"
                    wrapper="unshare -m sh -c 'mount --bind $work/nsswitch.conf /etc/nsswitch.conf && exec \"\$@\"' - $wrapper"
                    ;;
            esac
            bash -c "$wrapper \"\$@\"" - "${runner[@]}" "$MAPSORT" >"$work/stdout" 2>"$work/stderr"
            status=$?
            expect_success
            expect_list "$SORTED"
            echo "ok: $setup, run by $who, $where"
        done
    done <<'EOF'
roots-hard-linked|root
owners-own-folder|nobody
owners-folder-root-runs|root
group-folder|root
group-folder|member
EOF
}

# Where another user may mount a FUSE file system (user_allow_other, as
# sshfs users ask for), daemon mounts one whose every lookup waits, and a
# link leads into it: the run never asks it anything, and refuses at once.
# All of it in a mount namespace of its own, where /etc/fuse.conf allows
# that and /dev/fuse is open to users: the machine's stay as they are.
test_a_file_system_another_user_mounted_is_never_asked() {
    need_other_users
    [[ -c /dev/fuse ]] || skip "no /dev/fuse"
    command -v fusermount >/dev/null || skip "fusermount is not installed (package fuse)"
    command -v nsenter >/dev/null || skip "nsenter is not installed"
    /usr/bin/python3 -c 'import fusepy' 2>/dev/null || skip "python3-fusepy is not installed"
    unshare -m true 2>/dev/null || skip "cannot make a mount namespace here"
    echo user_allow_other >"$work/fuse.conf"
    mknod -m 666 "$work/fuse-device" c "$(stat -c '%t' /dev/fuse | sed 's/^/0x/')" \
        "$(stat -c '%T' /dev/fuse | sed 's/^/0x/')" 2>/dev/null || skip "cannot make a device node in $work"
    # Global, for the trap that runs once the test has returned.
    fuse_server=''
    trap '[[ -z $fuse_server ]] || kill "$fuse_server" 2>/dev/null; cleanup' EXIT
    mkdir "$work/dmnt"
    chown daemon:daemon "$work/dmnt"
    touch "$work/fuse.log"
    chown daemon:daemon "$work/fuse.log"
    # daemon's file system: it logs every question, and answers a lookup
    # only after 5 seconds.
    cat >"$work/slow_fs.py" <<'EOS'
import errno, os, stat, sys, time
import fusepy

class Slow(fusepy.Operations):
    def __call__(self, op, *args):
        with open(sys.argv[2], 'a') as log:
            log.write(op + ' ' + repr(args[:1]) + '\n')
        return super().__call__(op, *args)

    def getattr(self, path, fh=None):
        if path == '/':
            return {'st_mode': stat.S_IFDIR | 0o755, 'st_nlink': 2, 'st_uid': os.getuid(), 'st_gid': os.getgid()}
        time.sleep(5)
        raise fusepy.FuseOSError(errno.ENOENT)

fusepy.FUSE(Slow(), sys.argv[1], foreground=True, allow_other=True)
EOS
    # shellcheck disable=SC2016 # expanded by the inner shell
    unshare -m --propagation private sh -c 'mount --bind "$1" /etc/fuse.conf && mount --bind "$2" /dev/fuse &&
        exec setpriv --reuid=daemon --regid=daemon --clear-groups -- /usr/bin/python3 "$3" "$4" "$5"' \
        - "$work/fuse.conf" "$work/fuse-device" "$work/slow_fs.py" "$work/dmnt" "$work/fuse.log" \
        </dev/null >"$work/fuse.out" 2>&1 &
    fuse_server=$!
    wait_for "daemon's file system to be mounted" "$fuse_server" \
        nsenter -t "$fuse_server" -m grep -q " $work/dmnt fuse" /proc/mounts ||
        { cat "$work/fuse.out" >&2; skip "daemon cannot mount a FUSE file system here"; }
    local placer where
    # Each row: who placed the list's link, and in which folder.
    while IFS='|' read -r placer where; do
        mkdir -p "$work/$where"
        cd "$work/$where" || fail "cannot enter $where"
        chmod 1777 .
        rm -f "$LIST"
        by "$placer" ln -s "$work/dmnt/$LIST" "$LIST" || fail "$placer cannot place the link"
        cp "$work/fuse.log" "$work/fuse.log.before"
        run_wrapped "timeout 60 nsenter -t $fuse_server -m --wd=$work/$where"
        expect_refusal "is reached through $work/dmnt, a file system that user $(id -u daemon) may have mounted, so it is not entered; sort the list in its own folder; the list is unchanged"
        cmp -s "$work/fuse.log.before" "$work/fuse.log" || {
            diff "$work/fuse.log.before" "$work/fuse.log" >&2
            fail "$placer's link: the run asked daemon's file system"
        }
        echo "ok: $placer's link into daemon's FUSE file system"
    done <<'EOF'
daemon|daemons-link
root|roots-link
EOF
}

# A chain of 40 links, each a long way through a folder and back, that
# daemon may keep renaming new copies over: every look at a name is slowed
# by strace, so that the walks take far longer than their bound; the run
# gives up once all its walks together took it, whatever the number of
# copies. Without the delay the same chain is followed and sorted.
test_long_link_chains_count_against_one_budget_for_the_run() {
    need_strace
    mkdir d
    put_bytes end.txt "$OLD"
    local previous=end.txt i way
    way=$(printf 'd/../%.0s' {1..50})
    for i in $(seq 1 39); do
        ln -s "$way$previous" "link$i"
        previous=link$i
    done
    ln -s "$way$previous" "$LIST"
    run_wrapped "$(traced 'trace=statx' 'inject=statx:delay_enter=2000')"
    expect_refusal "the links on the way to it took longer than $WALK_SECONDS seconds to follow; the list is unchanged"
    expect_file_bytes end.txt "$OLD"
    run_mapsort
    expect_success
    expect_file_bytes end.txt "$SORTED"
}
