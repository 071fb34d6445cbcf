#!/usr/bin/env bash
# Runs the README's commands as a new admin would: every ```sh block, in
# order, command by command in one shell, from the top of a fresh copy of
# the source, and fails on the first command that fails, or on a test
# command that found no tests.
#
# How the README marks its blocks:
# - ```sh: run here. Every command must exit 0.
# - ```sh skip-ci: REASON: shell commands that cannot run here (on another
#   machine, or needing systemd); listed with their reason, not run.
# - any other info string (text, ini, bat): not shell, not run.
#
# The README sorts the list in /srv/gameserver and installs under
# /usr/local. So that neither touches this machine, the commands run in a
# mount namespace of their own, where /srv is an empty scratch file system
# holding only a sample list, and /usr/local an overlay whose writes go to
# scratch. Afterwards the check looks at what the commands made: the sorted
# list, the installed program and manual, the packages.
# Needs root (the README installs packages) and util-linux's unshare.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

[[ $(id -u) -eq 0 ]] || { echo "run this as root: the README's commands install packages"; exit 1; }

scratch=$(mktemp -d "${TMPDIR:-/tmp}/mapsort-readme.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/copy" "$scratch/usr-local" "$scratch/usr-local-work"

# The files git knows, as a fresh clone holds them; no build folder.
git ls-files -z | tar --null -T - -cf - | tar -xf - -C "$scratch/copy"
# Packages take their file times from the last commit, as in a clone.
SOURCE_DATE_EPOCH=$(git log -1 --format=%ct)
export SOURCE_DATE_EPOCH
# No questions from the package tools: nobody is there to answer.
export DEBIAN_FRONTEND=noninteractive

# The README's blocks as one script: each command (a line, with its
# continuation lines) followed by a check of its exit status.
awk -v script="$scratch/commands.sh" -v skipped="$scratch/skipped.txt" '
    function flush() {
        if (command != "") {
            printf "echo %s\n{ %s\n}\n", quote("$ " command), command >script
            printf "status=$?; ((status == 0)) || { echo \"README line %d failed: exit $status\"; exit 1; }\n", start >script
        }
        command = ""
    }
    function quote(text) { gsub(/\x27/, "\x27\\\x27\x27", text); return "\x27" text "\x27" }
    BEGIN { print "set -o pipefail" >script; inside = 0; command = ""; bad = 0 }
    /^```/ {
        if (!inside) {
            info = substr($0, 4)
            inside = 1
            if (info == "sh") { kind = "run" }
            else if (info ~ /^sh skip-ci: ./) { kind = "skip"; printf "line %d: %s\n", NR, substr(info, 13) >skipped }
            else if (info ~ /^sh/ || info == "" || info == "bash" || info == "shell" || info == "console") {
                printf "README line %d: shell block marked \"%s\": use sh, or sh skip-ci: REASON\n", NR, info
                bad = 1; kind = "other"
            } else { kind = "other" }
            next
        }
        flush(); inside = 0; next
    }
    inside && kind == "run" {
        line = $0
        if (command == "" && (line ~ /^[ \t]*(#|$)/)) next
        if (command == "") start = NR
        command = command (command == "" ? "" : "\n") line
        if (line !~ /\\$/) flush()
    }
    END { if (inside) { print "README: a code block is not closed"; bad = 1 } exit bad }
' README.md
[[ -s $scratch/commands.sh ]] || { echo "the README has no sh block to run"; exit 1; }
echo "== not run here (the README marks them skip-ci):"
cat "$scratch/skipped.txt" 2>/dev/null || echo "none"

# A sample list in the README's /srv/gameserver, and the order it must end in.
inside_namespace=$(cat <<'EOF'
set -euo pipefail
mount -t tmpfs -o mode=0755 mapsort-readme-srv /srv
mount -t overlay -o "lowerdir=/usr/local,upperdir=$scratch/usr-local,workdir=$scratch/usr-local-work" \
    mapsort-readme-usr-local /usr/local
mkdir /srv/gameserver
printf 'Zenith arena\r\nharbor2 CANYON harbor _test\r\n' >/srv/gameserver/allowedmaps.txt
cd "$scratch/copy"
echo "== the README's commands, in $PWD"
bash "$scratch/commands.sh" 2>&1 | tee "$scratch/output.txt"
echo "== what they made"
if grep -q "No tests were found" "$scratch/output.txt"; then
    echo "a test command found no tests"; exit 1
fi
printf '_test\r\narena\r\nCANYON\r\nharbor\r\nharbor2\r\nZenith\r\n' >"$scratch/sorted.txt"
cmp /srv/gameserver/allowedmaps.txt "$scratch/sorted.txt" ||
    { echo "the list in /srv/gameserver is not sorted:"; cat -A /srv/gameserver/allowedmaps.txt; exit 1; }
echo "/srv/gameserver/allowedmaps.txt sorted"
for file in /usr/local/bin/mapsort /usr/local/share/man/man1/mapsort.1.gz; do
    [[ -f $file ]] || { echo "the install left no $file"; exit 1; }
done
echo "installed: /usr/local/bin/mapsort, its manual page"
EOF
)
export scratch
unshare --mount --propagation private bash -c "$inside_namespace"

# Every test command of the README ran tests, and every package it names
# was made.
grep -q "tests passed" "$scratch/output.txt" || { echo "no test command of the README ran tests"; exit 1; }
version=$(sed -n 's/^project(mapsort VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
for made in build/tool/mapsort "build/tool/mapsort_${version}_amd64.deb" "build/arm64/mapsort_${version}_arm64.deb" \
    "build/windows/mapsort-${version}-windows-x86_64.zip"; do
    [[ -f $scratch/copy/$made ]] || { echo "the README's commands made no $made"; exit 1; }
    echo "made: $made"
done
echo "README check passed"
