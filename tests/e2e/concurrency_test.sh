# Runs that meet something else: another run, a program that holds the
# list's lock, another program saving the list between a run's read and its
# replacement, a signal while a temporary name exists, the folder deleted
# under a run. The order of events is forced, never left to timing: a run is
# stopped at a chosen system call (strace delivers SIGSTOP there), such as
# its first request for a lock the test holds, and the test looks at the
# trace to know it is there.

OLD='harbor\r\narena\r\nZenith\r\ncanyon\r\n'
OLD_SORTED='arena\r\ncanyon\r\nharbor\r\nZenith\r\n'
# Another program's save: unsorted, so a run that wrongly reports success
# without sorting it, or sorts it, shows; as long as OLD, so that a rewrite
# in place can keep the size.
NEWER='yankee\r\nbravos\r\nsierra\r\nalpha\r\n'

# The folder as a run finds it: OLD, and on the in-place path a second hard
# link to it.
set_up() { set_up_folder "$work/srv" "$OLD" "$1"; }

# Where a held or signalled run will be: a run on the folder set up for the
# path, traced with the strace options given; then the folder is set up
# again for the run itself.
probe_path() {
    local path=$1
    shift
    set_up "$path"
    probe "$@"
    set_up "$path"
}

# The places a run is stopped at, as "call n" from the probe of this folder.
# A look at the list's name in its folder, once the list is open: the lock's
# check, the check before replacing, and on the in-place path the check
# after writing. The writes on the in-place path: a Ctrl-Z at the list's
# end, the journal after it, then the sorted list over the old.
NAME_STAT='"allowedmaps.txt", [A-Z_|]*AT_SYMLINK_NOFOLLOW'
hold_point() {
    local where
    case $1 in
        'after the lock') where=$(call_before statx "$NAME_STAT" 1) ;;
        'after reading') where=$(call_at pread64 '' 1) ;;
        'before the journal') where=$(call_before pwrite64 '' 1) ;;
        'before the check') where=$(call_before statx "$NAME_STAT" 2) ;;
        'before the swap') where=$(call_before renameat2 RENAME_EXCHANGE) ;;
        'before the write') where=$(call_before pwrite64 '' 3) ;;
        'after the write') where=$(call_before statx "$NAME_STAT" 3) ;;
        *) fail "no hold point '$1'" ;;
    esac
    [[ -n $where ]] || fail "the probe shows no call for '$1'"
    echo "$where"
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

# The call with which a run first asks for the list's lock, as "flock N",
# from a probe of the current folder: a run stopped right after it, while
# another holds the lock, has been refused once and not yet paused.
first_lock_request() {
    probe
    call_at flock 'LOCK_EX'
}

# A wrapper that closes the test's own lock, file 9, before it runs the
# rest: a run that inherited it would hold the lock for the test.
without_lock_9() {
    printf '%s\n' 'exec 9<&-' 'exec "$@"' >"$work/without_lock_9.sh"
    echo "bash $work/without_lock_9.sh"
}

test_a_run_waits_for_the_lock_and_sorts_what_it_then_finds() {
    need_shell_locks
    local how request
    for how in rewritten replaced; do
        put_list "$OLD"
        request=$(first_lock_request)
        [[ -n $request ]] || fail "the probe shows no request for the lock"
        put_list "$OLD"
        exec 9<"$LIST"
        flock 9 || fail "cannot lock the list"
        start_held "$request" "$(without_lock_9)"
        was_refused_the_lock "$work/trace" || { cat "$work/trace" >&2; fail "the run was not refused the lock"; }
        # The lock's holder saves a longer list, then lets go.
        if [[ $how == rewritten ]]; then
            put_list "$NEWER"'mike\r\n'
        else
            put_bytes "$work/newer" "$NEWER"'mike\r\n' && mv "$work/newer" "$LIST"
        fi
        exec 9<&-
        resume_held
        expect_success
        expect_list 'alpha\r\nbravos\r\nmike\r\nsierra\r\nyankee\r\n'
        expect_folder_holds "$LIST"
        echo "ok: $how"
    done
}

# The bound a run keeps on its wait for the lock, as its message says, and
# what a test allows beyond it, by the test's own clock, for the run to
# start and end on a busy machine (under valgrind, or an emulator). A run
# that gave up at once, or that added up its pauses but not the time its
# requests took, shows either way.
LOCK_BOUND_MS=$((LOCK_WAIT_SECONDS * 1000))
MARGIN_MS=3000
LOCK_HELD="another program held its lock for $LOCK_WAIT_SECONDS seconds; it was not sorted; to see which, run"

