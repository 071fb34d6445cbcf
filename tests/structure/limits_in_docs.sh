#!/usr/bin/env bash
# Checks that the documents say the limits a run keeps as src/run_limits.h
# holds them: each place below, its {LIMIT}s filled with the limits, is in
# its document (line ends and runs of spaces count as one space), and no
# document says a limit's number anywhere else. A limit changed in the
# header then fails here once for every place that says it, and a new
# sentence that says one fails until it is listed. The manual page and the
# messages need no list: they are filled from the header itself.
# Usage: limits_in_docs.sh SOURCE_FOLDER
set -uo pipefail
root=${1:?usage: limits_in_docs.sh SOURCE_FOLDER}

declare -A limit=()
while read -r name value; do
    limit[$name]=$value
done < <(sed -n 's/^inline constexpr int \([A-Z_]*\) = \([0-9]*\);.*/\1 \2/p' "$root/src/run_limits.h")

# Each place: the document, then its words.
places=(
    "README.md|| more than {MAX_MAP_ENTRIES} names, or over {MAX_LIST_MIB} MiB |"
    "README.md|| another program holds the list's lock for {LOCK_WAIT_SECONDS} seconds |"
    "README.md|At most {MAX_MAP_ENTRIES} names, separated by spaces, tabs or line ends; a name longer than {MAX_MAP_NAME} bytes is cut into pieces of {MAX_MAP_NAME};"
    "doc/DEVELOPING.md|All walks of a run together take {WALK_SECONDS} seconds at most."
    "doc/DEVELOPING.md|for at most {LOCK_WAIT_SECONDS} seconds in all by the monotonic clock"
    "doc/DEVELOPING.md|a text (up to its first Ctrl-Z) of more than {MAX_LIST_MIB} MiB is refused, and a file of more than 2 × {MAX_LIST_MIB} MiB + 1 MiB;"
    "doc/DEVELOPING.md|more than {MAX_MAP_ENTRIES} names too;"
    "doc/DEVELOPING.md|the run waits {LOCK_WAIT_SECONDS} seconds at most,"
    "doc/DEVELOPING.md|all walks along links take {WALK_SECONDS} seconds at most;"
    "doc/windows-readme.txt|holds N names, more than the {MAX_MAP_ENTRIES} a list may have"
    "doc/windows-readme.txt|another program held its lock for {LOCK_WAIT_SECONDS} seconds;"
)
# How each limit's number is said, as an extended regular expression in
# which {} is the number.
said_as=(
    "MAX_MAP_ENTRIES|\\b{}\\b"
    "MAX_MAP_NAME|\\b{} bytes\\b|pieces of {}\\b"
    "LOCK_WAIT_SECONDS|\\b{} seconds\\b"
    "WALK_SECONDS|\\b{} seconds\\b"
    "MAX_LIST_MIB|\\b{} MiB\\b"
)

problems=()
for name in MAX_MAP_ENTRIES MAX_MAP_NAME LOCK_WAIT_SECONDS WALK_SECONDS MAX_LIST_MIB; do
    [[ -n ${limit[$name]:-} ]] || problems+=("src/run_limits.h: no line \"inline constexpr int $name = NUMBER;\"")
done

filled() {
    local text=$1 name
    for name in "${!limit[@]}"; do text=${text//"{$name}"/${limit[$name]}}; done
    printf '%s' "$text"
}

declare -A rest=() missing=()
for place in "${places[@]}"; do
    document=${place%%|*}
    [[ -n ${rest[$document]+set} ]] || rest[$document]=$(tr -s '[:space:]' ' ' <"$root/$document")
done
for place in "${places[@]}"; do
    document=${place%%|*}
    words=$(filled "${place#*|}")
    if [[ ${rest[$document]} == *"$words"* ]]; then
        rest[$document]=${rest[$document]//"$words"/}
    else
        problems+=("$document: does not say \"$words\" (the limits of src/run_limits.h); say it so, or change this list")
        missing[$document]=1
    fi
done
# A place not found still holds its numbers: only a document whose places
# were all found is looked at for the others.
for document in "${!rest[@]}"; do
    [[ -z ${missing[$document]:-} ]] || continue
    for how in "${said_as[@]}"; do
        name=${how%%|*}
        pattern=${how#*|}
        pattern=${pattern//"{}"/${limit[$name]:-none}}
        while read -r found; do
            [[ -z $found ]] || problems+=("$document: says \"$found\" outside the places listed here: list it, or say it another way")
        done < <(grep -oE "$pattern" <<<"${rest[$document]}")
    done
done

if ((${#problems[@]})); then
    printf 'FAIL: %s\n' "${problems[@]}"
    exit 1
fi
echo "the documents say the limits as src/run_limits.h holds them"
