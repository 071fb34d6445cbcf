#!/usr/bin/python3
"""Power cuts at the block level: what ext4, XFS and Btrfs really write.

How it works. A file system image is made and the list put on it, straight
through a loop device, and unmounted. The image is then served by a small
FUSE file system (this script, --serve) that passes every read and write
to it and logs, in order, every write (offset, bytes) and every fsync or
flush. A loop device with direct I/O sits on that file: the file system's
writes reach FUSE as the kernel sends them, and its cache flushes (the
barriers of its journal) as fsync calls. The file system is mounted on it
and synced; then the log starts afresh from a copy of the image as it is
then (the start), mapsort runs once in the list's folder, and the file
system is unmounted: the log holds that run and the unmount.

The crash model. A disk may keep any of the writes sent since its last
flush and lose the others, in any mix, but keeps everything sent before a
flush. So the writes are cut into epochs at each flush, and a crash state is
the start with every write of epochs 0..k-1 and any subset of epoch k's
writes (kept in their order). Every subset is tried when an epoch has few
writes; for a larger one, each write alone, each write left out, and
subsets drawn by a fixed draw number, so a run is repeatable.

Each state is written to a copy of the start, which is mounted (the file
system replays its own journal), and mapsort runs again in the list's
folder. The state holds when that run exits 0 (saying at most that it found
and finished an interrupted rewrite), the list is the old list sorted, byte
for byte, its second hard link (when it has one) is still the same file,
nothing else is left in the folder or in TMPDIR, and one more run changes
nothing and says nothing. A state the file system itself cannot mount is
no fault of the run's: it is shown and counted apart.

Paths: usual (the list alone: a new file renamed over it), in-place (a
second hard link: the list is rewritten in place with a journal inside
it), recovery (in place, after a run killed at its fourth fsync, halfway
through its rewrite: the logged run puts the old list back from the
journal, then sorts it) and full (in place, as many names as a list may
hold, each as long as a name may be).

  blockcrash.py MAPSORT WORK [--fs ext4,xfs,btrfs] [--path ...]
                [--states N] [--full] [--draw N] [--verbose]

The quick check (the default) takes, per file system and path, every state
a flush leaves whole (all writes before it, none after) and --states others
(40) drawn by the draw number; --full checks every state, with larger epochs more
widely sampled. Exit 0 when every state holds, 1 when one is lost, 77 when
nothing could be checked: no root, FUSE or loop devices (a file system this
machine cannot make or mount is left out, the others checked). Needs
python3-fusepy, and MAPSORT_JOURNAL_LAYOUT naming the journal_layout helper
(set by CTest), which tells what a killed rewrite leaves.
"""

import argparse
import ctypes
import errno
import fcntl
import itertools
import os
import random
import re
import shutil
import signal
import stat
import struct
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from mapsort_run import LIMITS, fixture as small_fixture, kill_rewrite_after_step, run  # noqa: E402

LIST = "allowedmaps.txt"
LINK = "backup.txt"
SKIP = 77
IMAGE_SIZE = {"ext4": 64 << 20, "xfs": 64 << 20, "btrfs": 128 << 20}
MKFS = {
    # Inode tables written at mkfs, not by a thread after the mount.
    "ext4": ["mkfs.ext4", "-q", "-F", "-b", "4096", "-E", "lazy_itable_init=0,lazy_journal_init=0"],
    "xfs": ["mkfs.xfs", "-q", "-f"],
    "btrfs": ["mkfs.btrfs", "-q", "-f"],
}
# mkfs.xfs refuses a file system under 300 MB unless it is for file system
# tests; 64 MB hold the list many times over.
XFS_TEST_ENVIRONMENT = {"TEST_DIR": "1", "TEST_DEV": "1", "QA_CHECK_FS": "1"}
# Every copy of an image has the same id, and XFS mounts no second file
# system with the id of one still mounted, which a copy left in another
# program's mount namespace keeps mounted.
MOUNT_OPTIONS = {"xfs": ["-o", "nouuid"]}
PATHS = ("usual", "in-place", "recovery", "full")
INTERRUPTED = re.compile(
    r"mapsort: allowedmaps\.txt: an earlier run was interrupted while rewriting it; "
    r"the list from before it was put back\n")
WRITE, BARRIER = b"W", b"F"
CLONE_NEWNS = 0x00020000
ENUMERATED = 6          # epochs of up to this many writes: every subset
DRAWN = {False: 16, True: 200}  # subsets drawn from a larger epoch (quick, --full)


class Skip(Exception):
    pass


class Unmountable(Exception):
    pass


