#!/usr/bin/env python3
"""Checks that no power cut loses or mixes the list, nor a later save of it.

Records the file system operations of one run of mapsort with strace, then,
after each operation, builds every state that crash_model.py says a power
cut could leave, saves the list there in each way another program may
before the next run, runs mapsort afresh, and checks that the list comes
out sorted, holding exactly the names it should, with its mode, owner and
links, and nothing else left.

  crash_check.py MAPSORT WORK_FOLDER PATH [--broken WAY] [--bound N]
                 [--saves KIND,...]

PATH is the way the run takes: usual (a new file under the run's own name,
moved to another and swapped with the list), no-renameat2 (as on systems
without renameat2's flags, the move's and the swap's failing: the move
links, then unlinks, and the new file is renamed over the list), in-place
(the list has a second hard link: it is rewritten in place, with a journal
inside the file that holds the old list), locked-folder (in place too, as a
user who may write the list but not its folder; the runs after the crash
are that user's too), recovery (in place, after a run killed halfway
through its rewrite: the run puts the old list back from the journal, then
sorts it).

The saves after the crash (--saves, all by default): none; append (a name
added at the end of the file, as `>>` does); rewrite (the file cut to
nothing and written again with the text a reader sees, up to the first
Ctrl-Z, and a name more); rename (the same text written to a new file that
then takes the list's name). The next run must keep the save: the list
comes out as the sorted form of the list as it should be and the added
name, or, after a rewrite or a rename, of what was written.

--broken takes a step out of the recorded run, to show that the checker
finds what that loses: temp-sync (the sorted list is not synced before it
takes the list's name), journal (no copy of the old list and no header
before an in-place rewrite: the list is written over with nothing to put
it back from), header (the copy alone, with no header to show it is the
run's), header-sync (the header is synced only with the sorted list,
which a crash may keep without it) or barrier-sync (the Ctrl-Z that ends
the list's text is synced only with the copy after it, which a crash may
keep without it: zeros after the text, which read as names). Where the
journal's pieces go is asked of the tool's own code, through the
journal_layout helper (MAPSORT_JOURNAL_LAYOUT).
"""

import argparse
import hashlib
import os
import re
import shutil
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [HERE, os.path.join(HERE, "..", "support")]
import crash_model  # noqa: E402
from mapsort_run import LIMITS, fixture, journal_layout, kill_rewrite_after_step, run  # noqa: E402

LIST = "allowedmaps.txt"
LINK = "backup.txt"
SAVED = "allowedmaps.txt.saving"
OWNER = (1234, 1234)
NOBODY = (65534, 65534)
IN_PLACE = ("in-place", "locked-folder", "recovery")
LINKED = ("in-place", "recovery")
MODE = 0o640
TRACED = "openat,pwrite64,write,ftruncate,fchmod,fchown,fsync,fdatasync,syncfs,linkat,renameat2,renameat,unlinkat,close"
END_MARK = b"\x1a"
ADDED = b"newmap\r\n"
SAVES = ("none", "append", "rewrite", "rename")
# What may be wrong after a crash, a save and a run.
KINDS = ("lost", "refused", "wrong")
# The bytes that part names in a list.
SEPARATORS = re.compile(rb"[\t\n\v\f\r ]+")
# The longest entry: a longer run of bytes makes several.
MAX_NAME = LIMITS["MAX_MAP_NAME"]
# What a run says when it finds the journal of a rewrite a power cut
# stopped: nothing else may be said after a crash.
INTERRUPTED = re.compile(
    r"mapsort: allowedmaps\.txt: an earlier run was interrupted while rewriting it; "
    r"the list from before it was put back(?:, with the (\d+) bytes added to it since)?\n")
NAMES_AFTER_END = re.compile(
    r"mapsort: allowedmaps\.txt: its text ends at the Ctrl-Z at offset \d+, and the \d+ bytes after it, .* hold "
    r"names that sorting would drop: .*; the list is unchanged\n")


def text_of(data):
    """The list a reader sees: its text ends at the first Ctrl-Z."""
    return data.split(END_MARK, 1)[0]


