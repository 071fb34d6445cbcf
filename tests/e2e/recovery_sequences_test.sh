# What follows a rewrite in place cut short, as people and machines make
# it: another kill, a power cut in the next run, an edit, an append, kill
# after kill. Whatever the journal looks like, the run after it leaves the
# list as one of the right lists: the old list, the sorted one, either with
# what was appended, or the text a person saved (each read as a plain list,
# up to its first Ctrl-Z); or it refuses in one line and leaves the file as
# it was. The file stays within the list, a journal and a front, and a
# run's memory within a small multiple of the file.
#
# Each case runs on ext4, XFS, Btrfs and tmpfs, each in an image of its
# own, mounted for the case (as root; else on the test folder's own file
# system). The list is hard-linked, so that every run rewrites it in place.

CRASH_DIR=$E2E_DIR/../crash
# A file may hold the list, one journal and one front: twice the list and
# room for what a protocol adds.
SIZE_ROOM=262144
# A run's peak memory: at most this many times the file it found, past what
# a run on the list as it was needs and room for a second table of names
# (MEMORY_ROOM KiB).
MEMORY_FACTOR=64
MEMORY_ROOM=2048

need_kills() {
    need_strace
    command -v python3 >/dev/null || skip "python3 is not installed"
    command -v /usr/bin/time >/dev/null || skip "GNU time is not installed"
}

