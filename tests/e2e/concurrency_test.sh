# Runs that meet something else: another run, a program that holds the
# list's lock, another program saving the list between a run's read and its
# replacement, a signal while a temporary name exists, the folder deleted
# under a run. The order of events is forced, never left to timing: a run is
# stopped at a chosen system call (strace delivers SIGSTOP there) or waits
# for a lock the test holds, and the test looks at the trace to know it is
# there.

OLD='harbor\r\narena\r\nZenith\r\ncanyon\r\n'
OLD_SORTED='arena\r\ncanyon\r\nharbor\r\nZenith\r\n'
# Another program's save: unsorted, so a run that wrongly reports success
# without sorting it, or sorts it, shows; as long as OLD, so that a rewrite
# in place can keep the size.
NEWER='yankee\r\nbravos\r\nsierra\r\nalpha\r\n'

# The folder as a run finds it: OLD, and on the in-place path a second hard
# link to it.
set_up() {
    local path=$1
    cd "$work" || fail "cannot enter $work"
    rm -rf "$work/srv"
    mkdir "$work/srv" || fail "cannot reset the folder"
    cd "$work/srv" || fail "cannot enter the folder"
    put_list "$OLD"
    if [[ $path == in-place ]]; then ln "$LIST" backup.txt; fi
}

names_for() {
    if [[ $1 == in-place ]]; then echo "$LIST" backup.txt; else echo "$LIST"; fi
}

# Records every call of a run on a copy of this folder (hard links kept),
# under the given strace options: where a held or signalled run will be.
# LeakSanitizer cannot work under ptrace.
probe_folder() {
    rm -rf "$work/probe"
    cp -a . "$work/probe" || fail "cannot copy the folder"
    # shellcheck disable=SC2086 # options, split on purpose
    (cd "$work/probe" && ASAN_OPTIONS=detect_leaks=0 strace -f -qq -o "$work/probe.trace" ${1:-} "${runner[@]}" "$MAPSORT") ||
        fail "the probe run failed"
    rm -rf "$work/probe"
}

# "call n": the NTH call CALL whose line matches PATTERN in the probe, from
# the opening of the list on (an emulator makes calls of its own before,
# some of the same kind), as the call and its occurrence number; with
# "before", the call that comes just before it. A run stopped after the one
# before has not yet made CALL.
find_call() {
    awk -v where="$1" -v call="$2" -v pattern="$3" -v nth="${4:-1}" '
        { name = $2; sub(/\(.*/, "", name) }
        !started && name == "openat" && index($0, "\"allowedmaps.txt\"") { started = 1 }
        started && index($0, " " call "(") && $0 ~ pattern && ++seen == nth {
            if (where == "at") print name, count[name] + 1; else if (prev != "") print prev, count[prev]
            exit
        }
        { count[name]++; prev = name }' "$work/probe.trace"
}
stop_before() { find_call before "$@"; }
stop_at() { find_call at "$@"; }

# The places a run is stopped at, as "call n" from the probe of this folder.
# A look at the list's name in its folder, once the list is open: the lock's
# check, the check before replacing, and on the in-place path the check
# after writing. The writes on the in-place path: a Ctrl-Z at the list's
# end, the journal after it, then the sorted list over the old.
NAME_STAT='"allowedmaps.txt", \{.*\}, AT_SYMLINK_NOFOLLOW\)'
hold_point() {
    local where
    case $1 in
        'after the lock') where=$(stop_before newfstatat "$NAME_STAT" 1) ;;
        'after reading') where=$(stop_at pread64 '' 1) ;;
        'before the journal') where=$(stop_before pwrite64 '' 1) ;;
        'before the check') where=$(stop_before newfstatat "$NAME_STAT" 2) ;;
        'before the swap') where=$(stop_before renameat2 RENAME_EXCHANGE) ;;
        'before the write') where=$(stop_before pwrite64 '' 3) ;;
        'after the write') where=$(stop_before newfstatat "$NAME_STAT" 3) ;;
        *) fail "no hold point '$1'" ;;
    esac
    [[ -n $where ]] || fail "the probe shows no call for '$1'"
    echo "$where"
}