def fixture(path):
    """The old list and its sorted form; sorted, it is longer than before,
    so an in-place rewrite both grows the front and cuts the file."""
    if path != "full":
        return small_fixture()
    most, longest = LIMITS["MAX_MAP_ENTRIES"], LIMITS["MAX_MAP_NAME"]
    names = [f"{number:04d}_".encode() + bytes([97 + number % 26]) * (longest - 5) for number in range(most)]
    old = b"".join(name + b"\n" for name in reversed(names))
    return old, b"".join(name + b"\r\n" for name in sorted(names, key=bytes.lower))


def sh(*command, check=True, **options):
    return subprocess.run(command, check=check, capture_output=True, text=True, **options)


# --- the logging pass-through file ------------------------------------------

def serve(image, mountpoint, log_path, start_path):
    import fusepy

    class Disk(fusepy.Operations):
        def __init__(self):
            self.fd = os.open(image, os.O_RDWR)
            self.size = os.fstat(self.fd).st_size
            self.log = open(log_path, "wb")

        def getattr(self, path, fh=None):
            if path == "/":
                return {"st_mode": stat.S_IFDIR | 0o755, "st_nlink": 2}
            if path == "/disk.img":
                return {"st_mode": stat.S_IFREG | 0o600, "st_nlink": 1, "st_size": self.size}
            if path == "/start":
                return {"st_mode": stat.S_IFREG | 0o200, "st_nlink": 1, "st_size": 0}
            raise fusepy.FuseOSError(errno.ENOENT)

        def readdir(self, path, fh):
            return [".", "..", "disk.img", "start"]

        def truncate(self, path, length, fh=None):
            return 0

        def open(self, path, flags):
            return 0

        def read(self, path, size, offset, fh):
            return os.pread(self.fd, size, offset)

        def write(self, path, data, offset, fh):
            if path == "/start":
                # The log starts here, from a copy of the image as it is:
                # no write of the disk's runs between the two.
                self.log.seek(0)
                self.log.truncate()
                copy_image(image, start_path)
                return len(data)
            self.log.write(WRITE + struct.pack("<QI", offset, len(data)) + data)
            return os.pwrite(self.fd, data, offset)

        def barrier(self, path):
            if path != "/disk.img":
                return 0
            self.log.write(BARRIER)
            self.log.flush()
            return 0

        def fsync(self, path, datasync, fh):
            return self.barrier(path)

        def flush(self, path, fh):
            return self.barrier(path)

        def destroy(self, path):
            self.log.close()

    # One thread: the log's order is the order the kernel's requests were
    # answered in, and a write answered before a flush is one it covers.
    fusepy.FUSE(Disk(), mountpoint, foreground=True, nothreads=True, direct_io=True)


def read_log(log_path):
    """The epochs: the writes between one barrier and the next."""
    with open(log_path, "rb") as log:
        data = log.read()
    epochs, current, at = [], [], 0
    while at < len(data):
        kind = data[at:at + 1]
        if kind == BARRIER:
            epochs.append(current)
            current, at = [], at + 1
        elif kind == WRITE:
            offset, size = struct.unpack_from("<QI", data, at + 1)
            at += 13
            current.append((offset, data[at:at + size]))
            at += size
        else:
            raise ValueError(f"{log_path}: unreadable at {at}")
    epochs.append(current)
    return epochs


# --- devices and mounts --------------------------------------------------------

class Mounted:
    """The file system of an image (or of the FUSE file over it), mounted."""

    def __init__(self, image, mountpoint, fs, direct_io=False):
        self.fs, self.mountpoint, self.image = fs, mountpoint, os.path.realpath(image)
        options = ["--direct-io=on"] if direct_io else []
        # Other tests on this machine take and free loop devices too: one
        # may take the device found free before it is set up here. A state
        # the file system cannot mount fails every time.
        for attempt in range(3):
            self.device = sh("losetup", "-f", "--show", *options, image).stdout.strip()
            try:
                sh("mount", "-t", fs, *MOUNT_OPTIONS.get(fs, []), self.device, mountpoint)
                return
            except subprocess.CalledProcessError as error:
                self.release_device()
                # What the file system said about it.
                said = [line for line in sh("dmesg").stdout.splitlines() if self.device.split("/")[-1] in line]
                error.stderr = " ".join(error.stderr.split() + said[-3:])
                if attempt == 2:
                    raise
                print(f"# {fs}: mount failed, trying again: {error.stderr}", flush=True)

    def release_device(self):
        if self.fs == "btrfs":
            # Btrfs remembers a device by its file system's id: the next copy
            # of the image, on another loop device, has the same.
            sh("btrfs", "device", "scan", "--forget", self.device, check=False)
        sh("losetup", "-d", self.device)
        # A device some other program has open at that moment (one looking
        # for a free loop device, say) keeps its file until that program
        # closes it, and the FUSE file under it cannot be unmounted till then.
        deadline = time.monotonic() + 60
        while self.backing_file() == self.image:
            if time.monotonic() > deadline:
                raise RuntimeError(f"{self.device} still holds {self.image} a minute after it was freed")
            time.sleep(0.05)

    def backing_file(self):
        try:
            with open(f"/sys/block/{os.path.basename(self.device)}/loop/backing_file") as named:
                return named.read().strip()
        except OSError as error:
            # Freed before or while it was read.
            if error.errno in (errno.ENOENT, errno.ENODEV):
                return None
            raise

    def unmount(self):
        sh("umount", self.mountpoint)
        self.release_device()


