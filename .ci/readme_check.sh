#!/usr/bin/env bash
# Runs the README's commands as a new admin would, on a machine with
# nothing of mapsort yet: every ```sh block, in order, each in a new shell
# started from the top of a fresh copy of the source, command by command;
# fails on the first command that fails, or on a test command that found no
# tests. A block that leans on something the README did not do before it
# (a folder, a user, a package, a variable or a cd of an earlier block)
# fails here.
#
# Usage: readme_check.sh [tests]
# The section "Running the tests" stands alone: it installs its own
# packages and builds everything from the top of the copy. It runs apart,
# with "tests", in a fresh copy of its own, so that CI shows the whole
# suite's run as a step of its own, beside the rest of the README.
# Without an argument, every other block runs. Each keeps its copy, with
# what the README built in it, in build/readme-tests/copy or
# build/readme/copy: the later steps of CI check those builds (the
# packages, the ZIP, the tests again as an ordinary user) instead of
# building them again.
#
# .ci/readme_blocks.awk says how the README marks its blocks; the blocks
# that need a running systemd run in a booted container instead
# (.ci/systemd_check.sh), and so do, again, those for any Linux.
#
# The README builds and installs the tool, as a package and under
# /usr/local, makes the user gameserver with a list in /srv/gameserver,
# sorts it, and removes both installs. So that none of it touches this
# machine, the commands run in a mount namespace of their own, where /srv
# is an empty scratch file system and /usr, /etc and /var are overlays
# whose writes go to scratch; a running systemd, if the machine has one,
# is hidden from them. Afterwards the check looks at what the commands made
# and left: the sorted list, the packages and archives, the package
# installed and removed, no mapsort on PATH, no manual page for it, and no
# file or folder of mapsort's anywhere under /usr, /etc or /var.
# The scratch is a folder of its own in /tmp, so that none of it lies under
# the trees it stands in for, wherever this clone is; the clone's copy and
# the scratch are mounted again at their own paths inside, where a mount
# would hide them (a clone under /tmp, /srv, /var, ...).
# Needs root (the README installs packages) and util-linux's unshare.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

part=${1:-}
[[ $part == "" || $part == tests ]] || { echo "usage: $0 [tests]"; exit 2; }
[[ $(id -u) -eq 0 ]] || { echo "run this as root: the README's commands install packages"; exit 1; }

