#!/usr/bin/env bash
# The package's systemd units under a real systemd: boots a minimal Debian
# 12 in a container (systemd-nspawn), installs the package there, and runs
# the README's systemd and any-linux blocks as written. Then checks that a
# run started by the timer sorted a list under the units' hardening,
# keeping its mode, owner, access list, extended attribute and attribute
# flag; that the hardening refuses a write outside the list's folder; that
# a failed run's line is in the unit's journal and, named after its folder,
# in `journalctl -p err`, from the service and from the README's cron line;
# that a list linked into another folder is refused with words that name
# ReadWritePaths=, and sorted with the README's drop-in; that
# systemd-analyze finds nothing wrong with the units and rates their
# exposure OK or better; that an upgrade to a package of a higher revision
# reloads the units and the timer goes on running; and that the README's
# removal leaves nothing of mapsort's. Then the same with the archive for
# any Linux, unpacked and installed as the README says on this root, which
# is not the build machine's.
#
# The container's tree is made once by debootstrap (about 3 minutes, from
# Debian's archive) and kept in build/systemd/debian12; each run boots a
# copy of it. Where a container cannot boot at all (no cgroup v2 file
# system, no control group of our own), the check says so and passes.
# Usage: systemd_check.sh [FOLDER]: the tool's build folder (by default
# build/tool), with the amd64 package and the archive the README's commands
# make there; CI passes the one the README check made in its fresh copy.
# Needs root, systemd-nspawn (systemd-container), debootstrap and nsenter.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
version=$(sed -n 's/^project(mapsort VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
tool_build=${1:-build/tool}
package=$(realpath -e "$tool_build/mapsort_${version}-1_amd64.deb") ||
    { echo "no package: run the README's commands for the Debian package first"; exit 1; }
archive=$(realpath -e "$tool_build/mapsort-${version}-linux-x86_64.tar.gz") ||
    { echo "no archive: run the README's commands for the archive first"; exit 1; }

[[ $(id -u) -eq 0 ]] || { echo "run this as root: it boots a container"; exit 1; }
for tool in systemd-nspawn:systemd-container debootstrap:debootstrap nsenter:util-linux; do
    command -v "${tool%%:*}" >/dev/null || { echo "the package ${tool#*:} is missing (.ci/run installs it)"; exit 1; }
done
skip() { echo "SKIP: systemd cannot boot in a container on this machine: $*"; exit 0; }

# systemd in the container needs the cgroup v2 file system: mounted alone
# (unified) or beside the v1 hierarchies, with systemd's own named one
# (hybrid). nspawn is started in a control group of its own in each, and
# with --keep-unit stays there: nothing is asked of the host's systemd, if
# it has one.
if [[ $(stat -fc %T /sys/fs/cgroup) == cgroup2fs ]]; then
    hierarchies=(/sys/fs/cgroup)
elif [[ $(stat -fc %T /sys/fs/cgroup/unified 2>/dev/null) == cgroup2fs && -d /sys/fs/cgroup/systemd ]]; then
    hierarchies=(/sys/fs/cgroup/systemd /sys/fs/cgroup/unified)
else
    skip "no cgroup v2 file system is mounted (at /sys/fs/cgroup or /sys/fs/cgroup/unified)"
fi
group=mapsort-systemd-check-$$
for hierarchy in "${hierarchies[@]}"; do
    mkdir "$hierarchy/$group" 2>/dev/null || skip "cannot create a control group in $hierarchy"
done

work=$PWD/build/systemd
mkdir -p "$work"
root=$work/run-$$
nspawn=
remove_groups() {
    local hierarchy
    for hierarchy in "${hierarchies[@]}"; do
        # nspawn leaves the container's payload/ and its own supervisor/.
        [[ -d $hierarchy/$group ]] && find "$hierarchy/$group" -depth -type d -exec rmdir {} + 2>/dev/null
    done
    return 0
}
finish() {
    if [[ -n $nspawn ]] && kill -0 "$nspawn" 2>/dev/null; then
        # The first TERM asks the container's systemd to halt; a second, much
        # later, ends it at once.
        kill -TERM "$nspawn"
        for _ in $(seq 300); do kill -0 "$nspawn" 2>/dev/null || break; sleep 0.1; done
        kill -0 "$nspawn" 2>/dev/null && kill -TERM "$nspawn"
        wait "$nspawn" 2>/dev/null || true
    fi
    remove_groups
    rm -rf "$root"
}
trap finish EXIT

# The tree, unless a complete one made by the same command is kept.
recipe="debootstrap --variant=minbase --include=systemd,systemd-sysv,dbus,acl,attr,man-db bookworm"
tree=$work/debian12
if [[ $(cat "$tree.recipe" 2>/dev/null) != "$recipe" ]]; then
    echo "== $recipe ($(date +%T))"
    rm -rf "$tree" "$tree.recipe" "$tree.partial"
    # shellcheck disable=SC2086 # the recipe is words
    $recipe "$tree.partial" http://deb.debian.org/debian >"$work/debootstrap.log" 2>&1 ||
        { tail -n 30 "$work/debootstrap.log"; exit 1; }
    mv "$tree.partial" "$tree"
    echo "$recipe" >"$tree.recipe"
fi

echo "== a copy of the tree, the package in it, and the README's systemd blocks ($(date +%T))"
cp -a --reflink=auto "$tree" "$root"
check=$root/root/check
mkdir -p "$check/readme/systemd" "$check/readme/any-linux" "$check/build/tool"
cp "$package" "$check/"
# The archive where the README's commands for it find it, from the top of
# a source folder.
cp "$archive" "$check/build/tool/"
# The upgrade: the same package at the next revision, its service's
# description marked so that a reload shows, and its files newer.
upgrade=$work/upgrade-$$
dpkg-deb --raw-extract "$package" "$upgrade"
sed -i "s/^Version: .*/Version: ${version}-2/" "$upgrade/DEBIAN/control"
sed -i 's/^Description=.*/& (upgraded)/' "$upgrade/lib/systemd/system/mapsort@.service"
(cd "$upgrade" && find . -path ./DEBIAN -prune -o -type f -printf '%P\0' | sort -z | xargs -0 md5sum >DEBIAN/md5sums)
find "$upgrade" -exec touch --no-dereference {} +
dpkg-deb --root-owner-group --build "$upgrade" "$check/mapsort_${version}-2_amd64.deb" >/dev/null
rm -rf "$upgrade"
for kind in systemd any-linux; do
    awk -v kind=$kind -v folder="$check/readme/$kind" -f .ci/readme_blocks.awk README.md >/dev/null
done
grep -n '^## Removing' README.md | cut -d: -f1 >"$check/readme/removing_line"
[[ -s $check/readme/removing_line ]] || { echo "the README has no section on removing the tool"; exit 1; }
grep -x '\*/10 \* \* \* \* .*' README.md >"$check/readme/cron_line"
[[ $(wc -l <"$check/readme/cron_line") -eq 1 ]] || { echo "the README has not one cron line"; exit 1; }
cp .ci/systemd_inside.sh "$check/"
echo "mapsort-check" >"$root/etc/hostname"

echo "== booting ($(date +%T))"
(
    for hierarchy in "${hierarchies[@]}"; do echo "$BASHPID" >"$hierarchy/$group/cgroup.procs"; done
    exec systemd-nspawn -D "$root" -b --register=no --keep-unit --private-network --console=passive
) >"$work/boot-$$.log" 2>&1 &
nspawn=$!
# nsenter must name the container's own systemd, not nspawn's first child.
pid=
for _ in $(seq 300); do
    pid=$(pgrep -P "$(pgrep -P "$nspawn" | head -n 1)" -x systemd 2>/dev/null || pgrep -P "$nspawn" -x systemd || true)
    [[ -n $pid ]] && break
    kill -0 "$nspawn" 2>/dev/null || break
    sleep 0.1
done
[[ -n $pid ]] || { echo "the container's systemd did not start:"; cat "$work/boot-$$.log"; exit 1; }
inside() { nsenter -t "$pid" -a env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 "$@"; }
# systemd takes questions once its bus is up; then it answers when the
# boot is done.
state=
for _ in $(seq 300); do
    state=$(inside systemctl is-system-running --wait 2>/dev/null || true)
    [[ -n $state ]] && break
    kill -0 "$nspawn" 2>/dev/null || break
    sleep 0.1
done
echo "booted: $state ($(date +%T))"
if [[ $state != running ]]; then
    inside systemctl --failed --no-pager || true
    [[ $state == degraded ]] || { cat "$work/boot-$$.log"; exit 1; }
fi

status=0
inside bash /root/check/systemd_inside.sh || status=$?
echo "== halting the container ($(date +%T))"
rm -f "$work/boot-$$.log"
((status == 0)) || { echo "the systemd check failed"; exit 1; }
echo "systemd check passed ($(date +%T))"
