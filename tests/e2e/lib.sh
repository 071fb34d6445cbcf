# Helpers for the end-to-end tests: each case runs the real mapsort binary in
# a temporary folder of its own, on real files.

: "${MAPSORT:?MAPSORT must name the mapsort binary}"
MAPSORT=$(realpath "$MAPSORT")
# The helper that words errors as the tool's system does (see
# load_error_words); a case runs in a folder of its own.
if [[ -n ${MAPSORT_ERROR_TEXT:-} ]]; then MAPSORT_ERROR_TEXT=$(realpath "$MAPSORT_ERROR_TEXT"); fi
if [[ -n ${MAPSORT_HOLD_FILE:-} ]]; then MAPSORT_HOLD_FILE=$(realpath "$MAPSORT_HOLD_FILE"); fi
if [[ -n ${MAPSORT_JOURNAL_LAYOUT:-} ]]; then MAPSORT_JOURNAL_LAYOUT=$(realpath "$MAPSORT_JOURNAL_LAYOUT"); fi
LIST=allowedmaps.txt
# The tests' own folder, whatever folder they were started from and by
# whatever path: a case works in a folder of its own.
# shellcheck disable=SC2034 # the test scripts use it
E2E_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

# The limits a run keeps, from the tool's own header, each a variable of
# its name (MAX_MAP_ENTRIES, MAX_MAP_NAME, LOCK_WAIT_SECONDS, WALK_SECONDS,
# MAX_LIST_MIB): a test says them as the run does.
while read -r limit value; do
    printf -v "$limit" %s "$value"
done < <(sed -n 's/^inline constexpr int \([A-Z_]*\) = \([0-9]*\);.*/\1 \2/p' "$E2E_DIR/../../src/run_limits.h")
: "${MAX_MAP_ENTRIES:?}" "${MAX_MAP_NAME:?}" "${LOCK_WAIT_SECONDS:?}" "${WALK_SECONDS:?}" "${MAX_LIST_MIB:?}"

# How long a test waits for what a run or another program must do: on a
# quiet machine that takes milliseconds, on a busy one seconds. The bound
# only ends a test whose awaited event never comes, with a message that
# names it, before CTest's own limit for the whole case.
WAIT_SECONDS=180

# What runs the binary, if it is not for this machine, each named for what
# it is (its words in one string, split at spaces): MAPSORT_WINE for the
# Windows build, MAPSORT_EMULATOR for a build for another processor, run
# under an emulator such as qemu-user. The tests use `runner`.
[[ -z ${MAPSORT_WINE:-} || -z ${MAPSORT_EMULATOR:-} ]] || { echo "MAPSORT_WINE and MAPSORT_EMULATOR both set" >&2; exit 1; }
read -r -a runner <<<"${MAPSORT_WINE:-${MAPSORT_EMULATOR:-}}"

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

skip() {
    echo "SKIP: $*" >&2
    exit 77
}

# Files a test had to make outside $work (another user's plants in a
# shared folder): removed with it, however the test ends.
outside_work=()

