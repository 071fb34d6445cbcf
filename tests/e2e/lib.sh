# Helpers for the end-to-end tests: each case runs the real mapsort binary in
# a temporary folder of its own, on real files.

: "${MAPSORT:?MAPSORT must name the mapsort binary}"
MAPSORT=$(realpath "$MAPSORT")
# The helper that words errors as the tool's C library does (see
# load_error_words); a case runs in a folder of its own.
if [[ -n ${MAPSORT_ERROR_TEXT:-} ]]; then MAPSORT_ERROR_TEXT=$(realpath "$MAPSORT_ERROR_TEXT"); fi
LIST=allowedmaps.txt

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

cleanup() {
    cd / || return
    if [[ -d $work/disk ]] && mountpoint -q "$work/disk"; then umount "$work/disk"; fi
    chmod -R u+rwx "$work" 2>/dev/null
    rm -rf "$work"
}

# $work holds the test's own files; the list lives in $work/srv.
begin_case() {
    work=$(mktemp -d "${TMPDIR:-/tmp}/mapsort-e2e.XXXXXX") || fail "no temporary folder"
    trap cleanup EXIT
    chmod 755 "$work"
    # A copy any user may run: the build folder may be private to its owner.
    install -m 755 "$MAPSORT" "$work/" || fail "cannot copy $MAPSORT"
    MAPSORT=$work/$(basename "$MAPSORT")
    mkdir "$work/srv"
    cd "$work/srv" || fail "cannot enter $work/srv"
    load_error_words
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
# followed by a Ctrl-Z byte and more, as when an in-place rewrite keeps its
# journal at the list's end; a Ctrl-Z ends a list's text.
holds_old_list() {
    local file=$1 old=$2 size
    cmp -s "$old" "$file" && return 0
    size=$(stat -c %s "$old")
    cmp -s -n "$size" "$old" "$file" && [[ $(tail -c +$((size + 1)) "$file" | head -c 1) == $'\x1a' ]]
}

# The list's text in a file: its bytes before the first Ctrl-Z, or all of
# them.
list_text() {
    local end
    end=$(LC_ALL=C grep -a -b -o -m 1 $'\x1a' "$1" | head -n 1 | cut -d: -f1)
    if [[ -n $end ]]; then head -c "$end" "$1"; else cat "$1"; fi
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

# The words the C library the tool was built with gives for each error the
# tests make a run meet, by name: error_words[EIO]. The tool's messages
# carry them. The helper is built like the tool and run the same way. The
# Windows build words the errors a run under Wine meets with a table of its
# own (platform_files_windows.cpp), in these words.
declare -A error_words
load_error_words() {
    if [[ -n ${MAPSORT_WINE:-} ]]; then
        error_words=([EACCES]="Permission denied" [EBUSY]="Device or resource busy" [EFBIG]="File too large"
            [EIO]="Input/output error" [ENOENT]="No such file or directory" [ENOSPC]="No space left on device")
        return
    fi
    local names=(EACCES EBUSY EFBIG EIO ENOENT ENOSPC) text i
    local -a words
    [[ -n ${MAPSORT_ERROR_TEXT:-} ]] || fail "MAPSORT_ERROR_TEXT must name the error_text helper"
    text=$("${runner[@]}" "$MAPSORT_ERROR_TEXT" "${names[@]}") || fail "the error_text helper failed"
    mapfile -t words <<<"$text"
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

# Records the calls of a plain run on a copy of the list, to find which
# occurrence of a call to fail: the loader's own calls come first.
probe_calls() {
    mkdir "$work/probe" && cp "$LIST" "$work/probe/"
    (cd "$work/probe" && strace -f -qq -o "$work/probe.trace" "${runner[@]}" "$MAPSORT")
    rm -rf "$work/probe"
}

# The occurrence number of the first SYSCALL call whose line matches REGEX
# in the last recorded trace, $work/probe.trace.
occurrence() {
    awk -v call="$1" -v pattern="$2" '
        index($0, " " call "(") { n++; if ($0 ~ pattern) { print n; exit } }' "$work/probe.trace"
}

# The list of names map0 .. map<n-1>, one a line.
numbered_names() {
    local i
    for ((i = 0; i < $1; i++)); do printf 'map%d\r\n' "$i"; done
}