def copy_image(source, target):
    # Onto a new file: a loop device still set up on the old one, however
    # long it is kept, writes to that one, never to the state checked next.
    if os.path.exists(target):
        os.remove(target)
    sh("cp", "--sparse=always", source, target)


def own_mount_namespace():
    """Mounts no other program sees. A program that makes a mount namespace
    (unshare -m, as other tests do) gets a copy of every mount there is: a
    copy of a state's file system outlives its unmount here, and writes to
    its image when that program ends, by then another state's image (a
    full disk, a list made of two); a copy of the logged one keeps the FUSE
    server from ending. What is mounted here ends with this check."""
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.unshare(CLONE_NEWNS) != 0:
        return os.strerror(ctypes.get_errno())
    # Nor do mounts made here reach the namespace this one was copied from.
    sh("mount", "--make-rprivate", "/")
    return None


def make_image(fs, image):
    with open(image, "wb") as out:
        out.truncate(IMAGE_SIZE[fs])
    environment = dict(os.environ, **XFS_TEST_ENVIRONMENT) if fs == "xfs" else None
    try:
        sh(*MKFS[fs], image, env=environment)
    except (FileNotFoundError, subprocess.CalledProcessError) as error:
        raise Skip(f"cannot make {fs}: {error}")


def prepare(mapsort, work, fs, path, old, sorted_list):
    """An image holding the list, as the logged run finds it."""
    image = os.path.join(work, "snapshot.img")
    mountpoint = os.path.join(work, "mnt")
    make_image(fs, image)
    try:
        disk = Mounted(image, mountpoint, fs)
    except subprocess.CalledProcessError as error:
        raise Skip(f"cannot mount {fs} from a loop device here: {' '.join(error.stderr.split())}")
    try:
        folder, temporary = os.path.join(mountpoint, "srv"), os.path.join(mountpoint, "tmp")
        os.makedirs(folder)
        os.makedirs(temporary)
        with open(os.path.join(folder, LIST), "wb") as out:
            out.write(old)
        if path != "usual":
            os.link(os.path.join(folder, LIST), os.path.join(folder, LINK))
        if path == "recovery":
            kill_rewrite_after_step(mapsort, folder, temporary, 3, old, sorted_list, work)
    finally:
        disk.unmount()
    return image


def record(mapsort, work, fs, image):
    """Runs mapsort once on the image through the logging FUSE file."""
    served = os.path.join(work, "served.img")
    copy_image(image, served)
    fuse_dir, log_path = os.path.join(work, "fuse"), os.path.join(work, "run.log")
    os.makedirs(fuse_dir, exist_ok=True)
    start_path = os.path.join(work, "start.img")
    server = subprocess.Popen([sys.executable, os.path.abspath(__file__), "--serve", served, fuse_dir, log_path,
                               start_path], stderr=subprocess.PIPE)
    try:
        # The server answers once the kernel has mounted it.
        deadline = time.monotonic() + 60
        while not os.path.exists(os.path.join(fuse_dir, "disk.img")):
            if server.poll() is not None or time.monotonic() > deadline:
                raise Skip(f"FUSE does not serve: {server.stderr.read().decode().strip()}")
            time.sleep(0.05)
        mountpoint = os.path.join(work, "mnt")
        disk = Mounted(os.path.join(fuse_dir, "disk.img"), mountpoint, fs, direct_io=True)
        try:
            # What the mount writes is synced, and not the run's: the log
            # starts after it.
            sh("sync", "-f", mountpoint)
            with open(os.path.join(fuse_dir, "start"), "wb") as start:
                start.write(b"now")
            ran = run(mapsort, os.path.join(mountpoint, "srv"), os.path.join(mountpoint, "tmp"))
        finally:
            disk.unmount()
    finally:
        sh("umount", fuse_dir, check=False)
        server.wait(timeout=60)
    return ran, start_path, read_log(log_path)