# The copy in the build folder, with the default mode, not mktemp's 0700:
# an ordinary user runs the tests again in it.
work=$PWD/build/readme${part:+-$part}
rm -rf "$work"
mkdir -p "$work"
scratch=$(mktemp -d "/tmp/mapsort-readme${part:+-$part}.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
mkdir "$work/copy" "$scratch/blocks" "$scratch/tmp"
chmod 1777 "$scratch/tmp"
for tree in usr etc var; do mkdir "$scratch/$tree" "$scratch/$tree-work"; done

# The files git knows, as a fresh clone holds them; no build folder.
git ls-files -z | tar --null -T - -cf - | tar -xf - -C "$work/copy"
# Packages take their file times from the last commit, as in a clone.
SOURCE_DATE_EPOCH=$(git log -1 --format=%ct)
export SOURCE_DATE_EPOCH

echo "== the README's blocks that do not run here:"
awk -v kind=sh -v folder="$scratch/blocks" -f .ci/readme_blocks.awk README.md | grep -v 'by the README check$' || true
# The test section's blocks are those between its heading and the next.
tests_from=$(grep -n '^## Running the tests$' README.md | cut -d: -f1)
[[ -n $tests_from ]] || { echo "the README has no section \"Running the tests\""; exit 1; }
tests_to=$(awk -v from="$tests_from" 'NR > from && /^## / { print NR; exit }' README.md)
wanted=no
[[ $part == tests ]] && wanted=yes
while read -r block line _; do
    in_tests=no
    ((line > tests_from && line < ${tests_to:-999999})) && in_tests=yes
    [[ $in_tests != "$wanted" ]] || echo "$block $line"
done <"$scratch/blocks/blocks.txt" >"$scratch/blocks/chosen.txt"
[[ -s $scratch/blocks/chosen.txt ]] || { echo "no README block to run"; exit 1; }

inside_namespace=$(cat <<'INSIDE'
set -euo pipefail
# Held open, to be mounted again at their paths once the mounts below may
# have hidden them.
exec 3<"$work" 4<"$scratch"
for tree in usr etc var; do
    mount -t overlay -o "lowerdir=/$tree,upperdir=$scratch/$tree,workdir=$scratch/$tree-work" "mapsort-readme-$tree" "/$tree"
done
mount -t tmpfs -o mode=0755 mapsort-readme-srv /srv
# What the blocks and the tests they run put in /tmp stays in the scratch
# folder, and goes with it: nothing is left in the machine's shared /tmp.
mount --bind "$scratch/tmp" /tmp
# The package's scripts reload a running systemd: not the machine's.
if [[ -d /run/systemd/system ]]; then mount -t tmpfs mapsort-readme-run /run/systemd; fi
mkdir -p "$work" "$scratch"
mount --no-canonicalize --bind /proc/self/fd/3 "$work"
mount --no-canonicalize --bind /proc/self/fd/4 "$scratch"
exec 3<&- 4<&-
cd "$work/copy"
echo "== the README's commands, in $PWD, each block in a new shell"
# A root login's environment, and no questions from the package tools:
# nobody is there to answer.
while read -r block line _; do
    echo "-- block $block, README line $line ($(date +%T))"
    began=$SECONDS
    status=0
    env -i HOME=/root LOGNAME=root USER=root SHELL=/bin/bash LANG=C.UTF-8 TERM=dumb \
        PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
        DEBIAN_FRONTEND=noninteractive SOURCE_DATE_EPOCH="$SOURCE_DATE_EPOCH" \
        bash "$scratch/blocks/$block.sh" </dev/null || status=$?
    echo "-- block $block, README line $line: exit $status after $((SECONDS - began)) s"
    ((status == 0)) || exit 1
done <"$scratch/blocks/chosen.txt" 2>&1 | tee "$scratch/output.txt"
if grep -q "No tests were found" "$scratch/output.txt"; then
    echo "a test command found no tests"; exit 1
fi
[[ $part != tests ]] || exit 0
echo "== what they made and left"
printf '_test\r\narena\r\nCANYON\r\nharbor\r\nharbor2\r\nZenith\r\n' >"$scratch/sorted.txt"
cmp /srv/gameserver/allowedmaps.txt "$scratch/sorted.txt" ||
    { echo "the list in /srv/gameserver is not sorted:"; cat -A /srv/gameserver/allowedmaps.txt; exit 1; }
[[ $(stat -c %U /srv/gameserver/allowedmaps.txt) == gameserver ]] ||
    { echo "the list in /srv/gameserver does not belong to gameserver"; exit 1; }
echo "/srv/gameserver/allowedmaps.txt sorted, and still gameserver's"
grep -q ' install mapsort:amd64 ' /var/log/dpkg.log && grep -q ' remove mapsort:amd64 ' /var/log/dpkg.log ||
    { echo "the package was not installed and then removed"; exit 1; }
echo "the package was installed, then removed"
[[ -s build/tool/install_manifest.txt ]] || { echo "the README made no install under /usr/local"; exit 1; }
while read -r file; do
    [[ ! -e $file ]] || { echo "the removed install under /usr/local left $file"; exit 1; }
done <build/tool/install_manifest.txt
echo "the install under /usr/local was made, then removed"
if command -v mapsort; then echo "mapsort is still on PATH"; exit 1; fi
if man -w mapsort; then echo "a manual page for mapsort is still there"; exit 1; fi
echo "no mapsort on PATH, no manual page for it"
# What the commands wrote under /usr, /etc and /var is in the overlays'
# upper folders (the package tools' log among them, which shows they hold
# the commands' writes): of mapsort's, nothing may be left there, not even
# a folder.
[[ -s $scratch/var/log/dpkg.log ]] || { echo "the overlay over /var kept no writes"; exit 1; }
left=$(find "$scratch/usr" "$scratch/etc" "$scratch/var" -name '*mapsort*' -printf '/%P\n' | sort)
[[ -z $left ]] || { echo "the removals left:"; echo "$left"; exit 1; }
echo "nothing of mapsort's left under /usr, /etc or /var"
INSIDE
)
export scratch work part
unshare --mount --propagation private bash -c "$inside_namespace"

if [[ $part == tests ]]; then
    # The test command ran tests, in build/dev.
    grep -q "tests passed" "$scratch/output.txt" || { echo "no test command of the README ran tests"; exit 1; }
    [[ -x $work/copy/build/dev/mapsort ]] || { echo "the README's test command made no build/dev/mapsort"; exit 1; }
    echo "README's tests passed"
    exit 0
fi
# Every package the README names was made.
version=$(sed -n 's/^project(mapsort VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
for made in build/tool/mapsort "build/tool/mapsort_${version}-1_amd64.deb" "build/arm64/mapsort_${version}-1_arm64.deb" \
    "build/tool/mapsort-${version}-linux-x86_64.tar.gz" "build/arm64/mapsort-${version}-linux-aarch64.tar.gz" \
    "build/windows/mapsort-${version}-windows-x86_64.zip"; do
    [[ -f $work/copy/$made ]] || { echo "the README's commands made no $made"; exit 1; }
    echo "made: $made"
done
echo "README check passed"
