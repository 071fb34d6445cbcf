#!/usr/bin/env bash
# Run by .ci/systemd_check.sh inside the booted container, with the
# packages (the README's, and one of the next revision), the archive in
# build/tool, and the README's systemd and any-linux blocks in /root/check.
# First the Debian package: installed, run by the timer, upgraded, removed;
# then the archive: installed as the README says, run by the timer,
# removed. After each removal, nothing of mapsort's may be left.
set -euo pipefail
cd /root/check
# A root login's PATH, with /usr/local's folders first.
export PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin

fail() { echo "FAILED: $*"; exit 1; }
# Waits for an event with a generous cap: a timer's run, a journal line.
wait_for() {
    local what=$1
    shift
    for _ in $(seq 600); do
        "$@" && return 0
        sleep 0.1
    done
    fail "no $what within a minute"
}
identity() {
    stat -c 'mode %a owner %U:%G' "$1"
    getfacl -c -p "$1" | grep -v '^$'
    getfattr -d -m '^user\.' --absolute-names "$1" | grep -v '^#'
    lsattr "$1" | cut -d' ' -f1
}

echo "== the package"
dpkg -i ./mapsort_*-1_amd64.deb
for unit in mapsort@.service mapsort@.timer; do
    [[ -f /lib/systemd/system/$unit ]] || fail "the package has no /lib/systemd/system/$unit"
done

echo "== a server's user and list, as the README describes them"
useradd --system --user-group --home-dir /srv/gameserver --create-home gameserver
list=/srv/gameserver/allowedmaps.txt
printf 'Zenith arena\nharbor2 CANYON harbor _test\n' >"$list"
chown gameserver:gameserver "$list"
chmod 0640 "$list"
setfacl -m u:daemon:rw "$list"
setfattr -n user.origin -v "map pool" "$list"
chattr +d "$list"
before=$(identity "$list")
echo "$before"
inode_before=$(stat -c %i "$list")

# The shipped timer starts a run at the next tenth minute; so that this
# check need not wait for it, a drop-in of the test's own has the timer
# also start one a second after it is started. The service, its hardening
# and the user drop-in are as shipped and as the README writes them.
mkdir -p /etc/systemd/system/mapsort@srv-gameserver.timer.d
printf '[Timer]\nOnActiveSec=1s\n' >/etc/systemd/system/mapsort@srv-gameserver.timer.d/check-now.conf

# The README's blocks of the given kinds, each in a fresh shell started at
# the top of a source folder (/root/check, with the archive in build/tool),
# in the README's order: those before its section on removing the tool, or
# those after it.
removing=$(cat readme/removing_line)
readme_blocks() {
    local part=$1 block line kind
    shift
    while read -r line kind block; do
        if [[ $part == before ]]; then ((line < removing)) || continue; else ((line > removing)) || continue; fi
        echo "-- block $block (README line $line, $kind)"
        status=0
        (cd /root/check && bash "/root/check/readme/$kind/$block.sh") || status=$?
        echo "-- README line $line: exit $status"
        ((status == 0)) || fail "the README's $kind block at line $line"
    done < <(for kind in "$@"; do
        while read -r block line _; do echo "$line $kind $block"; done <"readme/$kind/blocks.txt"
    done | sort -n)
}
# Nothing of mapsort's anywhere but in the server's folders, this check's
# own, the journal, and man-db's cache of pages it rendered (such as
# systemd-analyze's look at the units' Documentation=), which man-db's
# daily job empties of pages no longer read.
left_behind() {
    find / -xdev \( -path /proc -o -path /sys -o -path /dev -o -path /run -o -path /tmp -o -path /srv \
        -o -path /opt/maps -o -path /root/check -o -path /var/log/journal -o -path /var/cache/man \) -prune \
        -o -name '*mapsort*' -print
}
nothing_left() {
    local left
    left=$(left_behind)
    [[ -z $left ]] || { echo "$left"; fail "the removal left these"; }
    if command -v mapsort; then fail "mapsort is still on PATH"; fi
    if man -w mapsort; then fail "a manual page for mapsort is still there"; fi
    [[ -z $(systemctl list-units --all --no-legend 'mapsort@*') ]] ||
        { systemctl list-units --all 'mapsort@*'; fail "systemd still knows units of mapsort"; }
    echo "nothing of mapsort's left: no file, no unit, no manual page"
}
echo "== the README's systemd blocks before its removing section"
readme_blocks before systemd

echo "== the timer's run"
calendar=$(systemctl show -p TimersCalendar --value mapsort@srv-gameserver.timer)
echo "$calendar"
[[ $calendar == *'OnCalendar=*-*-* *:00/10:00 ;'* ]] || fail "the timer does not start a run every 10 minutes"
[[ $(systemctl show -p AccuracyUSec --value mapsort@srv-gameserver.timer) == 1s ]] ||
    fail "the timer's accuracy is not 1s"