def entries_of(data):
    """The entries a list holds, as the tool reads them: each run of bytes
    between separators, cut into pieces of MAX_NAME bytes, each ending at its
    first 0x00."""
    entries = []
    for run in SEPARATORS.split(text_of(data)):
        for at in range(0, len(run), MAX_NAME):
            entries.append(run[at:at + MAX_NAME].split(b"\0", 1)[0])
    return entries


def sorted_form(data):
    """The list as a run must write it: its entries ordered by their bytes
    with A-Z taken as a-z, each ending with CR LF."""
    return b"".join(entry + b"\r\n" for entry in sorted(entries_of(data), key=bytes.lower))


def owner_of(path):
    return NOBODY if path == "locked-folder" else OWNER


def set_up(work, old, path):
    folder = os.path.join(work, "srv")
    temporary = os.path.join(work, "tmp")
    for place in (folder, temporary):
        if os.path.isdir(place):
            os.chmod(place, 0o755)
        shutil.rmtree(place, ignore_errors=True)
        os.makedirs(place)
    # TMPDIR names a folder any user may write: no run may leave anything
    # there, or use it on the way.
    os.chmod(temporary, 0o1777)
    with open(os.path.join(folder, LIST), "wb") as out:
        out.write(old)
    os.chmod(os.path.join(folder, LIST), MODE)
    os.chown(os.path.join(folder, LIST), *owner_of(path))
    if path in LINKED:
        os.link(os.path.join(folder, LIST), os.path.join(folder, LINK))
    if path == "locked-folder":
        os.chmod(folder, 0o555)
    return folder, temporary


CALL = re.compile(r"^(?:\d+ +)?(\w+)\((.*)\)\s+=\s+(-?\d+)")
WRITING = ("O_WRONLY", "O_RDWR", "O_CREAT", "O_TMPFILE", "O_TRUNC")


def text(argument):
    return bytes.fromhex(argument.strip('"').replace("\\x", "")) if argument.startswith('"') else b""


