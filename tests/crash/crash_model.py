"""What a power cut can leave of a run's file system operations.

Assumptions (the model, stated once):

1. What was synced before the crash is on the disk: the data and the
   metadata (mode, owner) of a file after fsync or fdatasync of it, the
   names in a folder after fsync of the folder, everything after syncfs.
2. Operations on one file that were not synced yet persist as a prefix, in
   the order they were made: any number of them, from none to all.
3. The last write of that prefix may persist in part, in blocks of 4096
   bytes: any of its blocks may be there and the others not. A block is
   written whole or not at all. A block that was never written, beyond
   the file's old end, reads as zeros.
4. Names in one folder that were not synced yet (creations, links,
   renames, exchanges, removals) persist as a prefix, in order: a journaled
   file system commits them in the order they were made. Each one is
   atomic.
5. Files and folders are independent: a name may persist while the data of
   the file it names does not, and the other way round. A file that no
   name leads to after the crash is gone.
6. Extended attributes and attribute flags are not modelled; the runs
   checked here set none.

Where the states at one crash point are more than a bound, a repeatable
sample of that many is taken (the same on every run); the caller prints
the bound.
"""

import itertools
import random

BLOCK = 4096


class Inode:
    def __init__(self, data=b"", mode=0o600, owner=(0, 0)):
        self.data = data
        self.mode = mode
        self.owner = owner


def apply_file_op(inode, op, blocks=None):
    """Applies a data or metadata operation to a copy of the file's state.
    `blocks`, for a write, is the set of its block numbers that persist."""
    kind = op[0]
    if kind == "write":
        _, offset, data = op
        content = bytearray(inode.data)
        if blocks is None:
            pieces = [(offset, data)]
        else:
            pieces = [piece for number, piece in enumerate(write_blocks(offset, data)) if number in blocks]
        for start, piece in pieces:
            end = start + len(piece)
            if len(content) < end:
                content.extend(b"\0" * (end - len(content)))
            content[start:end] = piece
        inode.data = bytes(content)
    elif kind == "truncate":
        size = op[1]
        inode.data = inode.data[:size] + b"\0" * max(0, size - len(inode.data))
    elif kind == "mode":
        inode.mode = op[1]
    elif kind == "owner":
        inode.owner = op[1]
    else:
        raise ValueError(f"unknown file operation {kind}")


def write_blocks(offset, data):
    """A write cut at block boundaries: (offset, bytes) for each block."""
    pieces = []
    at = offset
    while at < offset + len(data):
        end = min((at // BLOCK + 1) * BLOCK, offset + len(data))
        pieces.append((at, data[at - offset:end - offset]))
        at = end
    return pieces


def apply_name_op(names, op):
    """Applies a name operation to a folder's names (name -> inode id)."""
    kind = op[0]
    if kind in ("create", "link"):
        names[op[1]] = op[2]
    elif kind == "rename":
        names[op[2]] = names.pop(op[1])
    elif kind == "exchange":
        names[op[1]], names[op[2]] = names[op[2]], names[op[1]]
    elif kind == "unlink":
        del names[op[1]]
    else:
        raise ValueError(f"unknown name operation {kind}")


class Disk:
    """The durable state, and what was done since each object's last sync."""

    def __init__(self, folders, inodes):
        self.durable_names = {folder: dict(names) for folder, names in folders.items()}
        self.durable_inodes = {number: Inode(i.data, i.mode, i.owner) for number, i in inodes.items()}
        self.pending_names = {folder: [] for folder in folders}
        self.pending_files = {number: [] for number in inodes}

    def new_inode(self, number, inode):
        self.durable_inodes[number] = inode
        self.pending_files[number] = []

    def file_op(self, number, op):
        self.pending_files[number].append(op)

    def name_op(self, folder, op):
        self.pending_names[folder].append(op)

    def sync_file(self, number):
        for op in self.pending_files[number]:
            apply_file_op(self.durable_inodes[number], op)
        self.pending_files[number] = []

    def sync_folder(self, folder):
        for op in self.pending_names[folder]:
            apply_name_op(self.durable_names[folder], op)
        self.pending_names[folder] = []

    def sync_all(self):
        for number in list(self.pending_files):
            self.sync_file(number)
        for folder in list(self.pending_names):
            self.sync_folder(folder)

    def choices(self):
        """Each object with unsynced operations, and what may persist of
        them: a list of (kind, key, ops prefix, blocks of the last op)."""
        objects = []
        for folder, ops in self.pending_names.items():
            if ops:
                objects.append([("names", folder, n, None) for n in range(len(ops) + 1)])
        for number, ops in self.pending_files.items():
            if not ops:
                continue
            variants = [("file", number, n, None) for n in range(len(ops) + 1)]
            for n, op in enumerate(ops, start=1):
                if op[0] != "write":
                    continue
                count = len(write_blocks(op[1], op[2]))
                for size in range(1, count):
                    for blocks in itertools.combinations(range(count), size):
                        variants.append(("file", number, n, frozenset(blocks)))
            objects.append(variants)
        return objects

    def states(self, bound, draw=0):
        """The states a crash now may leave, at most `bound` of them: each a
        pair (folders: name -> inode id, inodes: id -> Inode). Also says how
        many there are in all."""
        objects = self.choices()
        total = 1
        for variants in objects:
            total *= len(variants)
        if total <= bound:
            combinations = itertools.product(*objects)
        else:
            generator = random.Random(draw)
            combinations = (tuple(generator.choice(v) for v in objects) for _ in range(bound))
        return total, (self.state_of(combination) for combination in combinations)

    def state_of(self, combination):
        folders = {folder: dict(names) for folder, names in self.durable_names.items()}
        inodes = {number: Inode(i.data, i.mode, i.owner) for number, i in self.durable_inodes.items()}
        for kind, key, count, blocks in combination:
            if kind == "names":
                for op in self.pending_names[key][:count]:
                    apply_name_op(folders[key], op)
            else:
                ops = self.pending_files[key][:count]
                for index, op in enumerate(ops):
                    last = index == len(ops) - 1
                    apply_file_op(inodes[key], op, blocks if last else None)
        return folders, inodes