# Starts a run in the background that stops right after the given call
# ("call n"), and returns once it is stopped: $held is the run's process,
# $held_job what to wait for. A test that fails meanwhile kills it.
start_held() {
    local call n
    read -r call n <<<"$1"
    local -a wrapper
    read -r -a wrapper <<<"timeout 20 $(traced "trace=$call" "inject=$call:signal=SIGSTOP:when=$n")"
    rm -f "$work/trace"
    "${wrapper[@]}" "${runner[@]}" "$MAPSORT" >"$work/stdout" 2>"$work/stderr" &
    held_job=$!
    held=
    trap 'if [[ -n $held ]]; then kill -KILL "$held" 2>/dev/null; fi; cleanup' EXIT
    local tries
    for ((tries = 0; tries < 2000; tries++)); do
        held=$(awk '/--- stopped by SIGSTOP ---/ { print $1; exit }' "$work/trace" 2>/dev/null)
        [[ -z $held ]] || return 0
        kill -0 "$held_job" 2>/dev/null || { cat "$work/stderr" >&2; fail "the run ended before it reached $call #$n"; }
        sleep 0.01
    done
    fail "the run never stopped at $call #$n"
}

resume_held() {
    kill -CONT "$held" || fail "the stopped run is gone"
    wait "$held_job"
    status=$?
    held=
}

# A run asks for the list's lock without waiting in the kernel, and asks
# again after a pause while another holds it: it is waiting for the lock
# once its trace, the file $1, shows a request refused.
LOCK_REFUSED='flock\(.*LOCK_EX\|LOCK_NB\) += -1 E(AGAIN|WOULDBLOCK)'
was_refused_the_lock() {
    grep -q -E "$LOCK_REFUSED" "$1" 2>/dev/null
}

# Locking the list from the shell needs util-linux's flock, and seeing a
# run wait for it needs strace.
need_shell_locks() {
    need_strace
    command -v flock >/dev/null || skip "flock is not installed"
}

test_a_run_waits_for_the_lock_and_sorts_what_it_then_finds() {
    need_shell_locks
    local how tries
    for how in rewritten replaced; do
        put_list "$OLD"
        exec 9<"$LIST"
        flock 9 || fail "cannot lock the list"
        rm -f "$work/trace"
        # The run must not inherit the lock: it would hold it for the test.
        (exec 9<&-; run_wrapped "$(traced trace=flock)"; echo "$status" >"$work/status") &
        # The run gives up after some seconds of waiting, and then ends: the
        # test is bound to see it waiting, or ended, long before this.
        for ((tries = 0; tries < 6000; tries++)); do
            was_refused_the_lock "$work/trace" && break
            [[ ! -e $work/status ]] || { cat "$work/stderr" >&2; fail "the run ended while the list was locked"; }
            sleep 0.01
        done
        ((tries < 6000)) || fail "the run never asked for the lock"
        # The lock's holder saves a longer list, then lets go.
        if [[ $how == rewritten ]]; then
            put_list "$NEWER"'mike\r\n'
        else
            put_bytes "$work/newer" "$NEWER"'mike\r\n' && mv "$work/newer" "$LIST"
        fi
        exec 9<&-
        wait
        status=$(cat "$work/status")
        expect_success
        expect_list 'alpha\r\nbravos\r\nmike\r\nsierra\r\nyankee\r\n'
        expect_folder_holds "$LIST"
        rm "$work/status"
        echo "ok: $how"
    done
}

# 4096 names: 16 words, each letter's case at random, so that most names
# tie with others. Sorting such a list again moves tied names: a run that
# sorted bytes another run had already replaced would show.
tie_heavy_list() {
    awk 'BEGIN {
        srand(11)
        n = split("arena canyon harbor zenith delta bravo ember frost glade hollow ivory jungle kelp lunar mesa nova", w)
        for (i = 0; i < 4096; i++) {
            word = w[int(rand() * n) + 1]; name = ""
            for (j = 1; j <= length(word); j++) {
                c = substr(word, j, 1); name = name (rand() < 0.5 ? toupper(c) : c)
            }
            printf "%s\r\n", name
        }
    }'
}

