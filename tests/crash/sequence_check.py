#!/usr/bin/env python3
"""Checks what follows a crash of an in-place rewrite: another crash, an
edit, a save, and then a run.

Records a run of mapsort on a list it rewrites in place, takes every
state a kill or a power cut could leave after each of its operations
(crash_model.py; the recording is crash_check.py's), and then, in each
state, does one of the things that may follow before the next run:

  crash                nothing;
  append               a name added at the end, under the list's lock;
  truncate-write       the file cut to nothing and written again with the
                       text a reader sees (up to the first Ctrl-Z) and a
                       name more;
  rename-save          the same text written to a new file renamed over
                       the list;
  edit:unedited, edit:case-fix, edit:drop-old-copy, edit:drop-after-text,
  edit:crlf+name       an editor's save through the same file of the
                       whole file as an editor shows it, past the Ctrl-Z
                       too: as it was; with a name's case changed
                       everywhere (sed); with the copy of the old list
                       that it shows at the bottom taken out; with all
                       after the text taken out; saved with CR LF line
                       ends and a name added at the bottom;
  cut:1, cut:5         a few bytes cut off the end;
  crash-crash          a second run, recorded from that state, crashed in
                       turn at each of its points, by a kill or a power
                       cut (its recovery of the first crash included);
  crash-crash-append   the same, then a name appended;
  repeated-kills       (from the list as it was) runs killed again and
                       again at the same sync, counted from each run's
                       start.

Then a last run, and the outcome rule, which holds for any correct
protocol whatever its journal looks like:
  - exit 0, at most one line of notice, and the list is the sorted form of
    one of: the old list, or the old list with the name appended (where
    one was appended, only that), or the text the person saved (read as a
    plain list: up to its first Ctrl-Z); the mode as it was;
  - or exit 1, one line `mapsort: allowedmaps.txt: ...`, and the file
    byte for byte and mode as it was before that run.
Anything else is lost: names doubled, a header's fields as names, an
appended name dropped, set-id bits gone. And bounded: the file never
larger than 2 x the list + 256 KiB after any run or crash, and the last
run's peak memory at most 64 x the file it found + 2 MiB + the memory
of a run on the list as it was.

  sequence_check.py MAPSORT WORK_FOLDER [--paths P,...] [--kinds K,...]
                    [--bound N] [--second-bound N] [--repeats N] [--sample]
                    [--full-list]

The paths: in-place (a second hard link), locked-folder (a user who may
write the list but not its folder), set-id (a hard-linked list of mode
4755, its owner's run: a write clears the bit until the run puts it back).
--full-list starts from a list of as many names as a list may hold: then
a refusal in the words a run refuses a list of more names with (its
numbers aside) is lost too, where every right list holds no more:
whoever removes names as it asks drops a map.
--sample takes a repeatable sample, for CI: fewer states a crash point,
and the second runs recorded only from what a kill leaves. It prints a
table (kind x path: states, kept, refused, lost, unbounded) and one line
for the first few findings of each kind; exit 1 if any state is lost or
unbounded.
"""

import argparse
import fcntl
import os
import re
import shutil
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [HERE, os.path.join(HERE, "..", "support")]
import crash_model  # noqa: E402
from crash_check import TRACED, Recorder, describe, entries_of, materialize, sorted_form, state_key, text_of  # noqa: E402
from mapsort_run import LIMITS, fixture, run, run_measured  # noqa: E402