ran() { [[ $(systemctl show -p ExecMainExitTimestampMonotonic --value mapsort@srv-gameserver.service) != 0 ]]; }
wait_for "run of mapsort@srv-gameserver.service" ran
systemctl status --no-pager mapsort@srv-gameserver.service || true
[[ $(systemctl show -p Result --value mapsort@srv-gameserver.service) == success ]] || fail "the run failed"
[[ $(systemctl show -p User --value mapsort@srv-gameserver.service) == gameserver ]] ||
    fail "the run was not as the user the README's drop-in names"
printf '_test\r\narena\r\nCANYON\r\nharbor\r\nharbor2\r\nZenith\r\n' | cmp - "$list" ||
    { cat -A "$list"; fail "the list is not sorted"; }
[[ $(stat -c %i "$list") != "$inode_before" ]] || fail "the list was not replaced by a new file"
after=$(identity "$list")
[[ $after == "$before" ]] || { echo "$after"; fail "the sorted list lost some of what the list carried"; }
echo "sorted by the timer's run as gameserver, with the same mode, owner, access list, attribute and flag"

echo "== a write outside the list's folder"
# The service's hardening, with a shell in place of mapsort, run as root:
# only the sandbox stands between it and the rest of the system.
mkdir -p /srv/probe /etc/systemd/system/mapsort@srv-probe.service.d
cat >/etc/systemd/system/mapsort@srv-probe.service.d/probe.conf <<'EOF'
[Service]
ExecStart=
ExecStart=/bin/sh -c 'for file in /srv/probe/inside /srv/outside /etc/outside /root/outside /tmp/outside; do touch "$file" && echo "wrote $file"; done; exit 0'
EOF
systemctl daemon-reload
systemctl start mapsort@srv-probe.service
journalctl -u mapsort@srv-probe.service -o cat --no-pager
[[ -f /srv/probe/inside ]] || fail "the service could not write in its own folder"
for file in /srv/outside /etc/outside /root/outside; do
    [[ ! -e $file ]] || fail "the service wrote $file, outside its folder"
done
[[ ! -e /tmp/outside ]] || fail "the service wrote in the system's /tmp, not a private one"
echo "refused: /srv/outside, /etc/outside, /root/outside; /tmp is the service's own"

echo "== a failed run's line in the journal"
mkdir /srv/empty
if systemctl start mapsort@srv-empty.service; then fail "a run without a list succeeded"; fi
logged() { journalctl -u mapsort@srv-empty.service -o cat --no-pager | grep -qxF "$1"; }
wait_for "failure line in journalctl -u mapsort@srv-empty.service" \
    logged "mapsort: allowedmaps.txt: No such file or directory (looked in /srv/empty)"
echo "journalctl -u mapsort@srv-empty.service holds the run's line"
# At error priority, and named after its folder, with every error on the
# machine.
errors() { journalctl -p err --no-pager -o cat -t "$1" "${@:2}" | grep -qxF "$line"; }
line="mapsort: allowedmaps.txt: No such file or directory (looked in /srv/empty)"
wait_for "failure line in journalctl -p err -t mapsort@/srv/empty" errors mapsort@/srv/empty
journalctl -p err --no-pager | tail -n 5
echo "journalctl -p err holds the run's line, as mapsort@/srv/empty"

echo "== the README's cron line, its command run as its user"
cron_line=$(cat readme/cron_line)
cp readme/cron_line /etc/cron.d/mapsort
read -r _ _ _ _ _ cron_user cron_command <<<"$cron_line"
# A list to sort, which nobody may write: the run fails.
printf 'b\na\n' >"$list"
chmod a-w "$list"
runuser -u "$cron_user" -- sh -c "$cron_command"
chmod u+w "$list"
line="mapsort: allowedmaps.txt: is read-only: nobody may write it; make it writable (chmod u+w) to have it sorted; the list is unchanged"
# The line came through logger's syslog socket, not the service's stdout.
# journald reads _COMM from /proc after the fact and misses it for a
# logger that has already ended; the transport is the socket's own.
wait_for "the cron command's failure in journalctl -p err -t mapsort@/srv/gameserver" \
    errors mapsort@/srv/gameserver _TRANSPORT=syslog
journalctl -p err --no-pager _TRANSPORT=syslog | tail -n 2
echo "journalctl -p err holds the cron command's line, as mapsort@/srv/gameserver"

echo "== a list linked into another folder, under the service's sandbox"
mkdir -p /opt/maps /srv/linked /etc/systemd/system/mapsort@srv-linked.service.d
printf 'b\na\n' >/opt/maps/allowedmaps.txt
chown -R gameserver:gameserver /opt/maps /srv/linked
runuser -u gameserver -- ln -s /opt/maps/allowedmaps.txt /srv/linked/allowedmaps.txt
printf '[Service]\nUser=gameserver\n' >/etc/systemd/system/mapsort@srv-linked.service.d/user.conf
systemctl daemon-reload
if systemctl start mapsort@srv-linked.service; then fail "a run behind the sandbox succeeded"; fi
line="mapsort: allowedmaps.txt: cannot write it: Read-only file system; this service may write only the folders its unit names: add ReadWritePaths=/opt/maps/ to a drop-in of the unit; the list is unchanged"
wait_for "the sandbox's words in journalctl -p err -t mapsort@/srv/linked" errors mapsort@/srv/linked
echo "$line"
# The line the README gives, in the drop-in.
echo 'ReadWritePaths=/opt/maps' >>/etc/systemd/system/mapsort@srv-linked.service.d/user.conf
systemctl daemon-reload
systemctl start mapsort@srv-linked.service || fail "the run with ReadWritePaths=/opt/maps failed"
printf 'a\r\nb\r\n' | cmp - /opt/maps/allowedmaps.txt || fail "the linked list was not sorted"
[[ -L /srv/linked/allowedmaps.txt ]] || fail "the link is no longer a link"
echo "sorted with ReadWritePaths=/opt/maps in the drop-in"

