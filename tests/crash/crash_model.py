"""What a power cut can leave of a run's file system operations.

Assumptions (the model, stated once; SQLite's, for files, with what ext4
and XFS add for a cut):

1. What was synced before the crash is on the disk: the data and the
   metadata (mode, owner) of a file after fsync or fdatasync of it, the
   names in a folder after fsync of the folder, everything after syncfs.
2. Operations on one file that were not synced yet may persist in any
   number and in any order: any subset of them, each applied as it was
   made. (A disk and its cache write back in an order of their own; only
   a sync orders them.) Where a file has more than MAX_REORDERED of them,
   a prefix in the order they were made is taken instead.
3. One of them may persist in part:
   - a write: any set of its 4096-byte blocks, or the write run from
     either end and stopped part-way, even inside a 512-byte sector: new
     bytes up to some point and the old ones after, or old bytes up to
     some point and new ones after;
   - a cut to a smaller size: the old size kept, with zeros from the new
     end to the end of its 4 KiB block, or of its 64 KiB page.
   Bytes past the old end that were never written read as zeros: a write
   persisted in part leaves the file as long as the write reaches.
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
SECTOR = 512
# How far a cut may zero past the new end before the smaller size takes:
# to the end of the block (ext4, XFS), or of the largest page there is.
CUT_PAGES = (4096, 65536)
# Where inside each sector a write run from one end may stop.
SECTOR_STOPS = (0, 1, SECTOR // 2, SECTOR - 1)
# And near the ends of the write itself: a mark in its first bytes, a line
# end in its last.
END_STOPS = (1, 2, 20, 100)
# All orders of this many unsynced operations of a file, at most.
MAX_REORDERED = 6
# All sets of this many blocks of a write, at most; past it, each block
# alone and all but each one.
MAX_BLOCK_SETS = 8


class Inode:
    def __init__(self, data=b"", mode=0o600, owner=(0, 0)):
        self.data = data
        self.mode = mode
        self.owner = owner


def apply_file_op(inode, op, part=None):
    """Applies a data or metadata operation to a copy of the file's state;
    `part`, if given, is what persisted of it (see partial_variants)."""
    kind = op[0]
    if kind == "write":
        _, offset, data = op
        end = offset + len(data)
        content = bytearray(inode.data)
        if len(content) < end:
            content.extend(b"\0" * (end - len(content)))
        if part is None:
            pieces = [(offset, data)]
        elif part[0] == "blocks":
            pieces = [piece for number, piece in enumerate(write_blocks(offset, data)) if number in part[1]]
        elif part[0] == "prefix":
            pieces = [(offset, data[:part[1] - offset])]
        else:
            pieces = [(part[1], data[part[1] - offset:])]
        for start, piece in pieces:
            content[start:start + len(piece)] = piece
        inode.data = bytes(content)
    elif kind == "truncate":
        size = op[1]
        if part is None or size >= len(inode.data):
            inode.data = inode.data[:size] + b"\0" * max(0, size - len(inode.data))
        else:
            zeroed = min(len(inode.data), -(-size // part[1]) * part[1])
            inode.data = inode.data[:size] + b"\0" * (zeroed - size) + inode.data[zeroed:]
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


def stop_points(offset, size):
    """Where a write of `size` bytes at `offset`, run from one end, may
    stop: inside every sector it touches, and near its two ends."""
    start, end = offset, offset + size
    points = set()
    for sector in range(start // SECTOR * SECTOR, end, SECTOR):
        points.update(sector + stop for stop in SECTOR_STOPS)
    for stop in END_STOPS:
        points.update((start + stop, end - stop))
    return sorted(point for point in points if start < point < end)


def partial_variants(op, size_before):
    """What may persist of `op` in part, on a file of `size_before` bytes."""
    if op[0] == "write":
        _, offset, data = op
        count = len(write_blocks(offset, data))
        if count <= MAX_BLOCK_SETS:
            sets = [frozenset(blocks) for size in range(1, count)
                    for blocks in itertools.combinations(range(count), size)]
        else:
            everything = frozenset(range(count))
            sets = [frozenset([n]) for n in range(count)] + [everything - {n} for n in range(count)]
        points = stop_points(offset, len(data))
        return ([("blocks", blocks) for blocks in sets] + [("prefix", point) for point in points] +
                [("suffix", point) for point in points])
    if op[0] == "truncate" and op[1] < size_before:
        return [("page", page) for page in CUT_PAGES]
    return []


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

    def file_variants(self, number):
        """What may persist of a file's unsynced operations: (kind, key,
        the indexes of the operations that persist, and which of them
        persists in part and how, or None)."""
        ops = self.pending_files[number]
        sizes = []
        inode = Inode(self.durable_inodes[number].data)
        for op in ops:
            sizes.append(len(inode.data))
            apply_file_op(inode, op)
        if len(ops) <= MAX_REORDERED:
            chosen_sets = [tuple(i for i in range(len(ops)) if mask >> i & 1) for mask in range(1 << len(ops))]
        else:
            chosen_sets = [tuple(range(count)) for count in range(len(ops) + 1)]
        variants = []
        for chosen in chosen_sets:
            variants.append(("file", number, chosen, None))
            for index in chosen:
                variants.extend(("file", number, chosen, (index, part))
                                for part in partial_variants(ops[index], sizes[index]))
        return variants

    def choices(self):
        """Each object with unsynced operations, and the variants of what
        may persist of them."""
        objects = []
        for folder, ops in self.pending_names.items():
            if ops:
                objects.append([("names", folder, n, None) for n in range(len(ops) + 1)])
        for number, ops in self.pending_files.items():
            if ops:
                objects.append(self.file_variants(number))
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

    def kill_state(self):
        """What a kill now leaves: everything done, synced or not, since
        the system still holds it."""
        combination = [("names", folder, len(ops), None) for folder, ops in self.pending_names.items()]
        combination += [("file", number, tuple(range(len(ops))), None) for number, ops in self.pending_files.items()]
        return self.state_of(combination)

    def state_of(self, combination):
        folders = {folder: dict(names) for folder, names in self.durable_names.items()}
        inodes = {number: Inode(i.data, i.mode, i.owner) for number, i in self.durable_inodes.items()}
        for kind, key, chosen, part in combination:
            if kind == "names":
                for op in self.pending_names[key][:chosen]:
                    apply_name_op(folders[key], op)
                continue
            ops = self.pending_files[key]
            for index in chosen:
                persisted = part[1] if part is not None and part[0] == index else None
                apply_file_op(inodes[key], ops[index], persisted)
        return folders, inodes