cleanup() {
    ((${#outside_work[@]} == 0)) || rm -f -- "${outside_work[@]}"
    cd / || return
    if [[ -d $work/disk ]] && mountpoint -q "$work/disk"; then umount "$work/disk"; fi
    chmod -R u+rwx "$work" 2>/dev/null
    rm -rf "$work"
}

# $work holds the test's own files; the list lives in $work/srv. The
# system's folder for temporary files, TMPDIR, is the test's own too,
# $work/tmp, which any user may write: what a run leaves there shows, and
# no test meets another's files.
begin_case() {
    work=$(mktemp -d "${TMPDIR:-/tmp}/mapsort-e2e.XXXXXX") || fail "no temporary folder"
    trap cleanup EXIT
    chmod 755 "$work"
    # A copy any user may run: the build folder may be private to its owner.
    install -m 755 "$MAPSORT" "$work/" || fail "cannot copy $MAPSORT"
    MAPSORT=$work/$(basename "$MAPSORT")
    mkdir -m 1777 "$work/tmp" || fail "cannot make $work/tmp"
    export TMPDIR=$work/tmp
    mkdir "$work/srv"
    cd "$work/srv" || fail "cannot enter $work/srv"
    load_error_words
}

# A fresh folder, entered, holding the list with the bytes of a printf
# format; on the path "in-place" the list has a second hard link,
# backup.txt, so that a run rewrites it in place.
set_up_folder() {
    local folder=$1 bytes=$2 path=${3:-replace}
    cd "$work" || fail "cannot enter $work"
    rm -rf "$folder"
    mkdir "$folder" || fail "cannot make $folder"
    cd "$folder" || fail "cannot enter $folder"
    put_list "$bytes"
    if [[ $path == in-place ]]; then ln "$LIST" backup.txt; fi
}

# The names such a folder holds on the given path.
folder_names() {
    if [[ $1 == in-place ]]; then echo "$LIST" backup.txt; else echo "$LIST"; fi
}

expect_temporary_folder_empty() {
    [[ -z $(ls -A "$TMPDIR") ]] || fail "${1:+$1: }left in the temporary folder: $(ls -A "$TMPDIR")"
}

is_root() { [[ $(id -u) -eq 0 ]]; }

# The bytes given as a printf format, into a file.
put_bytes() { printf "$2" >"$1"; }
put_list() { put_bytes "$LIST" "$1"; }

show_bytes() { od -An -c "$1" | head -20; }

expect_file_bytes() {
    local file=$1 format=$2
    printf "$format" >"$work/expected"
    cmp -s "$work/expected" "$file" || {
        echo "expected:" >&2; show_bytes "$work/expected" >&2
        echo "found:" >&2; show_bytes "$file" >&2
        fail "$file does not hold the expected bytes"
    }
}

expect_list() { expect_file_bytes "$LIST" "$1"; }

# Whether a file holds the old list (the file $2 holds it): as it was, or
# followed by a Ctrl-Z byte and more, or with its last byte, whitespace,
# made a Ctrl-Z and more after it, as when an in-place rewrite keeps its
# journal in the list; a Ctrl-Z ends a list's text.
holds_old_list() {
    local file=$1 old=$2 size
    cmp -s "$old" "$file" && return 0
    size=$(stat -c %s "$old")
    cmp -s -n "$size" "$old" "$file" && [[ $(tail -c +$((size + 1)) "$file" | head -c 1) == $'\x1a' ]] && return 0
    [[ $(tail -c 1 "$old") =~ ^[[:space:]]?$ ]] && cmp -s -n $((size - 1)) "$old" "$file" &&
        [[ $(tail -c +"$size" "$file" | head -c 1) == $'\x1a' ]]
}

# The list's text in a file: its bytes before the first Ctrl-Z, or all of
# them.
list_text() {
    local end
    end=$(LC_ALL=C grep -a -b -o -m 1 $'\x1a' "$1" | head -n 1 | cut -d: -f1)
    if [[ -n $end ]]; then head -c "$end" "$1"; else cat "$1"; fi
}

# Whether the text TEXT is the old list OLD, or the old list but for its
# last byte, whitespace, which an in-place rewrite made the Ctrl-Z that
# ends its text: the same names.
is_old_text() {
    local old=$1 text=$2
    cmp -s "$old" "$text" && return 0
    [[ $(tail -c 1 "$old") =~ ^[[:space:]]?$ ]] && head -c -1 "$old" | cmp -s - "$text"
}

# Whether a file carries more than its text: a Ctrl-Z and what follows.
carries_more_than_text() {
    LC_ALL=C grep -a -q $'\x1a' "$1"
}

run_mapsort() { run_wrapped "" "$@"; }

# Runs mapsort under a wrapper command (its words in one string, split at
# spaces; empty for none), keeping its status and output.
# With MAPSORT_VALGRIND set, plain runs go through valgrind's memcheck, and
# any error it finds fails the run.
run_wrapped() {
    local -a wrapper
    read -r -a wrapper <<<"$1"
    shift
    if [[ ${#wrapper[@]} -eq 0 && -n ${MAPSORT_VALGRIND:-} ]]; then
        # valgrind's own temporary files go to the test's folder: the
        # run's TMPDIR may be on a full disk, and the tool reads none.
        mkdir -p "$work/valgrind"
        # shellcheck disable=SC2054 # the comma belongs to the option
        wrapper=(env "TMPDIR=$work/valgrind"
            valgrind -q --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite,indirect)
    fi
    "${wrapper[@]}" "${runner[@]}" "$MAPSORT" "$@" >"$work/stdout" 2>"$work/stderr"
    status=$?
    # qemu-user reports a program that a signal ended with a core dump on
    # the program's stderr; that line is the emulator's, not the tool's.
    if [[ -n ${MAPSORT_EMULATOR:-} ]] && ((status > 128)); then
        sed -i '/^qemu: uncaught target signal [0-9]* (.*)/d' "$work/stderr"
    fi
}

# Runs mapsort after a shell command that sets a limit (ulimit ...).
run_limited() {
    bash -c "$1"'; exec "$@"' limited "${runner[@]}" "$MAPSORT" >"$work/stdout" 2>"$work/stderr"
    status=$?
}

expect_success() {
    [[ $status -eq 0 ]] || { cat "$work/stderr" >&2; fail "exit status $status, expected 0"; }
    [[ ! -s $work/stdout && ! -s $work/stderr ]] || { cat "$work/stdout" "$work/stderr" >&2; fail "a completed run printed something"; }
}

# Status 0, nothing on stdout, and exactly this one line on stderr (which
# a Windows build ends with CR LF).
expect_notice() {
    [[ $status -eq 0 ]] || { cat "$work/stderr" >&2; fail "exit status $status, expected 0"; }
    [[ ! -s $work/stdout ]] || fail "the run printed on stdout"
    [[ $(wc -l <"$work/stderr") -eq 1 && $(tr -d '\r' <"$work/stderr") == "mapsort: $LIST: $1" ]] || {
        [[ -s $work/stderr ]] || echo "(the run printed nothing)" >&2
        cat "$work/stderr" >&2
        fail "expected the one line: mapsort: $LIST: $1"
    }
}

# One line on stderr naming the list and the reason, status 1, nothing on stdout.
expect_failure() {
    local reason=$1
    [[ $status -eq 1 ]] || { cat "$work/stderr" >&2; fail "exit status $status, expected 1"; }
    [[ ! -s $work/stdout ]] || fail "a failed run printed on stdout"
    [[ $(wc -l <"$work/stderr") -eq 1 ]] || { cat "$work/stderr" >&2; fail "expected exactly one line on stderr"; }
    grep -q "^mapsort: allowedmaps.txt: .*$reason" "$work/stderr" || {
        cat "$work/stderr" >&2
        fail "the message does not say '$reason'"
    }
}

keep_original() { cp -p "$LIST" "$work/original"; keep_original_stat; }
keep_original_stat() { stat -c '%i %s %y %z' "$LIST" >"$work/original.stat"; }

# The file a name leads to, as its file system numbers it.
inode_of() { stat -L -c %i "$1"; }

# That the name FILE still leads to the file numbered INODE (same: it was
# rewritten in place) or to another one (replaced). WHAT, if given, says
# which case.
expect_inode() {
    local file=$1 how=$2 inode=$3 what=${4:+$4: } now
    now=$(inode_of "$file")
    case $how in
        same) [[ $now == "$inode" ]] || fail "$what$file was replaced, not rewritten in place" ;;
        replaced) [[ $now != "$inode" ]] || fail "$what$file was rewritten in place, not replaced" ;;
        *) fail "expect_inode: no such outcome: $how" ;;
    esac
}

# That two names still lead to one file: a hard link kept. WHAT, if
# given, says which case.
expect_same_file() {
    [[ $(inode_of "$1") == $(inode_of "$2") ]] || fail "${3:+$3: }$1 and $2 are no longer the same file"
}

# Byte for byte as it was, and not even touched.
expect_list_untouched() {
    cmp -s "$work/original" "$LIST" || { show_bytes "$LIST" >&2; fail "the list changed"; }
    expect_list_stat_unchanged
}

expect_list_stat_unchanged() {
    [[ $(stat -c '%i %s %y %z' "$LIST") == "$(cat "$work/original.stat")" ]] || fail "the list file was touched"
}

expect_list_is_original() {
    cmp -s "$work/original" "$LIST" || { show_bytes "$LIST" >&2; fail "the list is not the original"; }
}

# Nothing left behind in the folder: exactly these names.
expect_folder_holds() {
    local expected found
    expected=$(printf '%s\n' "$@" | sort)
    found=$(find . -mindepth 1 -maxdepth 1 -printf '%P\n' | sort)
    [[ $found == "$expected" ]] || fail "the folder holds [${found//$'\n'/ }], expected [${expected//$'\n'/ }]"
}

# A user without special rights: root drops to nobody, anyone else stays
# themselves (and so does root under Wine, whose prefix belongs to root).
as_user() {
    if is_root && [[ -z ${MAPSORT_WINE:-} ]]; then
        echo "setpriv --reuid=nobody --regid=nogroup --clear-groups --"
    fi
}

give_to_user() {
    if is_root; then chown nobody:nogroup "$@"; fi
}

need_root() { is_root || skip "needs root to create files of another owner"; }

# For what only a POSIX build can do (owners, signals, resource limits,
# tracing): a Windows build under Wine skips it. A POSIX build under an
# emulator makes the same system calls, and does not.
need_native() {
    [[ -z ${MAPSORT_WINE:-} ]] || skip "$1: not for the Windows build under Wine"
}

# For a limit on the run's address space: an emulator lives in the same
# address space as the program it runs, and needs more of it than any such
# limit leaves.
need_own_address_space() {
    need_native "$1"
    [[ -z ${MAPSORT_EMULATOR:-} ]] || skip "$1: the emulator ($MAPSORT_EMULATOR) shares the limit"
}

# The words the system the tool was built for gives for each error the
# tests make a run meet, by name: error_words[EIO]. The tool's messages
# carry them. The helper is built like the tool and run the same way: the
# C library's words, or under Wine the words the Windows module gets from
# the system for the Windows error a run meets there.
declare -A error_words
load_error_words() {
    local names=(EACCES EBUSY EFBIG EIO ENOENT ENOSPC EROFS) i
    local -a words
    [[ -n ${MAPSORT_ERROR_TEXT:-} ]] || fail "MAPSORT_ERROR_TEXT must name the error_text helper"
    # Into files, as the tool's output goes: the programs Wine starts beside
    # the first program of a case would hold a pipe open, and CTest would
    # wait for them to end.
    "${runner[@]}" "$MAPSORT_ERROR_TEXT" "${names[@]}" >"$work/error_words" 2>"$work/error_text.err" </dev/null ||
        { cat "$work/error_text.err" >&2; fail "the error_text helper failed"; }
    mapfile -t words <"$work/error_words"
    [[ ${#words[@]} -eq ${#names[@]} ]] || fail "the error_text helper gave ${#words[@]} lines for ${#names[@]} errors"
    for i in "${!names[@]}"; do
        [[ -n ${words[i]} ]] || fail "no words for ${names[i]}"
        # shellcheck disable=SC2034 # the test scripts use it
        error_words[${names[i]}]=${words[i]}
    done
}

# A fresh file system of a given type (ext4, ext2, btrfs) in a sparse image
# of SIZE MiB, mounted on $work/disk, where cleanup unmounts it; the test
# goes on in its folder srv. Further arguments go to mkfs.
mount_image() {
    local type=$1 size=$2
    shift 2
    need_root
    command -v "mkfs.$type" >/dev/null || skip "mkfs.$type is not installed"
    rm -f "$work/disk.img"
    truncate -s "${size}M" "$work/disk.img" || fail "cannot make an image file"
    "mkfs.$type" "$@" "$work/disk.img" >/dev/null 2>&1 || skip "cannot make a $type file system here"
    mkdir -p "$work/disk"
    mount -o loop "$work/disk.img" "$work/disk" 2>/dev/null || skip "cannot mount a $type image here"
    mkdir "$work/disk/srv"
    cd "$work/disk/srv" || fail "cannot enter the $type image"
}

unmount_image() {
    cd "$work" || fail "cannot leave the image"
    umount "$work/disk" || fail "cannot unmount the image"
    rm -f "$work/disk.img"
}

need_strace() {
    need_native "traces system calls"
    command -v strace >/dev/null || skip "strace is not installed"
    strace -f -o /dev/null true 2>/dev/null || skip "strace cannot trace here"
}

# A wrapper that runs mapsort under strace with the given -e options.
# LeakSanitizer cannot work under ptrace, so it is off for traced runs.
traced() {
    local options="env ASAN_OPTIONS=detect_leaks=0 strace -f -qq -o $work/trace"
    local expression
    for expression in "$@"; do options+=" -e $expression"; done
    echo "$options"
}

# Waits until a command succeeds, looking again every hundredth of a
# second: WHAT names what is awaited, PID (or nothing) the process that
# must bring it about. Returns 1 once that process has ended without it;
# fails once the wait is past WAIT_SECONDS, naming WHAT.
wait_for() {
    local what=$1 pid=$2 deadline=$((SECONDS + WAIT_SECONDS))
    shift 2
    until "$@"; do
        if [[ -n $pid ]] && ! kill -0 "$pid" 2>/dev/null; then
            # It may have come just before the end.
            "$@"
            return
        fi
        ((SECONDS < deadline)) || fail "waited $WAIT_SECONDS s for $what"
        sleep 0.01
    done
}

# Whether another process holds the lock on file $1 (flock's, which a run
# takes): taking it without waiting fails. No list of the system's locks is needed, which a container
# may not show.
lock_is_taken() { ! flock -n "$1" true; }

# Traces a run on the current folder, with the strace options given, into
# $work/probe.trace: it shows which call a later run on a folder set up the
# same way is to fail, stop or kill at. The folder is then as the run left
# it: set it up again for that later run.
probe() {
    env ASAN_OPTIONS=detect_leaks=0 strace -f -qq -o "$work/probe.trace" "$@" "${runner[@]}" "$MAPSORT" \
        >"$work/probe.out" 2>&1 || { cat "$work/probe.out" >&2; fail "the probe run failed"; }
}

# The tool's calls in the probe's trace, one a line, from the opening of the
# list on (a loader's or an emulator's own calls come before): the call, its
# number among all the run's calls of that name, as strace's
# inject=CALL:...:when=N counts them, and the line.
probed_calls() {
    awk '{ text = $0; sub(/^[0-9]+ +/, "", text) }
         match(text, /^[a-z0-9_]+\(/) {
             name = substr(text, 1, RLENGTH - 1)
             n = ++count[name]
             if (!tool && name == "openat" && index(text, "\"allowedmaps.txt\"")) tool = 1
             if (tool) print name, n, text
         }' "$work/probe.trace"
}

# "CALL N" for the NTH (by default the first) call CALL of the tool whose
# line in the probe's trace matches the extended regular expression
# PATTERN; call_before gives the tool's call just before that one, as
# "NAME N": a run stopped there has not made CALL yet. occurrence gives N
# alone. Nothing when the probe shows no such call.
call_at() { find_call at "$@"; }
call_before() { find_call before "$@"; }
occurrence() { call_at "$@" | cut -d' ' -f2; }
find_call() {
    probed_calls | awk -v where="$1" -v call="$2" -v pattern="${3:-}" -v nth="${4:-1}" '
        $1 == call && $0 ~ pattern && ++seen == nth {
            if (where == "at") print $1, $2; else if (prev != "") print prev
            exit
        }
        { prev = $1 " " $2 }'
}

# Kills the run at the Nth call of a kind (the call is not made), as a
# kill leaves the list: what was written stays. Further words go to strace.
kill_run_at() {
    local call=$1 n=$2
    shift 2
    run_wrapped "$(traced "trace=$call" "inject=$call:signal=KILL:when=$n") $*"
    [[ $status -eq 137 ]] || { cat "$work/stderr" >&2; fail "the run was not killed at $call #$n (status $status)"; }
}

# Cuts an in-place rewrite of the file OLD into the file NEW short: the
# run is killed as it is about to sync step STEP (0 to 4) of it, its fsync
# number STEP + 1 (src/rewrite_journal.h: 2 is the journal whole, 3 the
# sorted list written over the old). The list must have another hard link,
# and then hold just what the rewrite's steps up to that one write.
# Further words go to strace.
kill_rewrite_after_step() {
    local step=$1 old=$2 new=$3
    shift 3
    kill_run_at fsync $((step + 1)) "$@"
    journal_file "$old" "$new" "$step" "$work/rewritten"
    cmp -s "$work/rewritten" "$LIST" || fail "killed after step $step, the list is not what the steps up to it write"
}

need_journal_layout() {
    [[ -n ${MAPSORT_JOURNAL_LAYOUT:-} ]] || fail "MAPSORT_JOURNAL_LAYOUT must name the journal_layout helper"
}

# Where an in-place rewrite of the file OLD into the file NEW puts each
# piece, as the tool's own code says (the journal_layout helper): its
# numbers in journal[old_size], journal[new_size], journal[barred_size],
# journal[barrier_at], journal[journal_start], journal[body_start],
# journal[journal_end] and journal[sector], the header's sector in
# hexadecimal digits in journal[header].
declare -A journal
read_journal_layout() {
    local said name value
    need_journal_layout
    said=$("${runner[@]}" "$MAPSORT_JOURNAL_LAYOUT" "$1" "$2") || fail "the journal_layout helper failed"
    journal=()
    # shellcheck disable=SC2034 # the test scripts use it
    while read -r name value; do journal[$name]=${value%$'\r'}; done <<<"$said"
}

# The list file as an in-place rewrite of the file OLD into the file NEW
# leaves it once its steps up to STEP (0 to 4) are written, into the file
# OUT, as the tool's own code makes it (the journal_layout helper).
journal_file() {
    need_journal_layout
    "${runner[@]}" "$MAPSORT_JOURNAL_LAYOUT" "$@" || fail "the journal_layout helper failed"
}

# The process a trace shows stopped by SIGSTOP, if any.
stopped_in() {
    awk '/--- stopped by SIGSTOP ---/ { print $1; exit }' "$1" 2>/dev/null
}

# Starts a run in the background, traced into $work/trace, that stops right
# after the call given as "CALL N" (strace delivers SIGSTOP there), and
# returns once it is stopped: $held is the run's process, $held_job what to
# wait for. Further words go before the tracer (who runs it, say). A test
# that fails meanwhile kills the run.
start_held() {
    local call n
    read -r call n <<<"$1"
    shift
    local -a wrapper
    read -r -a wrapper <<<"$* $(traced "trace=$call" "inject=$call:signal=SIGSTOP:when=$n")"
    rm -f "$work/trace"
    "${wrapper[@]}" "${runner[@]}" "$MAPSORT" >"$work/stdout" 2>"$work/stderr" &
    held_job=$!
    held=
    trap 'kill -KILL ${held:-} "$held_job" 2>/dev/null; cleanup' EXIT
    wait_for "the run to stop at $call #$n" "$held_job" held_run_stopped ||
        { cat "$work/stderr" >&2; fail "the run ended before it reached $call #$n"; }
}

held_run_ended() { ! kill -0 "$held_job" 2>/dev/null; }

held_run_stopped() {
    held=$(stopped_in "$work/trace")
    [[ -n $held ]]
}

# Lets the held run go on, and waits for it to end: $status is its exit
# status.
resume_held() {
    kill -CONT "$held" || fail "the stopped run is gone"
    wait_for "the run to end once let go on from its stop" "" held_run_ended
    wait "$held_job"
    status=$?
    held=
}

# Whether the last run, whatever befell it, kept its promise: it completed
# in silence with the sorted list (the file SORTED) alone; or it failed
# with one line naming the list, and the list's text is the old one (the
# file OLD), or the sorted one where the line says it is in place, or
# where the line says that putting the original back failed too, the old
# or the sorted one with a copy of the original at its end for the next
# run; or, where the test sent it a signal (--signalled), the signal ended
# it without a word, and the list is the old or the sorted one. Only a list
# rewritten in place (--in-place) may carry the journal of its rewrite
# after its text; --torn-writes: the disk may cut a
# write short, so that putting the original back may fail halfway, leaving
# neither. A copy of the old list that the line names as left or kept must
# hold it; $kept_copy names it. What breaks the promise is said, WHAT first,
# in $broken_promise.
promise_kept() {
    local in_place='' torn='' killed=''
    while [[ $1 == --* ]]; do
        case $1 in
            --in-place) in_place=1 ;;
            --torn-writes) torn=1 ;;
            --signalled) killed=1 ;;
            *) fail "promise_kept: no option $1" ;;
        esac
        shift
    done
    local what=$1 old=$2 sorted=$3 text=$LIST
    broken_promise='' kept_copy=''
    if [[ -n $in_place ]]; then
        list_text "$LIST" >"$work/list-text"
        text=$work/list-text
    fi
    if [[ $status -eq 0 ]]; then
        [[ ! -s $work/stdout && ! -s $work/stderr ]] || broken_promise="a completed run printed something"
        cmp -s "$sorted" "$LIST" || broken_promise+="${broken_promise:+; }exit 0, but the list is not the sorted list alone"
    elif [[ -n $killed ]] && ((status > 128)); then
        [[ ! -s $work/stdout && ! -s $work/stderr ]] || broken_promise="a run ended by signal $((status - 128)) printed something"
        cmp -s "$old" "$LIST" || cmp -s "$sorted" "$LIST" ||
            broken_promise+="${broken_promise:+; }ended by signal $((status - 128)), the list is neither the old nor the sorted one"
    elif [[ $status -ne 1 ]]; then
        broken_promise="exit status $status"
    elif [[ -s $work/stdout || $(wc -l <"$work/stderr") -ne 1 ]] || ! grep -q "^mapsort: $LIST: " "$work/stderr"; then
        broken_promise="not one line of failure"
    elif grep -q 'the sorted list is in place' "$work/stderr"; then
        cmp -s "$sorted" "$text" || broken_promise="the line says the sorted list is in place, but it is not"
    elif [[ -n $in_place ]] && grep -q 'putting the original list back failed too' "$work/stderr"; then
        carries_more_than_text "$LIST" || broken_promise="the line says a copy is kept at the list's end, but none is"
        [[ -n $torn ]] || is_old_text "$old" "$text" || cmp -s "$sorted" "$text" ||
            broken_promise+="${broken_promise:+; }the list's text is neither the old nor the sorted one"
    elif grep -q 'the list is unchanged$' "$work/stderr"; then
        # Unchanged means the very bytes: no Ctrl-Z or journal left after
        # the text either.
        cmp -s "$old" "$LIST" || broken_promise="the line says the list is unchanged, but its bytes changed"
    else
        is_old_text "$old" "$text" || broken_promise="the list is not the old one"
    fi
    kept_copy=$(sed -n 's/.* \(is left\|is kept\) as \([^:;]*\).*/\2/p' "$work/stderr")
    if [[ -n $kept_copy ]] && ! holds_old_list "$kept_copy" "$old"; then
        broken_promise+="${broken_promise:+; }$kept_copy does not hold the old list"
    fi
    if [[ -z $in_place ]] && carries_more_than_text "$LIST"; then
        broken_promise+="${broken_promise:+; }more than the list in a file that replaced it"
    elif carries_more_than_text "$LIST" && ! grep -q 'the next run\|the list is unchanged' "$work/stderr"; then
        broken_promise+="${broken_promise:+; }a journal is left, and no line says so"
    fi
    if [[ -n $broken_promise ]]; then
        broken_promise="$what: $broken_promise: $(cat "$work/stdout" "$work/stderr")"
        return 1
    fi
}

# Whether the next run, after one that left the journal of its rewrite at
# the list's end, makes the list the sorted one (the file SORTED) alone,
# saying at most that an earlier run was interrupted. Further words are the
# run's wrapper. What breaks it is said in $broken_promise.
next_run_settles() {
    local what=$1 sorted=$2
    shift 2
    broken_promise=''
    run_wrapped "$*"
    if [[ $status -ne 0 ]]; then
        broken_promise="exit status $status"
    elif [[ -s $work/stdout ]]; then
        broken_promise="it printed on stdout"
    elif [[ -s $work/stderr ]] && { [[ $(wc -l <"$work/stderr") -ne 1 ]] ||
        ! grep -q "^mapsort: $LIST: an earlier run was interrupted while rewriting it" "$work/stderr"; }; then
        broken_promise="it said more than that an earlier run was interrupted"
    elif ! cmp -s "$sorted" "$LIST"; then
        broken_promise="it did not leave the sorted list alone"
    fi
    if [[ -n $broken_promise ]]; then
        broken_promise="$what, then the next run: $broken_promise: $(cat "$work/stderr")"
        return 1
    fi
}

# The list of names map0 .. map<n-1>, one a line.
numbered_names() {
    local i
    for ((i = 0; i < $1; i++)); do printf 'map%d\r\n' "$i"; done
}