LIST = "allowedmaps.txt"
LINK = "backup.txt"
ADDED = b"newmap\r\n"
# The name the case fix changes, everywhere in the file, as `sed -i` does.
CASE_FIX = (b"MAP_0450_", b"map_0450_")
NOBODY = (65534, 65534)
# Each path: the list's owner and mode, its second link, the folder's
# owner and mode, and who runs mapsort (None: root).
PATHS = {
    "in-place": ((1234, 1234), 0o640, True, (0, 0), 0o755, None),
    "locked-folder": (NOBODY, 0o640, False, (0, 0), 0o555, NOBODY),
    "set-id": (NOBODY, 0o4755, True, NOBODY, 0o755, NOBODY),
}
EDITS = ("edit:unedited", "edit:case-fix", "edit:drop-old-copy", "edit:drop-after-text", "edit:crlf+name")
AFTER_ONE = ("crash", "append", "truncate-write", "rename-save") + EDITS + ("cut:1", "cut:5")
KINDS = AFTER_ONE + ("crash-crash", "crash-crash-append", "repeated-kills")
OUTCOMES = ("kept", "refused", "lost", "unbounded")
SIZE_ROOM = 256 * 1024
MAX_ENTRIES = LIMITS["MAX_MAP_ENTRIES"]
MEMORY_FACTOR = 64
# KiB: room for a second table of names, say.
MEMORY_ROOM = 2048


class Case:
    """One path: where it runs, what it starts from, and what it found."""

    def __init__(self, mapsort, work, path, old):
        self.mapsort, self.work, self.path, self.old = mapsort, work, path, old
        self.owner, self.mode, self.linked, self.folder_owner, self.folder_mode, self.user = PATHS[path]
        self.folder = os.path.join(work, "srv")
        self.temporary = os.path.join(work, "tmp")
        self.counts = {(kind, outcome): 0 for kind in KINDS for outcome in OUTCOMES}
        self.findings = {}
        self.largest = 2 * (len(old) + len(ADDED)) + SIZE_ROOM
        self.memory_base = 0
        # The refusal of a list of too many names, its numbers masked.
        self.too_many = None

    def set_up(self, data=None):
        for place in (self.folder, self.temporary):
            if os.path.isdir(place):
                os.chmod(place, 0o755)
            shutil.rmtree(place, ignore_errors=True)
            os.makedirs(place)
        os.chmod(self.temporary, 0o1777)
        list_path = os.path.join(self.folder, LIST)
        with open(list_path, "wb") as out:
            out.write(self.old if data is None else data)
        os.chown(list_path, *self.owner)
        os.chmod(list_path, self.mode)
        if self.linked:
            os.link(list_path, os.path.join(self.folder, LINK))
        os.chown(self.folder, *self.folder_owner)
        os.chmod(self.folder, self.folder_mode)

    def run(self, strace):
        # strace takes on the user itself: its trace is written as root.
        user = ["-u", "nobody"] if self.user == NOBODY else []
        return run(self.mapsort, self.folder, self.temporary, strace + user)

    def record(self, what):
        """The calls of a run from the folder as it is now."""
        recorder = Recorder(self.folder, clears_set_id=self.user is not None)
        trace = os.path.join(self.work, "run.trace")
        done = self.run(["-o", trace, "-e", "trace=" + TRACED])
        if done.returncode < 0:
            raise SystemExit(f"{what}: the recorded run was killed: {done.returncode}")
        recorder.replay(trace)
        return recorder

    def list_file(self):
        path = os.path.join(self.folder, LIST)
        with open(path, "rb") as data:
            return data.read(), os.stat(path).st_mode & 0o7777

    def note(self, kind, outcome, words):
        self.counts[kind, outcome] += 1
        if outcome in ("lost", "unbounded"):
            self.findings.setdefault((kind, outcome), []).append(words)

    def final_run(self, kind, acceptable, where, left=None, appended=False):
        """The last run, judged by the outcome rule. `left` is what the
        crash left of the list: where that is the old or the sorted list
        but for zeros after it (a write past the end that kept the
        size alone), no run can tell those zeros from the list's own, and
        their literal reading, empty names, is right too."""
        before, mode_before = self.list_file()
        if left is not None and b"\x1a" not in left and left.rstrip(b"\0") in (self.old, sorted_form(self.old)):
            acceptable = acceptable + [left + ADDED if appended else left]
        if len(before) > self.largest:
            self.note(kind, "unbounded", f"{where}: the file is {len(before)} bytes before the last run")
            return
        done, peak = run_measured(self.mapsort, self.folder, self.temporary, self.user)
        after, mode_after = self.list_file()
        said = done.stderr.decode(errors="replace")
        lines = said.splitlines()
        one_line = len(lines) == 1 and lines[0].startswith(f"mapsort: {LIST}: ")
        memory_bound = self.memory_base + MEMORY_ROOM + MEMORY_FACTOR * len(before) // 1024
        if peak > memory_bound:
            self.note(kind, "unbounded", f"{where}: the last run held {peak} KiB, more than {memory_bound} KiB "
                                         f"for a file of {len(before)} bytes")
        elif len(after) > self.largest:
            self.note(kind, "unbounded", f"{where}: the last run left {len(after)} bytes")
        elif done.returncode == 1 and one_line and not done.stdout:
            if self.too_many and masked(said) == self.too_many and \
                    all(len(entries_of(text)) <= MAX_ENTRIES for text in acceptable):
                self.note(kind, "lost", f"{where}: refused as too many names, though the list reads as "
                                        f"{min(len(entries_of(text)) for text in acceptable)}: {said.strip()!r}")
            elif after == before and mode_after == mode_before:
                self.note(kind, "refused", "")
            else:
                self.note(kind, "lost", f"{where}: refused ({said.strip()!r}), but the file changed")
        elif done.returncode != 0 or done.stdout or (lines and not one_line):
            self.note(kind, "lost", f"{where}: exit {done.returncode}, said {said.strip()[:200]!r}")
        elif not any(is_sorted_form(after, text) for text in acceptable):
            self.note(kind, "lost", f"{where}: exit 0 ({said.strip()[:120]!r}), {difference(after, acceptable)}")
        elif mode_after != self.mode:
            self.note(kind, "lost", f"{where}: exit 0, the mode is {oct(mode_after)}, was {oct(self.mode)}")
        else:
            self.note(kind, "kept", "")

    def materialize(self, state):
        os.chmod(self.folder, 0o755)
        materialize(state, self.folder)
        os.chmod(self.folder, self.folder_mode)

    def bounded(self, kind, state, where):
        """Whether what a crash left is within the bound of the file's size."""
        folders, inodes = state
        number = folders[self.folder].get(LIST)
        if number is None:
            self.note(kind, "lost", f"{where}: the list's name is gone")
            return False
        if len(inodes[number].data) > self.largest:
            self.note(kind, "unbounded", f"{where}: a crash left {len(inodes[number].data)} bytes")
            return False
        return True