echo "== systemd-analyze"
rm -r /etc/systemd/system/mapsort@srv-probe.service.d /etc/systemd/system/mapsort@srv-gameserver.timer.d
systemctl daemon-reload
findings=$(systemd-analyze verify mapsort@srv-gameserver.service mapsort@srv-gameserver.timer 2>&1) ||
    { echo "$findings"; fail "systemd-analyze verify"; }
[[ -z $findings ]] || { echo "$findings"; fail "systemd-analyze verify has findings"; }
echo "systemd-analyze verify: no findings"
for instance in mapsort@srv-gameserver.service mapsort@srv-empty.service; do
    rating=$(systemd-analyze security --no-pager "$instance" | tail -n 1)
    echo "$rating"
    [[ $rating =~ :\ [0-9.]+\ (OK|SAFE|PERFECT) ]] || fail "$instance is not rated OK or better"
done

echo "== an upgrade to the next revision: the timer goes on"
# A timer every 5 seconds, so that a run after the upgrade shows soon.
mkdir -p /etc/systemd/system/mapsort@srv-gameserver.timer.d
printf '[Timer]\nOnCalendar=*:*:0/5\n' >/etc/systemd/system/mapsort@srv-gameserver.timer.d/soon.conf
systemctl daemon-reload
apt-get install -y ./mapsort_*-2_amd64.deb
[[ $(dpkg-query -W -f='${Version}' mapsort) == *-2 ]] || fail "the package was not upgraded"
[[ $(systemctl show -p Description --value mapsort@srv-gameserver.service) == *"(upgraded)" ]] ||
    fail "systemd did not reload the upgraded units"
[[ $(systemctl show -p NeedDaemonReload --value mapsort@srv-gameserver.service) == no ]] ||
    fail "the upgraded service waits for a reload"
[[ $(systemctl is-active mapsort@srv-gameserver.timer) == active ]] || fail "the upgrade stopped the timer"
before_run=$(systemctl show -p ExecMainExitTimestampMonotonic --value mapsort@srv-gameserver.service)
printf 'b\na\n' >"$list"
ran_again() {
    [[ $(systemctl show -p ExecMainExitTimestampMonotonic --value mapsort@srv-gameserver.service) != "$before_run" ]] &&
        printf 'a\r\nb\r\n' | cmp -s - "$list"
}
wait_for "run of the timer after the upgrade" ran_again
echo "after the upgrade, the timer's next run sorted the list"

echo "== removing the package, as the README says"
readme_blocks after systemd any-linux
# The README's command for the package, which the README check runs too.
apt-get purge -y mapsort
[[ ! -e /etc/cron.d/mapsort ]] || fail "the README's removal left /etc/cron.d/mapsort"
nothing_left

echo "== the archive, installed as the README says"
printf 'Zenith arena\nharbor2 CANYON harbor _test\n' >"$list"
mkdir -p /etc/systemd/system/mapsort@srv-gameserver.timer.d
printf '[Timer]\nOnActiveSec=1s\n' >/etc/systemd/system/mapsort@srv-gameserver.timer.d/check-now.conf
before_run=$(systemctl show -p ExecMainExitTimestampMonotonic --value mapsort@srv-gameserver.service)
readme_blocks before any-linux systemd
[[ $(command -v mapsort) == /usr/local/bin/mapsort ]] || fail "the archive's mapsort is not on PATH"
man -w mapsort
[[ $(systemctl show -p ExecStart --value mapsort@srv-gameserver.service) == *"path=/usr/local/bin/mapsort "* ]] ||
    fail "the archive's service does not run /usr/local/bin/mapsort"
ran_since() {
    [[ $(systemctl show -p ExecMainExitTimestampMonotonic --value mapsort@srv-gameserver.service) != "$before_run" ]]
}
wait_for "run of mapsort@srv-gameserver.service from the archive's units" ran_since
[[ $(systemctl show -p Result --value mapsort@srv-gameserver.service) == success ]] || fail "the run failed"
printf '_test\r\narena\r\nCANYON\r\nharbor\r\nharbor2\r\nZenith\r\n' | cmp - "$list" ||
    { cat -A "$list"; fail "the list is not sorted"; }
echo "the archive's program, manual page and units: sorted by the timer's run"

echo "== removing the archive's install, as the README says"
readme_blocks after systemd any-linux
nothing_left
