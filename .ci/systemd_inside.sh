#!/usr/bin/env bash
# Run by .ci/systemd_check.sh inside the booted container, with the package
# and the README's systemd blocks in /root/check.
set -euo pipefail
cd /root/check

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
dpkg -i ./mapsort_*.deb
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

# The README's systemd blocks, each in a fresh shell, in order: those
# before its section on removing the tool now, the others at the end.
removing=$(cat readme/removing_line)
readme_blocks() {
    local block line
    while read -r block line; do
        if [[ $1 == before ]]; then ((line < removing)) || continue; else ((line > removing)) || continue; fi
        echo "-- block $block (README line $line)"
        (cd / && bash "/root/check/readme/$block.sh") || fail "the README's systemd block at line $line"
    done <readme/blocks.txt
}
echo "== the README's systemd blocks before its removing section"
readme_blocks before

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

echo "== removing the package: the README's systemd blocks, then apt-get remove"
readme_blocks after
for unit in mapsort@srv-gameserver.timer mapsort@srv-gameserver.service; do
    [[ $(systemctl is-active "$unit") == inactive ]] || fail "$unit is still active"
done
apt-get remove -y mapsort
if command -v mapsort; then fail "mapsort is still on PATH"; fi
if man -w mapsort; then fail "a manual page for mapsort is still there"; fi
for unit in mapsort@.service mapsort@.timer; do
    [[ ! -e /lib/systemd/system/$unit ]] || fail "$unit is still there"
done
echo "no mapsort, no manual page, no units"