# --- crash states --------------------------------------------------------------

def subsets(count, draw_number, full):
    """The subsets of an epoch's `count` writes tried, as sorted tuples of
    their numbers; never all of them, which is the next epoch's start."""
    if count <= ENUMERATED:
        every = itertools.chain.from_iterable(itertools.combinations(range(count), size) for size in range(count))
        return list(every)
    everything = tuple(range(count))
    chosen = {()}
    chosen.update((number,) for number in everything)
    chosen.update(everything[:number] + everything[number + 1:] for number in everything)
    draw = random.Random(draw_number)
    for _ in range(DRAWN[full]):
        chosen.add(tuple(number for number in everything if draw.random() < 0.5))
    chosen.discard(everything)
    return sorted(chosen, key=lambda subset: (len(subset), subset))


def crash_states(epochs, draw_number, full):
    """Each state as (epoch, kept writes of that epoch), the end state last;
    a flush with no write since the last adds none."""
    states, seen, before = [], set(), 0
    for k, epoch in enumerate(epochs + [[]]):
        for subset in subsets(len(epoch), draw_number + k, full) if k < len(epochs) else [()]:
            if (before, subset) not in seen:
                seen.add((before, subset))
                states.append((k, subset))
        before += len(epoch)
    return states


def sample(states, bound, draw_number):
    """Every state a flush leaves whole (all writes before it, none after:
    the crashes a disk that keeps its order would give), and `bound` others
    drawn by the draw number."""
    whole = [state for state in states if not state[1]]
    others = [state for state in states if state[1]]
    return sorted(whole + random.Random(draw_number).sample(others, min(bound, len(others))))


def write_state(snapshot, epochs, state, image):
    copy_image(snapshot, image)
    k, kept = state
    with open(image, "r+b") as out:
        for offset, data in [write for epoch in epochs[:k] for write in epoch] + [epochs[k][i] for i in kept]:
            out.seek(offset)
            out.write(data)


def check_state(mapsort, work, fs, path, image, sorted_list):
    """What is wrong after a run in the state the image holds; None if nothing."""
    mountpoint = os.path.join(work, "mnt")
    try:
        disk = Mounted(image, mountpoint, fs)
    except subprocess.CalledProcessError as error:
        raise Unmountable(" ".join(error.stderr.split()))
    try:
        folder, temporary = os.path.join(mountpoint, "srv"), os.path.join(mountpoint, "tmp")
        first = run(mapsort, folder, temporary)
        said = first.stderr.decode(errors="replace")
        if first.returncode != 0:
            return f"the run after the crash: exit {first.returncode}: {said.strip()!r}"
        with open(os.path.join(folder, LIST), "rb") as listed:
            now = listed.read()
        if now != sorted_list:
            differ = next((i for i, (a, b) in enumerate(zip(now, sorted_list)) if a != b), min(len(now), len(sorted_list)))
            return (f"the list is not the sorted list: {len(now)} bytes for {len(sorted_list)}, "
                    f"first difference at {differ}: {now[differ:differ + 24]!r}")
        if said and not INTERRUPTED.fullmatch(said):
            return f"the run after the crash said: {said.strip()!r}"
        names = sorted(os.listdir(folder))
        wanted = sorted([LIST] if path == "usual" else [LIST, LINK])
        if names != wanted or os.listdir(temporary):
            return f"left behind: {names} and in TMPDIR {os.listdir(temporary)}"
        if path != "usual":
            listed, linked = os.stat(os.path.join(folder, LIST)), os.stat(os.path.join(folder, LINK))
            if (listed.st_ino, listed.st_nlink) != (linked.st_ino, 2):
                return "the second link names another file"
        again = run(mapsort, folder, temporary)
        with open(os.path.join(folder, LIST), "rb") as listed:
            after = listed.read()
        if again.returncode != 0 or again.stderr or after != sorted_list:
            return f"the next run: exit {again.returncode}: {again.stderr.decode(errors='replace').strip()!r}"
        return None
    finally:
        disk.unmount()


