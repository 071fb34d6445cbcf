"""A flood of locks, as another user may make one to slow whoever reads the
system's list of locks: a shared lock on the list, then one on each of up
to WANTED new files in FOLDER, taken in processes of as many open files as
each may have, for at most SECONDS. Writes how many it holds to READY, then
holds them all until ended (TERM ends the processes it started too).

Usage: lock_flood.py LIST FOLDER WANTED SECONDS READY"""

import fcntl
import os
import resource
import signal
import sys
import time


def hold_locks(folder, first, count, deadline):
    """Locks files FIRST on in FOLDER, COUNT at most, until DEADLINE; the
    open files are returned, since a lock lasts as long as its file is open."""
    held = []
    while len(held) < count and time.monotonic() < deadline:
        fd = os.open(os.path.join(folder, str(first + len(held))), os.O_RDONLY | os.O_CREAT, 0o600)
        fcntl.flock(fd, fcntl.LOCK_SH)
        held.append(fd)
    return held


def main():
    list_path, folder, wanted, seconds, ready = sys.argv[1:]
    wanted = int(wanted)
    deadline = time.monotonic() + float(seconds)
    # The standard files, the list, the pipe to the parent, and a few spare.
    each = resource.getrlimit(resource.RLIMIT_NOFILE)[0] - 16
    the_list = os.open(list_path, os.O_RDONLY)
    fcntl.flock(the_list, fcntl.LOCK_SH)
    children = []

    def end_all(*_):
        for child in children:
            os.kill(child, signal.SIGTERM)
        os._exit(0)

    signal.signal(signal.SIGTERM, end_all)
    held = 0
    while held < wanted and time.monotonic() < deadline:
        reading, writing = os.pipe()
        child = os.fork()
        if child == 0:
            signal.signal(signal.SIGTERM, signal.SIG_DFL)
            os.close(reading)
            locks = hold_locks(folder, held, min(each, wanted - held), deadline)
            os.write(writing, str(len(locks)).encode())
            os.close(writing)
            while True:
                signal.pause()
        children.append(child)
        os.close(writing)
        held += int(os.read(reading, 32) or b"0")
        os.close(reading)
    with open(ready + ".part", "w", encoding="ascii") as said:
        said.write(f"{held}\n")
    os.rename(ready + ".part", ready)
    while True:
        signal.pause()


main()