def masked(said):
    return re.sub(r"[0-9]+", "#", said)


def is_sorted_form(final, text):
    """Whether `final` is what a run writes for the list `text`: its
    entries, in order with A-Z taken as a-z, each ending with CR LF. Names
    equal but for case may stand in either order."""
    if final == sorted_form(text):
        return True
    lines = final.split(b"\r\n")
    if lines[-1] != b"" or sorted(lines[:-1]) != sorted(entries_of(text)):
        return False
    keys = [line.lower() for line in lines[:-1]]
    return keys == sorted(keys)


def difference(final, acceptable):
    """How the list after the last run differs from the nearest right one."""
    have = final.split(b"\r\n")[:-1]
    words = []
    doubled = len(have) - len(set(have))
    if doubled:
        words.append(f"{doubled} names doubled")
    junk = [name for name in have if b"=" in name or b"\0" in name or b"\x1a" in name]
    if junk:
        words.append(f"{len(junk)} names no list held (first {junk[0][:40]!r})")
    if ADDED.strip() not in have and any(ADDED.strip() in text_of(text) for text in acceptable):
        words.append("the appended name is gone")
    nearest = min(acceptable, key=lambda text: len(set(sorted_form(text).split(b"\r\n")) ^ set(have)))
    want = set(sorted_form(nearest).split(b"\r\n")[:-1])
    missing, others = len(want - set(have)), len(set(have) - want)
    if missing or others:
        words.append(f"{missing} names missing and {others} others than the nearest right list")
    return "the list " + (", ".join(words) if words else "is not in sorted form")


def old_copy_dropped(data, old):
    """The file with the copy of the old list shown after its text taken
    out, if it shows one."""
    text = len(text_of(data))
    at = data.rfind(old, text)
    return None if at < 0 else data[:at] + data[at + len(old):]


def crlf(data):
    return data.replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")


