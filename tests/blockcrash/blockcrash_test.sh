# Power cuts at the block level: blockcrash.py logs the writes and flushes
# ext4, XFS and Btrfs send to their disk during a run, and runs mapsort
# afresh in a sample of the states a power cut could leave of them. The
# whole sweep, for the figures: blockcrash.py MAPSORT WORK --full, with
# MAPSORT_JOURNAL_LAYOUT set as CTest sets it.

BLOCKCRASH=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/blockcrash.py

test_no_power_cut_at_the_block_level_loses_the_list() {
    need_native "mounts file systems through loop devices"
    need_strace
    is_root || skip "needs root for loop devices and mounts"
    [[ -x /usr/bin/python3 ]] || skip "python3 is not installed"
    need_journal_layout
    mkdir "$work/blockcrash"
    /usr/bin/python3 "$BLOCKCRASH" "$MAPSORT" "$work/blockcrash"
    local checked=$?
    ((checked != 77)) || skip "no FUSE, loop devices or file systems to mount here"
    ((checked == 0)) || fail "power cuts that lose or mix the list (see LOST above)"
}