class Recorder:
    """Turns traced calls into the model's events, following descriptors
    and names as the run saw them. The run finds the list through a
    descriptor of its folder (openat of "." with O_DIRECTORY) and opens the
    list relative to it, once to read and lock it and again to write it:
    both descriptors lead to the same file."""

    def __init__(self, folder, clears_set_id=False):
        # A write or a cut by a process without CAP_FSETID (anyone but
        # root) makes the kernel clear the file's set-id bits: a change of
        # mode the trace does not show.
        self.clears_set_id = clears_set_id
        self.cwd = folder
        self.folders = {folder: {}}
        self.inodes = {}
        self.descriptors = {}
        self.events = []
        seen = {}
        for name in sorted(os.listdir(folder)):
            info = os.stat(os.path.join(folder, name))
            if info.st_ino not in seen:
                with open(os.path.join(folder, name), "rb") as data:
                    seen[info.st_ino] = len(self.inodes)
                    self.inodes[len(self.inodes)] = crash_model.Inode(
                        data.read(), info.st_mode & 0o7777, (info.st_uid, info.st_gid))
            self.folders[folder][name] = seen[info.st_ino]
        self.initial = ({f: dict(n) for f, n in self.folders.items()}, dict(self.inodes))
        self.modes = {number: inode.mode for number, inode in self.inodes.items()}
        self.view = {f: dict(n) for f, n in self.folders.items()}
        self.created = {}  # inode -> its first name

    def base(self, descriptor):
        if descriptor == "AT_FDCWD":
            return self.cwd
        target = self.descriptors.get(int(descriptor))
        return target[1] if target and target[0] == "folder" else None

    def where(self, descriptor, name):
        """(folder, name) for a name relative to a descriptor, if the
        folder is one the model follows."""
        name = name.decode()
        base = self.base(descriptor)
        if base is None:
            return None, None
        path = os.path.normpath(os.path.join(base, name))
        folder, leaf = os.path.split(path)
        if folder in self.view:
            return folder, leaf
        if path in self.view:
            return path, None
        return None, None

    def inode_of(self, descriptor):
        target = self.descriptors.get(int(descriptor))
        return target[1] if target and target[0] == "file" else None

    def name_event(self, folder, op):
        crash_model.apply_name_op(self.view[folder], op)
        self.events.append(("names", folder, op))

    def replay(self, trace):
        """Takes in the calls of a trace, as the run made them."""
        with open(trace) as lines:
            for line in lines:
                match = CALL.match(line)
                if match and int(match.group(3)) >= 0:
                    self.call(match.group(1), match.group(2).split(", "), int(match.group(3)))

    def call(self, name, arguments, result):
        handler = getattr(self, "on_" + name, None)
        if handler is not None:
            handler(arguments, result)

    def on_openat(self, arguments, result):
        folder, leaf = self.where(arguments[0], text(arguments[1]))
        flags = arguments[2]
        if folder is None:
            # What the model does not follow must not be written: a copy
            # of the list kept elsewhere would be a state it cannot see.
            if any(flag in flags.split("|") for flag in WRITING):
                raise SystemExit(f"a file opened for writing out of the list's folder: not modelled: {arguments}")
            return
        if "O_DIRECTORY" in flags and leaf is None:
            self.descriptors[result] = ("folder", folder)
        elif "O_TMPFILE" in flags:
            raise SystemExit(f"a file without a name: not modelled: {arguments}")
        elif leaf in self.view[folder]:
            self.descriptors[result] = ("file", self.view[folder][leaf])
        elif "O_CREAT" in flags:
            number = len(self.inodes)
            self.inodes[number] = crash_model.Inode(b"", int(arguments[3], 8))
            self.modes[number] = int(arguments[3], 8)
            self.created[number] = leaf
            self.events.append(("new", number, self.inodes[number]))
            self.name_event(folder, ("create", leaf, number))
            self.descriptors[result] = ("file", number)

    def file_event(self, descriptor, op):
        number = self.inode_of(descriptor)
        if number is None:
            return
        self.events.append(("file", number, op))
        mode = self.modes.get(number, 0)
        if op[0] == "mode":
            self.modes[number] = op[1]
        elif self.clears_set_id and op[0] in ("write", "truncate") and mode & 0o6000:
            # The set-group-id bit without group execute is a lock mark,
            # which the kernel keeps.
            cleared = mode & ~(0o4000 | (0o2000 if mode & 0o010 else 0))
            if cleared != mode:
                self.modes[number] = cleared
                self.events.append(("file", number, ("mode", cleared)))

    def on_pwrite64(self, arguments, result):
        self.file_event(arguments[0], ("write", int(arguments[3]), text(arguments[1])[:result]))

    def on_write(self, arguments, result):
        if self.inode_of(arguments[0]) is not None:
            raise SystemExit("a write() at the file position: not modelled")

    def on_ftruncate(self, arguments, result):
        self.file_event(arguments[0], ("truncate", int(arguments[1])))

    def on_fchmod(self, arguments, result):
        self.file_event(arguments[0], ("mode", int(arguments[1], 8)))

    def on_fchown(self, arguments, result):
        self.file_event(arguments[0], ("owner", (int(arguments[1]), int(arguments[2]))))

    def on_fsync(self, arguments, result):
        target = self.descriptors.get(int(arguments[0]))
        if target is not None:
            self.events.append(("sync_" + target[0], target[1]))

    on_fdatasync = on_fsync

    def on_syncfs(self, arguments, result):
        self.events.append(("sync_all",))

    def on_linkat(self, arguments, result):
        if "AT_EMPTY_PATH" in arguments[4] or text(arguments[1]).startswith(b"/proc/"):
            raise SystemExit(f"a file linked by its descriptor: not modelled: {arguments}")
        folder, leaf = self.where(arguments[0], text(arguments[1]))
        number = self.view[folder][leaf] if folder else None
        folder, leaf = self.where(arguments[2], text(arguments[3]))
        if folder is not None and number is not None:
            self.name_event(folder, ("link", leaf, number))

    def on_renameat2(self, arguments, result):
        folder, old = self.where(arguments[0], text(arguments[1]))
        other, new = self.where(arguments[2], text(arguments[3]))
        if folder is None or folder != other:
            raise SystemExit("a rename between folders: not modelled")
        exchange = len(arguments) > 4 and "RENAME_EXCHANGE" in arguments[4]
        self.name_event(folder, ("exchange" if exchange else "rename", old, new))

    on_renameat = on_renameat2

    def on_unlinkat(self, arguments, result):
        folder, leaf = self.where(arguments[0], text(arguments[1]))
        if folder is not None:
            self.name_event(folder, ("unlink", leaf))

    def on_close(self, arguments, result):
        self.descriptors.pop(int(arguments[0]), None)