# The names, one a line, without line ends.
bare_names() { tr -d '\r' <"$1"; }

test_two_runs_at_once_both_succeed_and_the_list_is_sorted_twice() {
    need_shell_locks
    tie_heavy_list >"$work/names"
    # What two runs one after the other make of the list.
    mkdir "$work/once"
    cp "$work/names" "$work/once/$LIST"
    (cd "$work/once" && "${runner[@]}" "$MAPSORT") || fail "a single run failed"
    cp "$work/once/$LIST" "$work/sorted_once"
    (cd "$work/once" && "${runner[@]}" "$MAPSORT") || fail "a second run failed"
    cp "$work/once/$LIST" "$work/sorted_twice"
    # The expected result, checked without mapsort: the same names, in
    # order with case ignored; and a second run must change it, or a run
    # that read a stale list would go unseen.
    [[ $(bare_names "$work/sorted_twice" | LC_ALL=C sort) == $(bare_names "$work/names" | LC_ALL=C sort) ]] ||
        fail "a run lost or changed names"
    bare_names "$work/sorted_twice" | LC_ALL=C tr '[:upper:]' '[:lower:]' | LC_ALL=C sort -c ||
        fail "a run did not sort the list"
    ! cmp -s "$work/sorted_once" "$work/sorted_twice" || fail "the list has too few ties to tell the runs apart"

    local link pairs i fd tries waiting
    # Each run traced to a file of its own, named last; LeakSanitizer cannot
    # work under ptrace.
    local -a tracer=(env ASAN_OPTIONS=detect_leaks=0 strace -f -qq -e trace=flock -o)
    for link in hard single; do
        pairs=$([[ $link == hard ]] && echo 100 || echo 30)
        local -a locks=() held=()
        for ((i = 0; i < pairs; i++)); do
            mkdir "$work/pair$i"
            cp "$work/names" "$work/pair$i/$LIST"
            if [[ $link == hard ]]; then ln "$work/pair$i/$LIST" "$work/pair$i/backup.txt"; fi
            exec {fd}<"$work/pair$i/$LIST"
            flock "$fd" || fail "cannot lock pair $i"
            locks+=("$fd")
            held+=("$i")
        done
        # Both runs of every pair open the list while the test holds its
        # lock, so they meet at the lock and race for it once it is free.
        for ((i = 0; i < pairs; i++)); do
            (
                # Nor may the runs inherit the test's locks.
                for fd in "${locks[@]}"; do exec {fd}<&-; done
                cd "$work/pair$i" || exit
                "${tracer[@]}" "$work/first$i.trace" "${runner[@]}" "$MAPSORT" 2>first.err &
                "${tracer[@]}" "$work/second$i.trace" "${runner[@]}" "$MAPSORT" 2>second.err
                second=$?
                wait $!
                echo "$? $second" >../status$i
            ) &
        done
        # A pair's lock is let go once both its runs were refused it: a run
        # gives up after some seconds of waiting, so the test does not keep
        # every lock until the last run came to it.
        for ((tries = 0; ${#held[@]} > 0 && tries < 6000; tries++)); do
            waiting=" $(grep -l -E "$LOCK_REFUSED" "$work"/*.trace 2>/dev/null | tr '\n' ' ') "
            for i in "${!held[@]}"; do
                [[ ! -e $work/status${held[i]} ]] ||
                    { cat "$work/pair${held[i]}"/*.err >&2; fail "pair ${held[i]} ended while its list was locked"; }
                if [[ $waiting == *" $work/first${held[i]}.trace "* && $waiting == *" $work/second${held[i]}.trace "* ]]; then
                    fd=${locks[held[i]]}
                    exec {fd}<&-
                    unset 'held[i]'
                fi
            done
            ((${#held[@]} == 0)) || sleep 0.01
        done
        ((${#held[@]} == 0)) || fail "not every run came to wait for the lock: pairs ${held[*]}"
        wait
        rm "$work"/*.trace
        for ((i = 0; i < pairs; i++)); do
            [[ $(cat "$work/status$i") == "0 0" ]] ||
                { cat "$work/pair$i"/*.err >&2; fail "$link pair $i exited $(cat "$work/status$i")"; }
            rm "$work/status$i" "$work/pair$i/first.err" "$work/pair$i/second.err"
            cmp -s "$work/sorted_twice" "$work/pair$i/$LIST" || fail "$link pair $i: the list is not sorted twice"
            cd "$work/pair$i" || fail "cannot enter pair $i"
            if [[ $link == hard ]]; then
                [[ $(stat -c %i "$LIST") == $(stat -c %i backup.txt) ]] || fail "pair $i: the hard link was broken"
                expect_folder_holds "$LIST" backup.txt
            else
                expect_folder_holds "$LIST"
            fi
            cd "$work" && rm -r "$work/pair$i"
        done
        echo "ok: $pairs pairs on a $link-linked list"
    done
}

# Another program saves the list while the run is stopped between reading
# and replacing it, without taking the lock: the run must see it and leave
# that program's list as saved. A rewrite in place keeps the size and puts
# the time stamp back, so only the bytes tell.
test_a_save_while_a_run_is_held_is_never_lost() {
    need_strace
    [[ $(printf "$NEWER" | wc -c) -eq $(printf "$OLD" | wc -c) ]] || fail "the newer list must be as long as the old"
    local row path point save reason backup before after
    for row in \
        "replace|before the check|rewrite|changed by another program|" \
        "replace|before the check|rename|changed by another program|" \
        "replace|before the swap|rewrite|changed by another program|" \
        "replace|before the swap|rename|changed by another program|" \
        "in-place|before the check|rewrite|changed by another program|$NEWER" \
        "in-place|before the check|rename|changed by another program|$OLD" \
        "in-place|before the journal|rename|replaced by another program while it was rewritten|$OLD_SORTED" \
        "in-place|before the write|rename|replaced by another program while it was rewritten|$OLD_SORTED" \
        "in-place|after the write|rename|replaced by another program while it was rewritten|$OLD_SORTED"; do
        IFS='|' read -r path point save reason backup <<<"$row"
        set_up "$path"
        probe_folder
        start_held "$(hold_point "$point")"
        if [[ $save == rewrite ]]; then
            before=$(stat -c '%i %s %.9Y' "$LIST")
            put_list "$NEWER"
            touch -d "@$(cut -d' ' -f3 <<<"$before")" "$LIST"
            after=$(stat -c '%i %s %.9Y' "$LIST")
            [[ $after == "$before" ]] || fail "the rewrite changed the file's size or time stamp: $before, $after"
        else
            put_bytes "$work/newer" "$NEWER" && mv "$work/newer" "$LIST"
        fi
        resume_held
        expect_failure "$reason"
        expect_list "$NEWER"
        # shellcheck disable=SC2046 # the names, split on purpose
        expect_folder_holds $(names_for "$path")
        if [[ -n $backup ]]; then expect_file_bytes backup.txt "$backup"; fi
        echo "ok: $path, $save $point"
    done
}

test_a_list_swapped_for_a_fifo_under_a_run() {
    need_strace
    local row path point reason
    # After the lock, the run finds another file under the list's name and
    # opens that one: a FIFO must not make it wait for a writer.
    for row in \
        "replace|after the lock|not a regular file" \
        "replace|after reading|changed by another program" \
        "replace|before the swap|changed by another program" \
        "in-place|after reading|changed by another program" \
        "in-place|before the journal|replaced by another program while it was rewritten" \
        "in-place|before the write|replaced by another program while it was rewritten"; do
        IFS='|' read -r path point reason <<<"$row"
        set_up "$path"
        probe_folder
        start_held "$(hold_point "$point")"
        rm "$LIST" && mkfifo "$LIST"
        resume_held
        [[ $status -ne 124 ]] || fail "$path, $point: the run hung on the FIFO"
        expect_failure "$reason"
        [[ -p $LIST ]] || fail "$path, $point: the FIFO is gone"
        # shellcheck disable=SC2046 # the names, split on purpose
        expect_folder_holds $(names_for "$path")
        echo "ok: $path, $point"
    done
}

test_a_run_whose_folder_is_deleted_fails() {
    need_strace
    local row path point
    # Nor may a run leave anything in the system's temporary folder: it
    # keeps nothing outside the list's folder and file.
    mkdir "$work/tmp"
    for row in "replace|after reading" "replace|before the swap" "in-place|before the journal" "in-place|after the write"; do
        IFS='|' read -r path point <<<"$row"
        set_up "$path"
        probe_folder
        TMPDIR=$work/tmp start_held "$(hold_point "$point")"
        cd "$work" || fail "cannot leave the folder"
        rm -rf "$work/srv" || fail "cannot delete the folder"
        resume_held
        expect_failure ''
        [[ -z $(ls -A "$work/tmp") ]] || fail "$path, $point: left in the temporary folder: $(ls -A "$work/tmp")"
        echo "ok: $path, $point"
    done
}

# TERM, INT, HUP and QUIT at every call from just before the run makes a
# temporary name until it removes it, or on the in-place path from just
# before it starts its journal at the list's end until it cuts it off: the
# list is the old or the sorted one, with no journal, and no name is left.
test_a_signal_while_a_temporary_name_exists_leaves_no_name() {
    need_strace
    # QUIT would leave a core file beside the list.
    ulimit -c 0
    local path options=() own_call calls=0 killed=0 call n signal
    local -A number
    for signal in TERM INT HUP QUIT; do number[$signal]=$(kill -l "$signal"); done
    for path in replace named-temp in-place; do
        set_up "$path"
        options=()
        own_call=
        if [[ $path == named-temp ]]; then
            # As on file systems without unnamed temporary files.
            probe_folder
            options=(-e "inject=openat:error=EOPNOTSUPP:when=$(occurrence openat O_TMPFILE)")
            own_call=openat
        fi
        probe_folder "${options[*]}"
        # The window: from the call before the one that names a file of
        # the run's own (a signal there is pending when the name appears)
        # to the removal of that name; in place, from the call before the
        # first write into the list to the cut that removes the journal.
        local window first=linkat last=unlinkat
        if [[ $path == in-place ]]; then first=pwrite64 last=ftruncate; fi
        window=$(awk -v first="$first" -v last="$last" '
            { name = $2; sub(/\(.*/, "", name); count[name]++ }
            !open && (name == first || (name == "openat" && /O_EXCL/)) { open = 1; print prev }
            open { print name, count[name] }
            open && name == last { exit }
            { prev = name " " count[name] }' "$work/probe.trace")
        [[ $(tail -n1 <<<"$window") == "$last"* ]] || fail "$path: the probe never reached $last"
        while read -r call n; do
            # One injection a call: the path's own is on openat.
            [[ $call != "$own_call" ]] || continue
            for signal in "${!number[@]}"; do
                set_up "$path"
                # (bash's own report of a run killed by a signal goes nowhere)
                run_wrapped "$(traced "trace=$call" "inject=$call:signal=SIG$signal:when=$n") ${options[*]}" 2>/dev/null
                [[ $status -eq 0 || $status -eq $((128 + number[$signal])) ]] ||
                    { cat "$work/stderr" >&2; fail "$path, SIG$signal at $call #$n: exit status $status"; }
                [[ $status -eq 0 ]] || killed=$((killed + 1))
                [[ ! -s $work/stderr ]] || { cat "$work/stderr" >&2; fail "$path, SIG$signal at $call #$n: a message"; }
                if ! cmp -s <(printf "$OLD") "$LIST"; then expect_list "$OLD_SORTED"; fi
                # shellcheck disable=SC2046 # the names, split on purpose
                expect_folder_holds $(names_for "$path")
                if [[ $path == in-place && $(stat -c %i "$LIST") != $(stat -c %i backup.txt) ]]; then
                    fail "$path, SIG$signal at $call #$n: the hard link was broken"
                fi
                calls=$((calls + 1))
            done
        done <<<"$window"
        echo "ok: $path"
    done
    ((calls > 100)) || fail "only $calls signals sent: the probe found too few calls"
    # Whether a run ends by its signal or completes, the signal must have
    # reached some runs, or this proves nothing.
    ((killed > 0)) || fail "no run was ended by its signal"
    echo "$calls signals sent, $killed runs ended by them"
}