def check(mapsort, work, fs, path, bound, draw_number, full, verbose):
    old, sorted_list = fixture(path)
    for leftover in ("snapshot.img", "served.img", "start.img", "state.img"):
        if os.path.exists(os.path.join(work, leftover)):
            os.remove(os.path.join(work, leftover))
    snapshot = prepare(mapsort, work, fs, path, old, sorted_list)
    ran, start, epochs = record(mapsort, work, fs, snapshot)
    if ran.returncode != 0:
        raise RuntimeError(f"{fs} {path}: the logged run failed: {ran.stderr.decode().strip()}")
    writes = sum(len(epoch) for epoch in epochs)
    if len(epochs) < 4:
        # An in-place rewrite alone syncs five times: fewer barriers means
        # the file system's flushes did not reach the log.
        raise RuntimeError(f"{fs} {path}: only {len(epochs) - 1} barriers logged for {writes} writes")
    states = crash_states(epochs, draw_number, full)
    if not full:
        states = sample(states, bound, draw_number)
    print(f"# {fs} {path}: {writes} writes in {len(epochs)} epochs, checking {len(states)} states", flush=True)
    lost = unmountable = 0
    image = os.path.join(work, "state.img")
    for state in states:
        write_state(start, epochs, state, image)
        where = f"{fs} {path} epoch {state[0]} writes {list(state[1])}"
        try:
            wrong = check_state(mapsort, work, fs, path, image, sorted_list)
        except Unmountable as error:
            # The file system's own doing, not the run's; counted apart.
            # The states before and after the run are whole: they mount.
            if state in (states[0], states[-1]):
                raise RuntimeError(f"{where}: a state with no torn epoch does not mount: {error}")
            unmountable += 1
            print(f"UNMOUNTABLE {where}: {error}", flush=True)
            continue
        if wrong:
            lost += 1
        if wrong or verbose:
            print(f"{'LOST' if wrong else 'HELD'} {where}: {wrong or 'ok'}", flush=True)
    return len(states), lost, unmountable


def available(fs):
    missing = [tool for tool in ("losetup", "strace", MKFS[fs][0]) if not shutil.which(tool)]
    if missing:
        return f"{', '.join(missing)} not installed"
    return None


def main():
    if len(sys.argv) == 6 and sys.argv[1] == "--serve":
        serve(*sys.argv[2:])
        return 0
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("mapsort")
    parser.add_argument("work")
    parser.add_argument("--fs", default="ext4,xfs,btrfs")
    parser.add_argument("--path", default=",".join(PATHS))
    parser.add_argument("--states", type=int, default=40)
    parser.add_argument("--full", action="store_true")
    parser.add_argument("--draw", type=int, default=1)
    parser.add_argument("--verbose", action="store_true")
    options = parser.parse_args()
    mapsort = os.path.abspath(options.mapsort)
    if os.geteuid() != 0:
        print("SKIP: loop devices and mounts need root", file=sys.stderr)
        return SKIP
    try:
        import fusepy
        del fusepy
    except (ImportError, OSError) as error:
        print(f"SKIP: no FUSE for python3: {error}", file=sys.stderr)
        return SKIP
    if not os.path.exists("/dev/fuse") or not os.path.exists("/dev/loop-control"):
        print("SKIP: no /dev/fuse or no loop devices", file=sys.stderr)
        return SKIP
    os.makedirs(os.path.join(options.work, "mnt"), exist_ok=True)
    # Two checks in one folder would mount over each other.
    lock = open(os.path.join(options.work, "lock"), "w")
    try:
        fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except BlockingIOError:
        print(f"another check is using {options.work}", file=sys.stderr)
        return 1
    if (refused := own_mount_namespace()):
        print(f"SKIP: no mount namespace of its own: {refused}", file=sys.stderr)
        return SKIP
    # Ended by a time limit, it still unmounts what it mounted.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(128 + signal.SIGTERM))
    rows = []
    for fs in options.fs.split(","):
        # A file system this machine cannot make or mount is left out; the
        # others are still checked.
        if (missing := available(fs)):
            print(f"SKIP: {fs}: {missing}", file=sys.stderr)
            continue
        for path in options.path.split(","):
            try:
                states, lost, unmountable = check(mapsort, options.work, fs, path, options.states, options.draw,
                                     options.full, options.verbose)
            except Skip as reason:
                print(f"SKIP: {fs}: {reason}", file=sys.stderr)
                break
            rows.append((fs, path, states, states - lost - unmountable, lost, unmountable))
    if not rows:
        return SKIP
    print(f"{'file system':<12}{'path':<10}{'states':>8}{'held':>8}{'lost':>8}{'no mount':>10}")
    for fs, path, states, held, lost, unmountable in rows:
        print(f"{fs:<12}{path:<10}{states:>8}{held:>8}{lost:>8}{unmountable:>10}")
    return 1 if any(row[4] for row in rows) else 0


if __name__ == "__main__":
    sys.exit(main())
