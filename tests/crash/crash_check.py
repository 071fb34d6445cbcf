#!/usr/bin/env python3
"""Checks that no power cut during a real run loses or mixes the list.

Records the file system operations of one run of mapsort with strace, then,
after each operation, builds every state that crash_model.py says a power
cut could leave, runs mapsort afresh in it, and checks that the list comes
out sorted, whole, with its mode, owner and links, and nothing else left.

  crash_check.py MAPSORT WORK_FOLDER PATH [--broken WAY] [--bound N]

PATH is the way the run takes: usual (an unnamed temporary file), named (a
named one: creating an unnamed one fails), in-place (the list has a second
hard link), locked-folder (in place, as a user who may write the list but
not its folder: the record goes to TMPDIR), recovery (in place, after a run
killed halfway through its rewrite: the run puts the old list back, then
sorts it). --broken takes a step out of the recorded run, to show that the
checker finds what that loses: temp-sync (the sorted list is not synced
before it takes the list's name) or record (no record before an in-place
rewrite).
"""

import argparse
import os
import re
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import crash_model  # noqa: E402

LIST = "allowedmaps.txt"
LINK = "backup.txt"
OWNER = (1234, 1234)
NOBODY = (65534, 65534)
IN_PLACE = ("in-place", "locked-folder", "recovery")
LINKED = ("in-place", "recovery")
MODE = 0o640
TRACED = "openat,pwrite64,write,ftruncate,fchmod,fchown,fsync,fdatasync,syncfs,linkat,renameat2,renameat,unlinkat,close"


def fixture():
    """Old list and its sorted form: long enough that writes span several
    blocks, longer once sorted (so the rewrite grows it), no names equal
    but for case (so sorting the sorted list changes nothing)."""
    names = [f"map_{number:04d}_{'x' * (number % 7)}" for number in range(900)]
    old = " ".join(reversed(names)).encode() + b"\n"
    sorted_list = b"".join(name.encode() + b"\r\n" for name in sorted(names))
    return old, sorted_list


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


def run(mapsort, folder, temporary, strace_options=None):
    # A build for another processor runs under its emulator (qemu-user),
    # whose calls on the guest's behalf are the ones recorded.
    command = os.environ.get("MAPSORT_EMULATOR", "").split() + [mapsort]
    if strace_options is not None:
        command = ["strace", "-f", "-qq", "-xx", "-s", "100000000"] + strace_options + ["--"] + command
    environment = dict(os.environ, TMPDIR=temporary, ASAN_OPTIONS="detect_leaks=0")
    return subprocess.run(command, cwd=folder, env=environment, capture_output=True, check=False)


def tmpfile_open_number(mapsort, work, old, path):
    """Which openat call of a run opens the unnamed temporary file."""
    folder, temporary = set_up(work, old, path)
    trace = os.path.join(work, "probe.trace")
    run(mapsort, folder, temporary, ["-o", trace, "-e", "trace=openat"])
    with open(trace) as lines:
        for number, line in enumerate((l for l in lines if re.match(r"(\d+ +)?openat\(", l)), start=1):
            if "O_TMPFILE" in line:
                return number
    raise SystemExit("no unnamed temporary file was opened")


CALL = re.compile(r"^(?:\d+ +)?(\w+)\((.*)\)\s+=\s+(-?\d+)")


def text(argument):
    return bytes.fromhex(argument.strip('"').replace("\\x", "")) if argument.startswith('"') else b""


class Recorder:
    """Turns traced calls into the model's events, following descriptors
    and names as the run saw them."""

    def __init__(self, folder, temporary):
        self.cwd = folder
        self.folders = {folder: {}, temporary: {}}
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
        self.view = {f: dict(n) for f, n in self.folders.items()}
        self.created = {}  # inode -> how it was made: "tmpfile" or its first name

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

    def call(self, name, arguments, result):
        handler = getattr(self, "on_" + name, None)
        if handler is not None:
            handler(arguments, result)

    def on_openat(self, arguments, result):
        folder, leaf = self.where(arguments[0], text(arguments[1]))
        flags = arguments[2]
        if folder is None:
            return
        if "O_DIRECTORY" in flags and leaf is None:
            self.descriptors[result] = ("folder", folder)
        elif "O_TMPFILE" in flags:
            number = len(self.inodes)
            self.inodes[number] = crash_model.Inode(b"", int(arguments[3], 8))
            self.created[number] = "tmpfile"
            self.events.append(("new", number, self.inodes[number]))
            self.descriptors[result] = ("file", number)
        elif leaf in self.view[folder]:
            self.descriptors[result] = ("file", self.view[folder][leaf])
        elif "O_CREAT" in flags:
            number = len(self.inodes)
            self.inodes[number] = crash_model.Inode(b"", int(arguments[3], 8))
            self.created[number] = leaf
            self.events.append(("new", number, self.inodes[number]))
            self.name_event(folder, ("create", leaf, number))
            self.descriptors[result] = ("file", number)

    def file_event(self, descriptor, op):
        number = self.inode_of(descriptor)
        if number is not None:
            self.events.append(("file", number, op))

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
        old = text(arguments[1]).decode()
        if old.startswith("/proc/self/fd/"):
            number = self.inode_of(old[len("/proc/self/fd/"):])
        elif "AT_EMPTY_PATH" in arguments[4]:
            number = self.inode_of(arguments[0])
        else:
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