def after_one(case, kind, state):
    """Does what `kind` names to the list in `state` (already in the
    folder): what the last run may then leave, as plain texts, or None
    where the kind does not apply."""
    folders, inodes = state
    data = inodes[folders[case.folder][LIST]].data
    path = os.path.join(case.folder, LIST)
    old, saved = case.old, text_of(data) + ADDED
    if kind == "crash":
        return [old]
    if kind == "append":
        with open(path, "ab") as out:
            fcntl.flock(out, fcntl.LOCK_EX)
            out.write(ADDED)
        return [old + ADDED]
    if kind == "truncate-write":
        with open(path, "r+b") as out:
            out.truncate(0)
            out.write(saved)
        return [saved, old + ADDED]
    if kind == "rename-save":
        saving = path + ".saving"
        with open(saving, "wb") as out:
            out.write(saved)
        os.chown(saving, *case.owner)
        os.chmod(saving, case.mode)
        os.chmod(case.folder, 0o755)
        os.rename(saving, path)
        os.chmod(case.folder, case.folder_mode)
        return [saved, old + ADDED]
    if kind.startswith("cut:"):
        cut = int(kind[4:])
        if len(data) <= cut:
            return None
        os.truncate(path, len(data) - cut)
        return [old, data[:-cut]]
    edited = {
        "edit:unedited": data,
        "edit:case-fix": data.replace(*CASE_FIX),
        "edit:drop-old-copy": old_copy_dropped(data, old),
        "edit:drop-after-text": text_of(data) if len(text_of(data)) < len(data) else None,
        "edit:crlf+name": crlf(data) + ADDED,
    }[kind]
    if edited is None:
        return None
    # An editor that writes back through the file it opened (vim with
    # backupcopy=yes, nano): the same inode, cut and written whole.
    with open(path, "r+b") as out:
        out.truncate(0)
        out.write(edited)
    return [old + ADDED, edited] if kind == "edit:crlf+name" else [old, edited]


def crash_points(disk, events, bound, kill_only=False):
    """Each crash point of a recorded run: (index, the states a kill or a
    power cut leaves there, at most `bound` of a power cut's)."""
    for index in range(len(events) + 1):
        if index > 0:
            event = events[index - 1]
            if event[0] == "new":
                disk.new_inode(event[1], crash_model.Inode(event[2].data, event[2].mode, event[2].owner))
                continue
            {"file": lambda: disk.file_op(event[1], event[2]), "names": lambda: disk.name_op(event[1], event[2]),
             "sync_file": lambda: disk.sync_file(event[1]), "sync_folder": lambda: disk.sync_folder(event[1]),
             "sync_all": disk.sync_all}[event[0]]()
        states = [disk.kill_state()]
        if not kill_only:
            states += list(disk.states(bound, draw=index)[1])
        yield index, states


def where_in(events, index):
    return f"after operation {index} ({describe(events[index - 1]) if index else 'none'})"


def check_one_crash(case, kinds, bound, second_bound, sample):
    case.set_up()
    first = case.record("the first run")
    seen = set()
    second_seen = set()
    for index, states in crash_points(crash_model.Disk(*first.initial), first.events, bound):
        for number, state in enumerate(states):
            key = state_key(state, case.folder)
            if key in seen:
                continue
            seen.add(key)
            where = where_in(first.events, index)
            if not case.bounded("crash", state, where):
                continue
            for kind in kinds:
                if kind not in AFTER_ONE:
                    continue
                case.materialize(state)
                acceptable = after_one(case, kind, state)
                if acceptable is not None:
                    data = state[1][state[0][case.folder][LIST]].data
                    case.final_run(kind, acceptable, where, data, kind == "append")
            # The second run from what a kill leaves (the first state of a
            # point), or, in full, from every state.
            if {"crash-crash", "crash-crash-append"} & set(kinds) and (number == 0 or not sample):
                check_second_crash(case, kinds, state, where, second_bound, second_seen)


