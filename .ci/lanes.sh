# Runs CI's lanes side by side: .ci/run, which sources this, plans them
# with `lane`, then calls run_every_lane.

step() { echo; echo "== $* ($(date +%T))"; }

# Each check runs as a lane, in the background with its output in a log of
# its own, shown whole once it ends; the machine has two cores, and a test
# suite waits on its disk, its sleeps and its tracer much of the time. A
# lane starts once the lanes it comes after have ended: those that made
# what it checks, and those it must not overlap. A failed lane fails CI at
# the end, once every other lane has run too: one run shows every failure.
# A lane after a failed one does not run, and fails.
logs=$PWD/build/ci-logs
rm -rf "$logs"
mkdir -p "$logs"
declare -A after=() command=() began=() lane_of=() ended=()
planned=()
failed=()
processor_total=0
# lane NAME "LANES IT COMES AFTER" COMMAND...
lane() {
    local name=$1
    after[$name]=$2
    shift 2
    command[$name]=$(printf '%q ' "$@")
    planned+=("$name")
}
# Starts every planned lane whose lanes before it have ended.
start_ready() {
    local name before waiting=()
    for name in "${planned[@]}"; do
        for before in ${after[$name]}; do
            [[ -n ${ended[$before]:-} ]] || { waiting+=("$name"); continue 2; }
            if [[ ${ended[$before]} != passed ]]; then
                echo "-- $name: not run, after $before, which failed"
                ended[$name]=failed
                failed+=("$name")
                continue 2
            fi
        done
        began[$name]=$SECONDS
        # The processor time its commands took, written last: beside the
        # wall time, it shows how much of a lane was waiting, and their sum
        # over two cores the least CI can take.
        bash -c "${command[$name]}"'; status=$?; times >"$0"; exit $status' "$logs/$name.times" \
            >"$logs/$name.log" 2>&1 </dev/null &
        lane_of[$!]=$name
        echo "-- $name: started ($(date +%T))"
    done
    planned=("${waiting[@]}")
}
# The user and system time of bash's "times" line for its children (such
# as "1m2.500s 0m0.250s"), in whole seconds.
processor_seconds() {
    tail -n 1 "$1" 2>/dev/null | awk '
        { for (i = 1; i <= 2; ++i) { split($i, part, /[ms]/); total += part[1] * 60 + part[2] } }
        END { printf "%d", total }'
}
run_lanes() {
    local pid name status
    start_ready
    while ((${#lane_of[@]})); do
        status=0
        wait -n -p pid || status=$?
        name=${lane_of[$pid]}
        unset "lane_of[$pid]"
        echo
        echo "-- $name: ended with status $status after $((SECONDS - began[$name])) s," \
            "$(processor_seconds "$logs/$name.times") s of processor time ($(date +%T)," \
            "load $(cut -d' ' -f1-3 /proc/loadavg))"
        cat "$logs/$name.log"
        if ((status == 0)); then ended[$name]=passed; else ended[$name]=failed; failed+=("$name"); fi
        processor_total=$((processor_total + $(processor_seconds "$logs/$name.times")))
        start_ready
    done
}

# Runs every planned lane, then says which failed; fails if any did.
run_every_lane() {
    local name
    step "every check, in lanes side by side"
    run_lanes
    for name in "${planned[@]}"; do
        echo "-- $name: never started"
        failed+=("$name")
    done

    echo "-- every lane: ${SECONDS} s, $processor_total s of processor time"
    if ((${#failed[@]})); then
        step "failed: ${failed[*]}"
        exit 1
    fi
    step "all checks passed"
}