# Runs a row of a case's table, "$@", in a subshell: a failure is kept in
# $failed_rows, and the next row goes on; rows_passed fails with them all.
failed_rows=()
row() { ("$@") || failed_rows+=("${*:2}"); }
rows_passed() {
    ((${#failed_rows[@]} == 0)) || fail "$1: rows that failed: $(printf '[%s] ' "${failed_rows[@]}")"
}

# Runs the function $1 once on each file system, in a fresh folder srv of
# a fresh image (a tmpfs for tmpfs), the name of the file system as its
# argument; each in a subshell, so that every file system is tried before
# the case fails. Without root, once on the test folder's own file system.
on_each_file_system() {
    local body=$1 type ran=() failed=()
    if ! is_root; then
        echo "note: not root, so no file system is mounted: only $work's own"
        cd "$work/srv" || fail "cannot enter $work/srv"
        "$body" own
        return
    fi
    for type in ext4 xfs btrfs tmpfs; do
        if ! mount_scratch "$type"; then
            echo "skipped on $type: $reason"
            continue
        fi
        ("$body" "$type") || failed+=("$type")
        cd "$work" || fail "cannot leave the $type image"
        umount "$work/disk" || fail "cannot unmount the $type image"
        rm -f "$work/disk.img"
        ran+=("$type")
    done
    ((${#ran[@]} > 0)) || skip "no file system could be mounted here"
    ((${#failed[@]} == 0)) || fail "failed on ${failed[*]} (of ${ran[*]})"
    echo "ran on: ${ran[*]}"
}

mount_scratch() {
    local type=$1
    reason=''
    mkdir -p "$work/disk"
    if [[ $type == tmpfs ]]; then
        mount -t tmpfs -o size=1g tmpfs "$work/disk" 2>/dev/null || { reason="cannot mount a tmpfs"; return 1; }
    else
        command -v "mkfs.$type" >/dev/null || { reason="mkfs.$type is not installed"; return 1; }
        rm -f "$work/disk.img"
        # XFS takes 300 MiB at least; the image is sparse.
        truncate -s 1G "$work/disk.img" || fail "cannot make an image file"
        "mkfs.$type" -q "$([[ $type == ext4 ]] && echo -F || echo -f)" "$work/disk.img" >/dev/null 2>&1 ||
            { reason="cannot make a $type file system here"; return 1; }
        mount -o loop "$work/disk.img" "$work/disk" 2>/dev/null || { reason="cannot mount a $type image here"; return 1; }
    fi
    mkdir "$work/disk/srv" || fail "cannot make a folder on the $type file system"
    cd "$work/disk/srv" || fail "cannot enter the $type file system"
}

# The list a run must write for the list file $1, into $2: its names as the
# list's format reads them (up to the first Ctrl-Z, in pieces of 64 bytes,
# each up to its first 0x00), ordered with A-Z taken as a-z, each with CR
# LF. The crash checkers' own reading.
sorted_form() {
    python3 -c 'import sys; sys.path.insert(0, sys.argv[1]); from crash_check import sorted_form
sys.stdout.buffer.write(sorted_form(open(sys.argv[2], "rb").read()))' "$CRASH_DIR" "$1" >"$2" ||
        fail "cannot read $1 as a list"
}

# The names of the list file $1, as the format reads them, for a message.
names_in() {
    python3 -c 'import sys; sys.path.insert(0, sys.argv[1]); from crash_check import entries_of
print(" ".join(repr(name)[2:-1] for name in entries_of(open(sys.argv[2], "rb").read())))' "$CRASH_DIR" "$1"
}

# The hard-linked list holding the bytes of the file $1, given to the user
# that runs mapsort ($runner_user: empty for the test's own).
put_linked_list() {
    rm -f "$LIST" backup.txt
    cp "$1" "$LIST"
    ln "$LIST" backup.txt
    chmod "${list_mode:-640}" "$LIST"
    if [[ -n ${runner_user:-} ]]; then
        chown "$runner_user" "$LIST" .
        chmod "${list_mode:-640}" "$LIST"
    fi
}

# Who runs mapsort, for run_wrapped and strace.
runner_wrapper() { [[ -z ${runner_user:-} ]] || as_user; }
strace_user() { [[ -z ${runner_user:-} ]] || echo "-u nobody"; }

# Kills a run at its Nth fsync (the fsync is not made): what it wrote
# stays. Returns 1 if the run ended before it, with $status its exit.
kill_at_sync() {
    run_wrapped "env ASAN_OPTIONS=detect_leaks=0 strace -f -qq -o /dev/null -e trace=fsync -e inject=fsync:signal=KILL:when=$1 $(strace_user)"
    [[ $status -eq 137 ]]
}

# A name added under the list's lock, as a person or a script adds one.
append_under_lock() {
    # shellcheck disable=SC2016 # the inner shell expands $1
    flock "$LIST" sh -c 'printf "newmap\r\n" >>"$1"' sh "$LIST" || fail "cannot append to the list"
}

# Writes the bytes of the file $1 over the list through its own inode, as
# an editor that keeps the file does: cut, then written whole.
save_through_inode() {
    cat "$1" >"$LIST" || fail "cannot write the list"
}

# The list's file is within its bound: twice the largest list it held and
# the room a protocol needs.
expect_file_bounded() {
    local what=$1 largest=$2 size
    size=$(stat -c %s "$LIST")
    ((size <= 2 * largest + SIZE_ROOM)) || fail "$what: the file is $size bytes, more than twice $largest + $SIZE_ROOM"
}

# The memory a run needs for the list file $1, in KiB: the base a peak is
# weighed against.
memory_of_plain_run() {
    local folder=$PWD
    mkdir -p "$work/plain" || fail "cannot make $work/plain"
    cd "$work/plain" || fail "cannot enter $work/plain"
    cp "$1" "$LIST"
    chmod 755 .
    chmod 644 "$LIST"
    [[ -z ${runner_user:-} ]] || chown "$runner_user" . "$LIST"
    measured_run
    [[ $status -eq 0 ]] || { cat "$work/stderr" >&2; fail "a run on the plain list failed"; }
    cd "$folder" || fail "cannot go back to $folder"
    cat "$work/peak"
}

# The last run, measured: $status, $work/before the file it found, $peak
# its peak memory in KiB.
last_run() {
    cp "$LIST" "$work/before"
    mode_before=$(stat -c %a "$LIST")
    measured_run
    peak=$(tail -n 1 "$work/peak")
}

# A run as the runner, its peak memory in KiB in $work/peak: GNU time runs
# as the runner, so that no larger program (setpriv) counts as the run.
measured_run() {
    : >"$work/peak" || fail "cannot make $work/peak"
    chmod 666 "$work/peak" || fail "cannot open $work/peak to the runner"
    run_wrapped "$(runner_wrapper) /usr/bin/time -q -f %M -o $work/peak"
}

# The outcome rule for the last run: exit 0, at most one line on stderr,
# nothing on stdout, the mode as it was, and the list the sorted form of
# one of the files given; or exit 1, one line naming the list, and the
# file byte for byte and mode as it was. Also its memory: at most
# MEMORY_FACTOR times the file, past $memory_base and MEMORY_ROOM. $outcome says which.
expect_outcome_rule() {
    local what=$1 right
    shift
    local limit=$((memory_base + MEMORY_ROOM + MEMORY_FACTOR * $(stat -c %s "$work/before") / 1024))
    ((peak <= limit)) || fail "$what: the run held $peak KiB, more than $limit KiB"
    if [[ $status -eq 1 ]]; then
        if [[ -s $work/stdout || $(wc -l <"$work/stderr") -ne 1 ]] || ! grep -q "^mapsort: $LIST: " "$work/stderr"; then
            cat "$work/stderr" >&2
            fail "$what: exit 1 without one line naming the list"
        fi
        cmp -s "$work/before" "$LIST" || fail "$what: the run refused ($(cat "$work/stderr")) but changed the file"
        [[ $(stat -c %a "$LIST") == "$mode_before" ]] || fail "$what: the run refused but changed the mode"
        outcome=refused
        echo "ok: $what: refused: $(cat "$work/stderr")"
        return
    fi
    [[ $status -eq 0 ]] || { cat "$work/stderr" >&2; fail "$what: exit $status"; }
    [[ ! -s $work/stdout && $(wc -l <"$work/stderr") -le 1 ]] ||
        { cat "$work/stdout" "$work/stderr" >&2; fail "$what: a completed run printed more than a line"; }
    [[ $(stat -c %a "$LIST") == "${list_mode:-640}" ]] || fail "$what: the mode is $(stat -c %a "$LIST")"
    for right; do
        sorted_form "$right" "$work/right"
        if cmp -s "$work/right" "$LIST"; then
            outcome=kept
            echo "ok: $what: kept as $(basename "$right")"
            return
        fi
    done
    fail "$what: exit 0 ($(cat "$work/stderr")), but the list is none of the right ones: $(names_in "$LIST" | cut -c1-600)"
}

# A list of 204 names, one a line with LF, among them Zenith.
make_list_204() {
    local i
    {
        printf 'Zenith\n'
        for ((i = 203; i > 0; i--)); do printf 'map%03d\n' "$i"; done
    } >"$work/old"
}

with_added() {
    { cat "$1"; printf 'newmap\r\n'; } >"$2"
}

# The file with the copy of the old list (the file $2) that an editor shows
# after the list's text taken out, written back through its inode; 1 if it
# shows none.
drop_old_copy() {
    python3 - "$1" "$2" <<'EOF'
import sys
data, old = open(sys.argv[1], "rb").read(), open(sys.argv[2], "rb").read()
at = data.rfind(old, data.find(b"\x1a") + 1 if b"\x1a" in data else len(data))
if at < 0:
    sys.exit(1)
with open(sys.argv[1], "r+b") as out:
    out.truncate(0)
    out.write(data[:at] + data[at + len(old):])
EOF
}

# Each edit a person makes of the file an editor shows them after a run was
# killed at its third sync: what the edit does, and whether it adds a name.
edit_after_kill() {
    local edit=$1
    case $edit in
        sed-case-fix) sed -i s/Zenith/zenith/ "$LIST" ;;
        drop-old-copy) drop_old_copy "$LIST" "$work/old" || return 1 ;;
        cut-last-byte) truncate -s -1 "$LIST" ;;
        crlf-and-a-name)
            sed -e 's/\r$//' -e 's/$/\r/' "$LIST" >"$work/crlf"
            printf 'newmap\r\n' >>"$work/crlf"
            save_through_inode "$work/crlf"
            ;;
    esac
}

one_edit_after_a_kill_at_the_third_sync() {
    local what="$1: killed at the third sync, then $2"
    put_linked_list "$work/old"
    kill_at_sync 3 || fail "$what: the run was not killed (exit $status: $(cat "$work/stderr"))"
    expect_file_bounded "$what" "$(stat -c %s "$work/old")"
    if ! edit_after_kill "$2"; then
        echo "note: $what: the file shows no copy of the old list to take out"
        return
    fi
    cp "$LIST" "$work/edited"
    last_run
    if [[ $2 == crlf-and-a-name ]]; then
        with_added "$work/old" "$work/old+added"
        expect_outcome_rule "$what" "$work/old+added" "$work/edited"
    else
        expect_outcome_rule "$what" "$work/old" "$work/edited"
    fi
}

edits_after_a_kill_at_the_third_sync() {
    local edit
    memory_base=$(memory_of_plain_run "$work/old")
    for edit in sed-case-fix drop-old-copy cut-last-byte crlf-and-a-name; do
        row one_edit_after_a_kill_at_the_third_sync "$1" "$edit"
    done
    rows_passed "$1"
}

test_an_edit_after_a_kill_at_the_third_sync_is_kept_or_refused() {
    need_kills
    make_list_204
    on_each_file_system edits_after_a_kill_at_the_third_sync
}

two_kills_at_a_sync_then_an_append() {
    local what="$1, $2: two kills at sync $3, then an append"
    list_mode=640 runner_user=''
    [[ $2 == linked ]] || runner_user=nobody:nogroup
    put_linked_list "$work/old"
    # The folder the runner cannot write: no hard link needed.
    [[ $2 == linked ]] || { rm backup.txt && chown root . && chmod 555 .; } || fail "cannot lock the folder"
    kill_at_sync "$3" || fail "$what: the first run was not killed (exit $status)"
    kill_at_sync "$3" || echo "note: $what: the second run ended before its sync $3 (exit $status)"
    expect_file_bounded "$what" "$(stat -c %s "$work/old+added")"
    append_under_lock
    last_run
    expect_outcome_rule "$what" "$work/old+added"
}

two_kills_then_an_append() {
    local layout sync
    memory_base=$(memory_of_plain_run "$work/old")
    with_added "$work/old" "$work/old+added"
    for layout in linked locked-folder; do
        if [[ $layout == locked-folder ]] && ! is_root; then
            echo "skipped: $layout: needs root to run as another user"
            continue
        fi
        for sync in 1 2 3; do
            row two_kills_at_a_sync_then_an_append "$1" "$layout" "$sync"
            chmod 755 .
        done
    done
    rows_passed "$1"
}

test_an_append_after_two_kills_in_a_row_is_kept() {
    need_kills
    make_list_204
    on_each_file_system two_kills_then_an_append
}

# What a power cut before the next run's sync may leave: the file as that
# run, killed at its sync before, left it ($work/synced), with each write
# it then made (traced into $work/writes, after the sync before) kept or
# not, and the last one kept in part: its first bytes, or its last ones
# after zeros, or none but the size. One state a file, $work/cut.N; prints
# how many.
torn_states() {
    python3 - "$work/synced" "$work/writes" "$work/cut" "$1" <<'EOF'
import re, sys
base = open(sys.argv[1], "rb").read()
syncs_before = int(sys.argv[4]) - 1
writes, syncs = [], 0
for line in open(sys.argv[2]):
    if re.match(r"^(?:\d+ +)?fsync\(", line):
        syncs += 1
    match = re.match(r'^(?:\d+ +)?pwrite64\(\d+, "((?:\\x[0-9a-f]{2})*)", \d+, (\d+)\) += (\d+)', line)
    if match and syncs == syncs_before:
        data = bytes.fromhex(match.group(1).replace("\\x", ""))[:int(match.group(3))]
        writes.append((int(match.group(2)), data))
states = []
def applied(content, offset, data):
    content = bytearray(content)
    if len(content) < offset + len(data):
        content.extend(b"\0" * (offset + len(data) - len(content)))
    content[offset:offset + len(data)] = data
    return bytes(content)
for count in range(len(writes)):
    content = base
    for offset, data in writes[:count]:
        content = applied(content, offset, data)
    offset, data = writes[count]
    for stop in sorted({1, 20, len(data) // 2, len(data) - 20, len(data) - 1}):
        if 0 < stop < len(data):
            states.append(applied(content, offset, data[:stop]))
            states.append(applied(content, offset, b"\0" * stop + data[stop:]))
    states.append(applied(content, offset, b"\0" * len(data)))
for number, state in enumerate(states):
    open(f"{sys.argv[3]}.{number}", "wb").write(state)
print(len(states))
EOF
}

a_kill_at_a_sync_then_a_power_cut_in_the_next_run() {
    local type=$1 sync=$2 next=$3 count n what
    put_linked_list "$work/old"
    kill_at_sync "$sync" || { echo "note: $type: a run makes fewer than $sync syncs"; return; }
    cp "$LIST" "$work/killed"
    # The next run, killed at its sync before, then traced up to its sync
    # $next: what it writes between them is what a power cut may tear.
    if ((next > 1)) && ! kill_at_sync $((next - 1)); then
        echo "note: $type: after a kill at sync $sync, the next run makes fewer than $((next - 1)) syncs"
        return
    fi
    cp "$LIST" "$work/synced"
    save_through_inode "$work/killed"
    run_wrapped "env ASAN_OPTIONS=detect_leaks=0 strace -f -qq -xx -s 100000000 -o $work/writes -e trace=pwrite64,fsync -e inject=fsync:signal=KILL:when=$next"
    count=$(torn_states "$next") || fail "cannot make the torn states"
    if ((count == 0)); then
        echo "note: $type: after a kill at sync $sync, the next run wrote nothing before its sync $next"
        return
    fi
    for ((n = 0; n < count; n++)); do
        what="$type: killed at sync $sync, then a power cut before the next run's sync $next (state $n of $count)"
        save_through_inode "$work/cut.$n"
        expect_file_bounded "$what" "$(stat -c %s "$work/old")"
        last_run
        expect_outcome_rule "$what" "$work/old" >/dev/null
    done
    echo "ok: $type: killed at sync $sync, then $count states of a power cut before the next run's sync $next"
}

# A list ending in one NUL, a run killed at its first sync, and what it
# wrote past the list's end torn by a power cut: zeros from the old end on,
# its own bytes after them.
a_list_ending_in_a_nul_then_a_torn_write() {
    local type=$1 zeros=$2 size grown
    local what="$type: a list ending in one NUL, killed at sync 1, what it wrote past the end zeroed for $zeros bytes"
    { cat "$work/old" && printf '\0'; } >"$work/old-nul"
    size=$(stat -c %s "$work/old-nul")
    put_linked_list "$work/old-nul"
    kill_at_sync 1 || fail "$what: the run was not killed (exit $status)"
    grown=$(($(stat -c %s "$LIST") - size))
    if ((grown <= 0)); then
        echo "note: $what: the run wrote nothing past the list's end"
        return
    fi
    ((zeros < grown)) || zeros=$grown
    dd if=/dev/zero of="$LIST" bs=1 seek="$size" count="$zeros" conv=notrunc status=none || fail "cannot zero"
    last_run
    expect_outcome_rule "$what" "$work/old-nul"
}

a_kill_then_a_power_cut_in_the_next_runs_header() {
    local sync next zeros
    memory_base=$(memory_of_plain_run "$work/old")
    for sync in 1 2 3 4; do
        for next in 1 2 3; do
            row a_kill_at_a_sync_then_a_power_cut_in_the_next_run "$1" "$sync" "$next"
        done
    done
    for zeros in 1 20 40 100; do
        row a_list_ending_in_a_nul_then_a_torn_write "$1" "$zeros"
    done
    rows_passed "$1"
}

test_a_power_cut_in_the_run_after_a_kill_leaves_no_header_as_names() {
    need_kills
    make_list_204
    on_each_file_system a_kill_then_a_power_cut_in_the_next_runs_header
}

thirteen_kills_at_a_sync() {
    local type=$1 sync=$2 kills largest
    largest=$(stat -c %s "$work/old")
    put_linked_list "$work/old"
    for ((kills = 1; kills <= 13; kills++)); do
        kill_at_sync "$sync" || break
        expect_file_bounded "$type: $kills kills at sync $sync" "$largest"
    done
    last_run
    expect_outcome_rule "$type: the run after $((kills - 1)) kills at sync $sync" "$work/old"
}

thirteen_kills_at_each_sync() {
    local sync
    memory_base=$(memory_of_plain_run "$work/old")
    for sync in 1 2 3 4; do
        row thirteen_kills_at_a_sync "$1" "$sync"
    done
    rows_passed "$1"
}

test_repeated_kills_keep_the_file_and_the_memory_bounded() {
    need_kills
    make_list_204
    on_each_file_system thirteen_kills_at_each_sync
}

# Lists no run touched, with NUL bytes and Ctrl-Z where a journal could
# stand: the run reads each as its plain text, and sorts it saying nothing,
# or refuses it leaving it as it was.
untouched_list() {
    local type=$1 shape=$2
    local what="$type: untouched list, $shape"
    python3 - "$shape" "$work/list" "$work/names" <<'EOF'
import sys
shape, out = sys.argv[1], sys.argv[2]
names = b"".join(b"map%04d\n" % n for n in range(1000, 0, -1))
open(sys.argv[3], "wb").write(names)
# Text like a journal's header, torn after its first line: to a run that
# did not write it, names like any other.
header = b"mapsort journal 2\nat=0000000000010000 old=0000000000000640 new=00000000000006c1\n"
data = {
    "nul-152-at-end": names + b"\0" * 152,
    "nul-151-at-end": names + b"\0" * 151,
    "nul-160-at-end": names + b"\0" * 160,
    "nul-4096-at-end": names + b"\0" * 4096,
    "ctrl-z-151-nuls-text": names + b"\x1a" + b"\0" * 151 + b"later\nnames\n",
    "one-nul-then-header-text": names + b"\0" + header,
    "sixteen-nul-runs-then-append": b"".join(names[n * 500:(n + 1) * 500] + b"\0" * 160 for n in range(16)),
}[shape]
open(out, "wb").write(data)
EOF
    memory_base=$(memory_of_plain_run "$work/names")
    put_linked_list "$work/list"
    [[ $shape != *-then-append ]] || append_under_lock
    cp "$LIST" "$work/as-found"
    last_run
    # Sorted, it is sorted in silence: nothing earlier to tell of. A run may
    # still refuse to rewrite it in place, leaving it as it was.
    expect_outcome_rule "$what" "$work/as-found"
    [[ $outcome == refused || ! -s $work/stderr ]] ||
        fail "$what: a list no run touched was sorted with a notice: $(cat "$work/stderr")"
}

untouched_lists() {
    local shape
    for shape in nul-152-at-end nul-151-at-end nul-160-at-end nul-4096-at-end ctrl-z-151-nuls-text \
        one-nul-then-header-text sixteen-nul-runs-then-append; do
        row untouched_list "$1" "$shape"
    done
    rows_passed "$1"
}

test_lists_no_run_touched_read_as_their_text() {
    need_kills
    on_each_file_system untouched_lists
}

# The words a run refuses a list with more names than a list may hold, its
# numbers masked.
too_many_names_refusal() {
    local folder=$PWD
    mkdir -p "$work/overfull" || fail "cannot make $work/overfull"
    cd "$work/overfull" || fail "cannot enter $work/overfull"
    numbered_names $((MAX_MAP_ENTRIES + 1)) >"$LIST"
    run_mapsort
    [[ $status -eq 1 ]] || fail "a list of $((MAX_MAP_ENTRIES + 1)) names was not refused"
    cd "$folder" || fail "cannot go back to $folder"
    sed 's/[0-9][0-9]*/#/g' "$work/stderr"
}

full_list_edited_after_a_kill_by() {
    local type=$1 edit=$2 refusal=$3
    local what="$type: a full list killed at the third sync, then $edit"
    put_linked_list "$work/old"
    kill_at_sync 3 || fail "$what: the run was not killed (exit $status)"
    case $edit in
        case-fix-through-inode) sed s/Zenith/zenith/ "$LIST" >"$work/edit" && save_through_inode "$work/edit" ;;
        sed-case-fix) sed -i s/Zenith/zenith/ "$LIST" ;;
        cut-last-byte) truncate -s -1 "$LIST" ;;
    esac
    cp "$LIST" "$work/edited"
    last_run
    expect_outcome_rule "$what" "$work/old" "$work/edited"
    # Its text reads as a full list: refused, it must not be for too many,
    # which a person would settle by dropping a map.
    [[ $outcome == kept || $(sed 's/[0-9][0-9]*/#/g' "$work/stderr") != "$refusal" ]] ||
        fail "$what: refused as a list of too many names: $(cat "$work/stderr")"
}

full_list_edited_after_a_kill() {
    local edit refusal
    memory_base=$(memory_of_plain_run "$work/old")
    refusal=$(too_many_names_refusal)
    for edit in case-fix-through-inode sed-case-fix cut-last-byte; do
        row full_list_edited_after_a_kill_by "$1" "$edit" "$refusal"
    done
    rows_passed "$1"
}

test_a_full_list_edited_after_a_kill_is_kept_or_refused_with_the_right_count() {
    need_kills
    {
        printf 'Zenith\n'
        for ((i = MAX_MAP_ENTRIES - 1; i > 0; i--)); do printf 'map%04d\n' "$i"; done
    } >"$work/old"
    on_each_file_system full_list_edited_after_a_kill
}

# The list's set-id bits, through a kill at each step of its rewrite by
# its owner (a write by anyone but root clears them until the run puts
# them back): the run refuses before its first byte, or they stay, after
# the kill and after the next run.
set_id_through_a_kill() {
    local type=$1 call n
    list_mode=$2 runner_user=nobody:nogroup
    read -r call n <<<"$3"
    local what="$type: mode $list_mode, killed at $call #$n"
    put_linked_list "$work/old"
    run_wrapped "env ASAN_OPTIONS=detect_leaks=0 strace -f -qq -o /dev/null -e trace=$call -e inject=$call:signal=KILL:when=$n -u nobody"
    if [[ $status -ne 137 ]]; then
        echo "note: $what: the run was not killed there (exit $status: $(cat "$work/stderr"))"
        [[ $status -ne 1 ]] || cmp -s "$work/old" "$LIST" || fail "$what: the run refused but changed the list"
        [[ $(stat -c %a "$LIST") == "$list_mode" ]] || fail "$what: the run ended with mode $(stat -c %a "$LIST")"
        return
    fi
    if ! cmp -s "$work/old" "$LIST"; then
        [[ $(stat -c %a "$LIST") == "$list_mode" ]] ||
            fail "$what: the list was written, and its mode is $(stat -c %a "$LIST")"
    fi
    last_run
    expect_outcome_rule "$what" "$work/old"
}

set_id_through_kills() {
    local mode point
    runner_user=nobody:nogroup
    memory_base=$(memory_of_plain_run "$work/old")
    runner_user=''
    for mode in 4755 2755; do
        for point in "fchmod 1" "fchmod 2" "fsync 1" "fsync 2" "fsync 3" "fsync 4" "pwrite64 2" "pwrite64 3"; do
            row set_id_through_a_kill "$1" "$mode" "$point"
        done
    done
    rows_passed "$1"
}

test_set_id_bits_are_never_lost_to_a_kill_in_a_rewrite_in_place() {
    need_kills
    need_root
    make_list_204
    on_each_file_system set_id_through_kills
}