def check_second_crash(case, kinds, state, where, bound, seen):
    case.materialize(state)
    second = case.record(f"{where}: the second run")
    for index, states in crash_points(crash_model.Disk(*second.initial), second.events, bound):
        for crashed in states:
            key = state_key(crashed, case.folder)
            if key in seen:
                continue
            seen.add(key)
            there = f"{where}, then the second run crashed {where_in(second.events, index)}"
            for kind, appended in (("crash-crash", False), ("crash-crash-append", True)):
                if kind not in kinds or not case.bounded(kind, crashed, there):
                    continue
                case.materialize(crashed)
                if appended:
                    after_one(case, "append", crashed)
                data = crashed[1][crashed[0][case.folder][LIST]].data
                case.final_run(kind, [case.old + ADDED] if appended else [case.old], there, data, appended)


def check_repeated_kills(case, repeats):
    """Runs killed at the same sync again and again, from the list as it
    was, for each sync a run makes; then a last run."""
    syncs = 0
    while True:
        syncs += 1
        case.set_up()
        kills = 0
        for _ in range(repeats):
            done = case.run(["-o", "/dev/null", "-e", f"inject=fsync:signal=KILL:when={syncs}"])
            if done.returncode not in (-9, 137):
                break
            kills += 1
            size = len(case.list_file()[0])
            if size > case.largest:
                case.note("repeated-kills", "unbounded", f"killed at sync {syncs} {kills} times: the file is {size} bytes")
                break
        if kills == 0 and syncs > 1:
            # No run makes that many syncs.
            return
        if len(case.list_file()[0]) <= case.largest:
            case.final_run("repeated-kills", [case.old], f"after {kills} kills at sync {syncs}")
        if kills == 0:
            return


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("mapsort")
    parser.add_argument("work")
    parser.add_argument("--paths", default=",".join(PATHS))
    parser.add_argument("--kinds", default=",".join(KINDS))
    parser.add_argument("--bound", type=int, default=40, help="power-cut states a point of the first run")
    parser.add_argument("--second-bound", type=int, default=8, help="power-cut states a point of the second")
    parser.add_argument("--repeats", type=int, default=8)
    parser.add_argument("--sample", action="store_true")
    parser.add_argument("--full-list", action="store_true")
    options = parser.parse_args()
    paths, kinds = options.paths.split(","), options.kinds.split(",")
    if any(path not in PATHS for path in paths) or any(kind not in KINDS for kind in kinds):
        parser.error(f"--paths takes some of {','.join(PATHS)}, --kinds some of {','.join(KINDS)}")
    if options.sample:
        options.bound, options.second_bound, options.repeats = 8, 40, 6
    mapsort, work = os.path.abspath(options.mapsort), os.path.abspath(options.work)
    old, _ = fixture(MAX_ENTRIES if options.full_list else 900)
    old = old.replace(CASE_FIX[1], CASE_FIX[0])

    cases = []
    for path in paths:
        case = Case(mapsort, work, path, old)
        case.set_up()
        case.memory_base = run_measured(mapsort, case.folder, case.temporary, case.user)[1]
        if options.full_list:
            case.set_up(fixture(MAX_ENTRIES + 1)[0])
            case.too_many = masked(run(mapsort, case.folder, case.temporary, user=case.user).stderr.decode())
        check_one_crash(case, kinds, options.bound, options.second_bound, options.sample)
        if "repeated-kills" in kinds:
            check_repeated_kills(case, options.repeats)
        cases.append(case)

    print(f"{'kind':<22} {'path':<14} " + " ".join(f"{word:>9}" for word in ("states",) + OUTCOMES))
    for kind in kinds:
        for case in cases:
            counts = [case.counts[kind, outcome] for outcome in OUTCOMES]
            print(f"{kind:<22} {case.path:<14} " + " ".join(f"{n:>9}" for n in [sum(counts)] + counts))
    failures = 0
    for case in cases:
        for (kind, outcome), lines in case.findings.items():
            failures += len(lines)
            for line in lines[:3]:
                print(f"{outcome.upper()} {case.path} {kind}: {line[:400]}")
            if len(lines) > 3:
                print(f"{outcome.upper()} {case.path} {kind}: [and {len(lines) - 3} more]")
    if failures:
        print(f"{failures} states lose the list or a save, or are not bounded")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