def kill_halfway(mapsort, folder, temporary, old):
    """Leaves what a run killed halfway through an in-place rewrite leaves:
    its record, and a list that is part sorted, part old. In place, the
    third fsync is the list's, after its record and its folder."""
    killed = run(mapsort, folder, temporary, ["-o", "/dev/null", "-e", "inject=fsync:signal=KILL:when=3"])
    if killed.returncode != -9 and killed.returncode != 137:
        raise SystemExit(f"the run to kill was not killed: {killed.returncode} {killed.stderr.decode()}")
    with open(os.path.join(folder, LIST), "r+b") as mixed:
        mixed.write(old[:len(old) // 2])


def record(mapsort, work, old, path):
    options = []
    if path == "named":
        number = tmpfile_open_number(mapsort, work, old, path)
        options = ["-e", f"inject=openat:error=EOPNOTSUPP:when={number}"]
    if path == "locked-folder":
        options = ["-u", "nobody"]
    folder, temporary = set_up(work, old, path)
    if path == "recovery":
        kill_halfway(mapsort, folder, temporary, old)
    recorder = Recorder(folder, temporary)
    trace = os.path.join(work, "run.trace")
    done = run(mapsort, folder, temporary, ["-o", trace, "-e", "trace=" + TRACED] + options)
    if done.returncode != 0:
        raise SystemExit(f"the recorded run failed: {done.stderr.decode()}")
    with open(trace) as lines:
        for line in lines:
            match = CALL.match(line)
            if match and int(match.group(3)) >= 0:
                recorder.call(match.group(1), match.group(2).split(", "), int(match.group(3)))
    return recorder


def break_protocol(recorder, way):
    """The recorded run with one step taken out."""
    events = recorder.events
    if way == "temp-sync":
        temporary = [n for n, how in recorder.created.items() if how == "tmpfile" or "mapsort-tmp" in how]
        first = next(i for i, e in enumerate(events) if e[0] == "sync_file" and e[1] in temporary)
        return events[:first] + events[first + 1:]
    if way == "record":
        record = [n for n, how in recorder.created.items() if "mapsort-old" in how or how.startswith("mapsort-")]
        names = {recorder.created[n] for n in record}

        def of_record(event):
            if event[0] in ("new", "file", "sync_file"):
                return event[1] in record
            return event[0] == "names" and event[2][1] in names
        return [e for e in events if not of_record(e)]
    raise SystemExit(f"no such broken protocol: {way}")


def materialize(state, folder_paths):
    folders, inodes = state
    made = {}
    for folder in folder_paths:
        for entry in os.listdir(folder):
            os.unlink(os.path.join(folder, entry))
    for folder, names in folders.items():
        for name, number in names.items():
            path = os.path.join(folder, name)
            if number in made:
                os.link(made[number], path)
                continue
            with open(path, "wb") as out:
                out.write(inodes[number].data)
            os.chown(path, *inodes[number].owner)
            os.chmod(path, inodes[number].mode)
            made[number] = path


def check_state(mapsort, state, folder, temporary, old, sorted_list, path, initial_names):
    """What is wrong after a crash into `state` and a fresh run, if
    anything."""
    folders, inodes = state
    names = folders[folder]
    if LIST not in names:
        return "the list's name is gone"
    between = inodes[names[LIST]].data
    recorded = any("mapsort-old" in name for name in names) or bool(folders[temporary])
    if between not in (old, sorted_list) and not (path in IN_PLACE and recorded):
        return f"the list is neither old nor sorted ({len(between)} bytes) and no record is left"
    materialize(state, [folder, temporary])
    done = run(mapsort, folder, temporary)
    said = done.stderr.decode()
    if done.returncode != 0 or done.stdout:
        return f"the run after the crash failed: {said.strip()}"
    if said and not re.fullmatch(r"mapsort: allowedmaps.txt: an earlier run was interrupted[^\n]*\n", said):
        return f"the run after the crash said: {said.strip()}"
    list_path = os.path.join(folder, LIST)
    with open(list_path, "rb") as data:
        if data.read() != sorted_list:
            return "the list after the crash and a fresh run is not the sorted list"
    info = os.stat(list_path)
    if info.st_mode & 0o7777 != MODE or (info.st_uid, info.st_gid) != owner_of(path):
        return f"the list's mode or owner changed: {oct(info.st_mode & 0o7777)} {info.st_uid}:{info.st_gid}"
    if sorted(os.listdir(folder)) != initial_names or os.listdir(temporary):
        return f"left behind: {sorted(os.listdir(folder)) + os.listdir(temporary)}"
    if path in LINKED and os.stat(os.path.join(folder, LINK)).st_ino != info.st_ino:
        return "the list's second link was broken"
    return None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("mapsort")
    parser.add_argument("work")
    parser.add_argument("path", choices=["usual", "named"] + list(IN_PLACE))
    parser.add_argument("--broken", choices=["temp-sync", "record"])
    parser.add_argument("--bound", type=int, default=400)
    options = parser.parse_args()
    mapsort = os.path.abspath(options.mapsort)
    work = os.path.abspath(options.work)
    old, sorted_list = fixture()

    recorder = record(mapsort, work, old, options.path)
    events = recorder.events if options.broken is None else break_protocol(recorder, options.broken)
    folder = recorder.cwd
    temporary = [f for f in recorder.folders if f != folder][0]
    initial_names = sorted([LIST, LINK] if options.path in LINKED else [LIST])

    disk = crash_model.Disk(*recorder.initial)
    points = checked = possible = 0
    lost = []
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
            wrong = check_state(mapsort, state, folder, temporary, old, sorted_list, options.path, initial_names)
            if wrong:
                lost.append(f"after operation {index} ({events[index - 1] if index else 'none'}): {wrong}")
    label = options.path + (f", broken: {options.broken}" if options.broken else "")
    print(f"{label}: {len(events)} operations, {points} crash points, {checked} states checked "
          f"of {possible} possible (at most {options.bound} a point)")
    for line in lost[:10]:
        print("LOST " + (line if len(line) < 300 else line[:300] + "..."))
    if lost:
        print(f"{len(lost)} states lose or mix the list")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