# Runs mapsort as run_wrapped does; $took is how long it took, in
# milliseconds by the test's clock.
timed_run() {
    local start=${EPOCHREALTIME//[!0-9]/}
    run_wrapped "$@"
    took=$(((${EPOCHREALTIME//[!0-9]/} - start) / 1000))
}

expect_given_up_within_the_bound() {
    expect_failure "$LOCK_HELD"
    ((took <= LOCK_BOUND_MS + MARGIN_MS)) || fail "the run took $took ms, more than its bound of $LOCK_BOUND_MS ms and $MARGIN_MS ms to spare"
    # A run gives up early only when a try as long as its longest would
    # end past the bound; not after half of it, whatever the load.
    ((took >= LOCK_BOUND_MS / 2)) || fail "the run gave up after $took ms, long before its bound of $LOCK_BOUND_MS ms"
}

# Each request for the lock takes 300 ms, as on a loaded machine: the run
# still gives up within the bound its message names, counted from its
# start, not after its whole bound of pauses and every request's time
# besides.
test_the_lock_wait_ends_within_its_bound_however_slow_each_request() {
    need_shell_locks
    put_list "$OLD"
    keep_original
    exec 9<"$LIST"
    flock 9 || fail "cannot lock the list"
    timed_run "$(without_lock_9) $(traced trace=flock inject=flock:delay_enter=300ms)"
    exec 9<&-
    local requests
    requests=$(grep -c -E "$LOCK_REFUSED" "$work/trace")
    # Some, and no more than fit in the bound at 300 ms each.
    ((requests >= 3 && requests <= LOCK_BOUND_MS / 300)) || fail "$requests requests refused, not 300 ms each"
    expect_given_up_within_the_bound
    expect_list_untouched
    echo "ok: $requests requests of 300 ms each, $took ms in all"
}

# The pids and names of the processes a listing of who has a file open
# shows (fuser -v, lsof), one "PID NAME" a line: fuser gives USER PID
# ACCESS COMMAND (after the file's name on the first), lsof COMMAND PID.
listed_processes() {
    awk '$1 ~ /:$/ { $1 = ""; $0 = $0 }
         NF == 4 && $2 ~ /^[0-9]+$/ && $3 ~ /^[frcemFM.]+$/ { print $2, $4 }
         $2 ~ /^[0-9]+$/ && $4 ~ /^[0-9]+[rwu]/ { print $2, $1 }'
}

# flock runs its command with the lock's file open, so that the lock stays
# with the command when flock is ended, as advice naming flock alone would
# have it. The run's advice, followed to the letter from another folder,
# lists both; ending what it lists lets the next run sort.
test_a_forking_lock_holder_is_ended_by_following_the_advice() {
    need_shell_locks
    local tool=lsof
    if [[ $(uname -s) == Linux ]]; then tool='fuser'; fi
    command -v "$tool" >/dev/null || skip "$tool is not installed"
    put_list "$OLD"
    # (not local: the trap runs after the function has returned)
    flock "$LIST" sleep 120 >/dev/null 2>&1 &
    holder=$!
    trap 'kill $(cat "/proc/$holder/task/$holder/children" 2>/dev/null) "$holder" 2>/dev/null; cleanup' EXIT
    wait_for "flock to take the lock" "$holder" lock_is_taken "$LIST" || fail "flock ended"
    run_mapsort
    expect_failure "$LOCK_HELD"
    local advised listed
    advised=$(sed -n "s/^mapsort: $LIST: $LOCK_HELD \\(.*\\) as root; the list is unchanged\$/\\1/p" "$work/stderr")
    [[ $advised == "$tool "* ]] || fail "the message gives no $tool command"
    listed=$(cd / && bash -c "$advised" 2>&1 | listed_processes)
    grep -qx "$holder flock" <<<"$listed" || fail "$advised does not list flock ($holder): $listed"
    grep -v "^$holder " <<<"$listed" | grep -q ' sleep$' || fail "$advised does not list the sleep flock runs: $listed"
    # shellcheck disable=SC2046 # the pids, split on purpose
    kill $(cut -d' ' -f1 <<<"$listed") || fail "cannot end what $advised lists"
    wait "$holder"
    wait_for "the lock to be let go" "" flock -n "$LIST" true
    run_mapsort
    expect_success
    expect_list "$OLD_SORTED"
    echo "ok: $advised listed $(tr '\n' ' ' <<<"$listed")"
}

# Another user, nobody, holds the list's lock and floods the system with
# locks of their own: 200,000, or as many as fit in 30 seconds. Reading
# the system's list of locks takes minutes then; the run gives up within
# its bound all the same, since nothing it does costs more with the locks
# others hold.
test_a_lock_flood_from_another_user_does_not_stretch_the_wait() {
    need_root
    need_native "files of other users"
    command -v setpriv >/dev/null || skip "setpriv is not installed"
    # The system's python3, which nobody may run, not one in root's home.
    local python=/usr/bin/python3
    [[ -x $python ]] || skip "$python is not installed"
    if ! id nobody >/dev/null 2>&1 || ! getent group nogroup >/dev/null; then
        skip "needs the user nobody and the group nogroup"
    fi
    put_list "$OLD"
    chmod 644 "$LIST"
    keep_original
    mkdir "$work/flood"
    chown nobody:nogroup "$work/flood"
    install -m 644 "$E2E_DIR/../support/lock_flood.py" "$work/"
    # (not local: the trap runs after the function has returned)
    setpriv --reuid=nobody --regid=nogroup --clear-groups -- \
        "$python" "$work/lock_flood.py" "$work/srv/$LIST" "$work/flood" 200000 30 "$work/flood/ready" &
    flooder=$!
    trap 'kill "$flooder" 2>/dev/null; wait "$flooder"; cleanup' EXIT
    wait_for "the flood of locks" "$flooder" test -e "$work/flood/ready" || fail "the flood ended"
    local locks
    locks=$(cat "$work/flood/ready")
    ((locks >= 10000)) || fail "only $locks locks taken"
    lock_is_taken "$LIST" || fail "the list is not locked"
    timed_run ""
    expect_given_up_within_the_bound
    expect_list_untouched
    echo "ok: $locks locks of another user's, $took ms"
}

# A full list: 16 words, each letter's case at random, so that most names
# tie with others. Sorting such a list again moves tied names: a run that
# sorted bytes another run had already replaced would show.
tie_heavy_list() {
    awk -v names="$MAX_MAP_ENTRIES" 'BEGIN {
        srand(11)
        n = split("arena canyon harbor zenith delta bravo ember frost glade hollow ivory jungle kelp lunar mesa nova", w)
        for (i = 0; i < names; i++) {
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

# Whether both runs of pair $1 are stopped: $stopped holds their processes.
pair_stopped() {
    stopped=("$(stopped_in "$work/first$1.trace")" "$(stopped_in "$work/second$1.trace")")
    [[ -n ${stopped[0]} && -n ${stopped[1]} ]]
}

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

    local link pairs i fd request run
    # Each run traced to a file of its own, named last, and stopped right
    # after its first request for the lock; LeakSanitizer cannot work under
    # ptrace.
    mkdir "$work/probe"
    cp "$work/names" "$work/probe/$LIST"
    request=$(cd "$work/probe" && first_lock_request)
    [[ -n $request ]] || fail "the probe shows no request for the lock"
    local -a tracer=(env ASAN_OPTIONS=detect_leaks=0 strace -f -qq -e trace=flock
        -e "inject=flock:signal=SIGSTOP:when=${request#* }" -o)
    for link in hard single; do
        pairs=$([[ $link == hard ]] && echo 100 || echo 30)
        local -a locks=() pair_jobs=() stopped=()
        for ((i = 0; i < pairs; i++)); do
            mkdir "$work/pair$i"
            cp "$work/names" "$work/pair$i/$LIST"
            if [[ $link == hard ]]; then ln "$work/pair$i/$LIST" "$work/pair$i/backup.txt"; fi
            exec {fd}<"$work/pair$i/$LIST"
            flock "$fd" || fail "cannot lock pair $i"
            locks+=("$fd")
        done
        # Both runs of every pair open the list while the test holds its
        # lock, so they meet at the lock, and are refused it.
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
            pair_jobs+=("$!")
        done
        # Pair by pair, once both its runs are stopped, refused: the lock is
        # let go, and both go on to race for it, the first or the second let
        # go first in turn. A run gives up after some seconds of waiting;
        # stopped, it waits for nothing, and only a few pairs go on at once,
        # so that the one that takes the lock ends well within those seconds
        # however busy the machine is.
        for ((i = 0; i < pairs; i++)); do
            wait_for "both runs of $link pair $i to ask for the lock" "${pair_jobs[i]}" pair_stopped "$i" ||
                { cat "$work/pair$i"/*.err >&2; fail "$link pair $i ended while its list was locked"; }
            for run in first second; do
                was_refused_the_lock "$work/$run$i.trace" || fail "$link pair $i: the $run run was not refused the lock"
            done
            fd=${locks[i]}
            exec {fd}<&-
            if ((i % 2)); then stopped=("${stopped[1]}" "${stopped[0]}"); fi
            kill -CONT "${stopped[@]}" || fail "$link pair $i: a stopped run is gone"
            # (a pair that ends without its status fails below)
            if ((i >= 8)); then wait_for "$link pair $((i - 8)) to end" "${pair_jobs[i - 8]}" test -e "$work/status$((i - 8))" || true; fi
        done
        wait
        rm "$work"/*.trace
        for ((i = 0; i < pairs; i++)); do
            [[ $(cat "$work/status$i") == "0 0" ]] ||
                { cat "$work/pair$i"/*.err >&2; fail "$link pair $i exited $(cat "$work/status$i")"; }
            rm "$work/status$i" "$work/pair$i/first.err" "$work/pair$i/second.err"
            cmp -s "$work/sorted_twice" "$work/pair$i/$LIST" || fail "$link pair $i: the list is not sorted twice"
            cd "$work/pair$i" || fail "cannot enter pair $i"
            if [[ $link == hard ]]; then
                expect_same_file "$LIST" backup.txt "pair $i"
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
        probe_path "$path"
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
        expect_folder_holds $(folder_names "$path")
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
        probe_path "$path"
        start_held "$(hold_point "$point")"
        rm "$LIST" && mkfifo "$LIST"
        resume_held
        expect_failure "$reason"
        [[ -p $LIST ]] || fail "$path, $point: the FIFO is gone"
        # shellcheck disable=SC2046 # the names, split on purpose
        expect_folder_holds $(folder_names "$path")
        echo "ok: $path, $point"
    done
}

test_a_run_whose_folder_is_deleted_fails() {
    need_strace
    local row path point
    # Nor may a run leave anything in the system's temporary folder: it
    # keeps nothing outside the list's folder and file.
    for row in "replace|after reading" "replace|before the swap" "in-place|before the journal" "in-place|after the write"; do
        IFS='|' read -r path point <<<"$row"
        probe_path "$path"
        start_held "$(hold_point "$point")"
        cd "$work" || fail "cannot leave the folder"
        rm -rf "$work/srv" || fail "cannot delete the folder"
        resume_held
        expect_failure ''
        expect_temporary_folder_empty "$path, $point"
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
    printf "$OLD" >"$work/old"
    printf "$OLD_SORTED" >"$work/sorted"
    for path in replace no-renameat2 in-place; do
        options=()
        own_call=
        if [[ $path == no-renameat2 ]]; then
            # As on systems without renameat2: the move links the new name,
            # then unlinks the old, and the list is renamed over.
            options=(-e "inject=renameat2:error=EINVAL:when=1..2")
            own_call=renameat2
        fi
        probe_path "$path" "${options[@]}"
        # The window: from the call before the one that creates a file
        # under the run's own name (a signal there is pending when the name
        # appears) to the last step that leaves no such name; in place, from
        # the call before the first write into the list to the cut that
        # removes the journal.
        local window first=openat last=unlinkat
        if [[ $path == no-renameat2 ]]; then last=renameat; fi
        if [[ $path == in-place ]]; then first=pwrite64 last=ftruncate; fi
        window=$(probed_calls | awk -v first="$first" -v last="$last" '
            !open && (($1 == first && (first != "openat" || /O_EXCL/))) { open = 1; print prev }
            open { print $1, $2 }
            open && $1 == last { exit }
            { prev = $1 " " $2 }')
        [[ $(tail -n1 <<<"$window") == "$last"* ]] || fail "$path: the probe never reached $last"
        while read -r call n; do
            # One injection a call: the path's own is on renameat2.
            [[ $call != "$own_call" ]] || continue
            for signal in "${!number[@]}"; do
                set_up "$path"
                # (bash's own report of a run killed by a signal goes nowhere)
                run_wrapped "$(traced "trace=$call" "inject=$call:signal=SIG$signal:when=$n") ${options[*]}" 2>/dev/null
                [[ $status -eq 0 || $status -eq $((128 + number[$signal])) ]] ||
                    { cat "$work/stderr" >&2; fail "$path, SIG$signal at $call #$n: exit status $status"; }
                [[ $status -eq 0 ]] || killed=$((killed + 1))
                promise_kept --signalled "$path, SIG$signal at $call #$n" "$work/old" "$work/sorted" ||
                    fail "$broken_promise"
                # shellcheck disable=SC2046 # the names, split on purpose
                expect_folder_holds $(folder_names "$path")
                if [[ $path == in-place && $(inode_of "$LIST") != $(inode_of backup.txt) ]]; then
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