def kill_halfway(mapsort, folder, temporary, old, new, work):
    """Leaves what a run killed halfway through an in-place rewrite leaves:
    the journal in the list's file, and a front part sorted, part old. The
    run is killed as it is about to sync step 3, the new bytes written over
    the old; then the old front's first sectors are put back, as a power
    cut that kept only some of them would."""
    kill_rewrite_after_step(mapsort, folder, temporary, 3, old, new, work)
    with open(os.path.join(folder, LIST), "r+b") as mixed:
        mixed.write(old[:len(old) // 2 // crash_model.SECTOR * crash_model.SECTOR])


def record(mapsort, work, old, new, path):
    options = []
    if path == "no-renameat2":
        # The move's and the swap's; a C library that renames with
        # renameat2 (arm64) still renames over the list.
        options = ["-e", "inject=renameat2:error=EINVAL:when=1..2"]
    if path == "locked-folder":
        options = ["-u", "nobody"]
    folder, temporary = set_up(work, old, path)
    if path == "recovery":
        kill_halfway(mapsort, folder, temporary, old, new, work)
    recorder = Recorder(folder)
    trace = os.path.join(work, "run.trace")
    done = run(mapsort, folder, temporary, ["-o", trace, "-e", "trace=" + TRACED] + options)
    said = done.stderr.decode()
    if done.returncode != 0:
        raise SystemExit(f"the recorded run failed: {said}")
    if path == "recovery" and not said.endswith("the list from before it was put back\n"):
        raise SystemExit(f"the recorded run did not put the old list back: {said!r}")
    if path != "recovery" and said:
        raise SystemExit(f"the recorded run said: {said!r}")
    if os.listdir(temporary):
        raise SystemExit(f"the recorded run left files in TMPDIR: {os.listdir(temporary)}")
    recorder.replay(trace)
    return recorder


def journal_steps(recorder, new, work):
    """Indexes of the in-place rewrite's steps 0 to 2 in the recorded run,
    each a write and the sync after it: the barrier (the Ctrl-Z that ends
    the list's text), the copy of the old list, and the header. Their
    places and bytes are the tool's own, for the list the recorded run
    found."""
    events = recorder.events
    list_inode = recorder.initial[0][recorder.cwd][LIST]
    old = recorder.initial[1][list_inode].data
    layout = journal_layout(old, new, work)
    kept = old[:layout["old_size"]]

    def find(wanted, start):
        for index in range(start, len(events)):
            if wanted(events[index]):
                return index
        raise SystemExit("the recorded run has no journal to take out")

    def write_of(offset, data):
        return lambda e: e[:2] == ("file", list_inode) and e[2] == ("write", offset, data)

    barrier = find(write_of(layout["barrier_at"], END_MARK), 0)
    barrier_sync = find(lambda e: e == ("sync_file", list_inode), barrier)
    body = find(write_of(layout["body_start"], kept), barrier_sync)
    body_sync = find(lambda e: e == ("sync_file", list_inode), body)
    header = find(write_of(layout["journal_start"], layout["header"]), body_sync)
    header_sync = find(lambda e: e == ("sync_file", list_inode), header)
    return {"barrier": barrier, "barrier_sync": barrier_sync, "body": body, "body_sync": body_sync,
            "header": header, "header_sync": header_sync}


# What each broken way takes out of the recorded run.
BROKEN = {
    # No copy and no header: the list is written over with nothing to put
    # it back from.
    "journal": ("body", "body_sync", "header", "header_sync"),
    # The copy alone, no header to show it is the run's own.
    "header": ("header", "header_sync"),
    # The header synced only with the sorted list, which a crash may keep
    # without it.
    "header-sync": ("header_sync",),
    # The barrier synced only with the copy, which a crash may keep
    # without it: zeros after the list's text, read as names.
    "barrier-sync": ("barrier_sync",),
}


def break_protocol(recorder, way, new, work):
    """The recorded run with one step taken out."""
    events = recorder.events
    if way == "temp-sync":
        temporary = [n for n, how in recorder.created.items() if "mapsort-tmp" in how]
        first = next(i for i, e in enumerate(events) if e[0] == "sync_file" and e[1] in temporary)
        return events[:first] + events[first + 1:]
    steps = journal_steps(recorder, new, work)
    taken_out = {steps[name] for name in BROKEN[way]}
    return [e for i, e in enumerate(events) if i not in taken_out]


def describe(event):
    """An event in a few words, for a report line."""
    if event[0] == "file" and event[2][0] == "write":
        return f"file {event[1]}: write of {len(event[2][2])} bytes at {event[2][1]}"
    if event[0] == "file":
        return f"file {event[1]}: {event[2][0]} {event[2][1]}"
    if event[0] == "names":
        return f"names: {' '.join(str(part) for part in event[2])}"
    return " ".join(str(part) for part in event)


def materialize(state, folder):
    folders, inodes = state
    made = {}
    for entry in os.listdir(folder):
        os.unlink(os.path.join(folder, entry))
    for name, number in folders[folder].items():
        path = os.path.join(folder, name)
        if number in made:
            os.link(made[number], path)
            continue
        with open(path, "wb") as out:
            out.write(inodes[number].data)
        os.chown(path, *inodes[number].owner)
        os.chmod(path, inodes[number].mode)
        made[number] = path


def reading_of(data, old, sorted_list):
    """How the list reads in a crash state, in a few words."""
    seen = text_of(data)
    if seen == old or seen == sorted_list:
        how = "old" if seen == old else "sorted"
    elif SEPARATORS.fullmatch(old[-1:]) and seen == old[:-1]:
        how = "old, its last byte a Ctrl-Z"
    else:
        zeros = f", {seen.count(0)} of them 0x00" if 0 in seen else ""
        how = f"neither old nor sorted ({len(seen)} bytes{zeros})"
    rest = f", {len(data) - len(seen)} bytes after its text" if len(data) > len(seen) else ""
    return f"the list read as {how}{rest}"


def difference(final, expected):
    """What a list holds that it should not, or lacks, in a few words."""
    have, want = entries_of(final), entries_of(expected)
    missing = [name for name in want if name not in set(have)]
    others = [name for name in have if name not in set(want)]
    if not missing and not others:
        return "it holds the right names, not in sorted form"
    words = []
    if missing:
        words.append(f"lacks {len(missing)} of its names (first {missing[0][:40]!r})")
    if others:
        words.append(f"holds {len(others)} others (first {others[0][:40]!r})")
    return "it " + " and ".join(words)


def save_into(state, folder, save):
    """Saves the list as another program would, after the crash. Returns
    what was written, for the saves that write the whole list."""
    folders, inodes = state
    list_path = os.path.join(folder, LIST)
    if save == "none":
        return None
    if save == "append":
        with open(list_path, "ab") as out:
            out.write(ADDED)
        return None
    written = text_of(inodes[folders[folder][LIST]].data) + ADDED
    if save == "rewrite":
        with open(list_path, "r+b") as out:
            out.truncate(0)
            out.write(written)
        return written
    info = os.stat(list_path)
    saving = os.path.join(folder, SAVED)
    with open(saving, "wb") as out:
        out.write(written)
    os.chown(saving, info.st_uid, info.st_gid)
    os.chmod(saving, info.st_mode & 0o7777)
    os.rename(saving, list_path)
    return written


def state_key(state, folder):
    """What tells one state from another: the names, and the files they
    lead to."""
    folders, inodes = state
    digest = hashlib.sha256()
    for name, number in sorted(folders[folder].items()):
        inode = inodes[number]
        digest.update(repr((name, number, inode.mode, inode.owner, len(inode.data))).encode())
        digest.update(inode.data)
    return digest.digest()


def check_state(mapsort, state, save, folder, temporary, old, sorted_list, path, initial_names):
    """What is wrong after a crash into `state`, a save of the list in the
    way `save` names, and a fresh run, if anything: (kind, words), where
    kind is "lost" (the list does not hold what it should), "refused" (the
    run stopped, the list holding all it should but unsorted) or "wrong"
    (the list is right, but what the run said, its mode, owner or links,
    or the files beside it are not)."""
    folders, inodes = state
    names = folders[folder]
    if LIST not in names:
        return "lost", "the list's name is gone"
    data = inodes[names[LIST]].data
    materialize(state, folder)
    written = save_into(state, folder, save)
    expected = {"none": sorted_list, "append": sorted_form(old + ADDED)}.get(save) or sorted_form(written)
    # A text with 0x00 bytes in it holds what a torn write of the run's own
    # left: saved back whole with a name added, it cannot be told from an
    # append, and the list from before the crash with that name is as
    # right as the text saved.
    debris = 0 in text_of(data)
    also_right = sorted_form(old + ADDED) if debris and save in ("rewrite", "rename") else expected
    list_path = os.path.join(folder, LIST)
    with open(list_path, "rb") as list_file:
        before_run = list_file.read()
    done = run(mapsort, folder, temporary, user=owner_of(path) if path == "locked-folder" else None)
    said = done.stderr.decode()
    with open(list_path, "rb") as list_file:
        final = list_file.read()
    if final == also_right:
        expected = also_right
    # A state that reads as the old list by the list's own rules, to which
    # a name was appended after the Ctrl-Z that ends its text: a run that
    # finds nothing to prove the bytes after it its own reads the file as
    # it is, without the name. Right, but counted apart.
    if (save == "append" and done.returncode == 0 and not said and final != expected and
            entries_of(data) == entries_of(old) and final == sorted_form(data + ADDED)):
        return "hidden", f"{reading_of(data, old, sorted_list)}; the name appended after its Ctrl-Z is hidden"
    # Names after the Ctrl-Z that no crash explains: the run refuses the
    # file as it is, which keeps them, and says how to keep or drop them.
    if (done.returncode == 1 and final == before_run and said.count("\n") == 1 and
            NAMES_AFTER_END.fullmatch(said)):
        return "kept", f"{reading_of(data, old, sorted_list)}; the run after the crash said {said.strip()!r}"
    if done.returncode != 0 and sorted_form(final) == expected:
        # Nothing lost, but the list is not sorted either: the run stopped
        # and asked for a hand.
        return "refused", f"{reading_of(data, old, sorted_list)}; the run after the crash said {said.strip()!r}"
    if final != expected:
        ran = f" (exit {done.returncode}, said {said.strip()!r})" if done.returncode or said else ""
        return "lost", f"{reading_of(data, old, sorted_list)}; after the run {difference(final, expected)}{ran}"
    if done.returncode != 0 or done.stdout:
        return "wrong", f"the run after the crash failed: {said.strip()}"
    if said:
        # Only a file with bytes past its text can hold a journal; a save
        # that wrote the text alone leaves none.
        may_say = (save in ("none", "append") and (len(text_of(data)) < len(data) or debris)) or expected != sorted_form(written)
        notice = INTERRUPTED.fullmatch(said)
        if not notice or not may_say:
            return "wrong", f"{reading_of(data, old, sorted_list)}, and the run after the crash said: {said.strip()!r}"
        added = int(notice.group(1) or 0)
        if added != (len(ADDED) if save != "none" else 0):
            return "wrong", f"the run after the crash counted {added} bytes added since: {said.strip()!r}"
    info = os.stat(list_path)
    if info.st_mode & 0o7777 != MODE or (info.st_uid, info.st_gid) != owner_of(path):
        return "wrong", f"the list's mode or owner changed: {oct(info.st_mode & 0o7777)} {info.st_uid}:{info.st_gid}"
    if sorted(os.listdir(folder)) != initial_names or os.listdir(temporary):
        return "wrong", f"left behind: {sorted(os.listdir(folder)) + os.listdir(temporary)}"
    # A save by a new file and a rename leaves the second link with the
    # file it replaced: the link was broken by the save, not the run.
    if path in LINKED and save != "rename" and os.stat(os.path.join(folder, LINK)).st_ino != info.st_ino:
        return "wrong", "the list's second link was broken"
    return None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("mapsort")
    parser.add_argument("work")
    parser.add_argument("path", choices=["usual", "no-renameat2"] + list(IN_PLACE))
    parser.add_argument("--broken", choices=["temp-sync"] + list(BROKEN))
    parser.add_argument("--bound", type=int, default=100)
    parser.add_argument("--saves", default=",".join(SAVES))
    options = parser.parse_args()
    saves = options.saves.split(",")
    if not saves or any(save not in SAVES for save in saves):
        parser.error(f"--saves takes some of {','.join(SAVES)}")
    mapsort = os.path.abspath(options.mapsort)
    work = os.path.abspath(options.work)
    old, sorted_list = fixture()

    recorder = record(mapsort, work, old, sorted_list, options.path)
    events = recorder.events
    if options.broken is not None:
        events = break_protocol(recorder, options.broken, sorted_list, work)
    folder = recorder.cwd
    temporary = os.path.join(work, "tmp")
    initial_names = sorted([LIST, LINK] if options.path in LINKED else [LIST])

    disk = crash_model.Disk(*recorder.initial)
    points = possible = checked = 0
    seen = set()
    found = {(save, kind): [] for save in saves for kind in KINDS}
    hidden = {save: [] for save in saves}
    kept = {save: [] for save in saves}
    for index in range(len(events) + 1):
        if index > 0:
            event = events[index - 1]
            kind = event[0]
            if kind == "new":
                disk.new_inode(event[1], crash_model.Inode(event[2].data, event[2].mode, event[2].owner))
                continue
            if kind == "file":
                disk.file_op(event[1], event[2])
            elif kind == "names":
                disk.name_op(event[1], event[2])
            elif kind == "sync_file":
                disk.sync_file(event[1])
            elif kind == "sync_folder":
                disk.sync_folder(event[1])
            else:
                disk.sync_all()
        points += 1
        total, states = disk.states(options.bound, draw=index)
        possible += total
        for state in states:
            checked += 1
            # The same state after another operation, or from another
            # order of the same operations: run once.
            key = state_key(state, folder)
            if key in seen:
                continue
            seen.add(key)
            for save in saves:
                wrong = check_state(mapsort, state, save, folder, temporary, old, sorted_list, options.path,
                                    initial_names)
                if wrong:
                    where = describe(events[index - 1]) if index else "none"
                    line = f"after operation {index} ({where}), save {save}: {wrong[1]}"
                    apart = {"hidden": hidden, "kept": kept}.get(wrong[0])
                    (apart[save] if apart else found[save, wrong[0]]).append(line)
    label = options.path + (f", broken: {options.broken}" if options.broken else "")
    print(f"{label}: {len(events)} operations, {points} crash points, {checked} states checked "
          f"of {possible} possible (at most {options.bound} a point), {len(seen)} of them distinct")
    for save in saves:
        print(f"save {save}: {len(seen)} distinct states, " +
              ", ".join(f"{len(found[save, kind])} {kind}" for kind in KINDS))
        if hidden[save]:
            print(f"save {save}: {len(hidden[save])} states read as the list's rules say, the name appended "
                  f"after their Ctrl-Z hidden (first: {hidden[save][0]})")
        if kept[save]:
            print(f"save {save}: {len(kept[save])} states refused as they were, the names after their Ctrl-Z "
                  f"kept (first: {kept[save][0][:300]})")
    # The first finding of each kind at each crash point, and how many
    # more there.
    for (save, kind), lines in found.items():
        shown = {}
        for line in lines:
            shown.setdefault(line.split(" (", 1)[0], []).append(line)
        for there in shown.values():
            more = f" [and {len(there) - 1} more there]" if len(there) > 1 else ""
            line = there[0] if len(there[0]) < 400 else there[0][:400] + "..."
            print(f"{kind.upper()} {line}{more}")
    findings = sum(len(lines) for lines in found.values())
    if findings:
        print(f"{findings} states and saves lose the list or a save, leave it unsorted, or end wrong")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
