"""What the crash checkers (tests/crash, tests/blockcrash) share: running
mapsort in a folder, the limits a run keeps as the tool's own header
holds them, and the journal of an in-place rewrite as the tool's own code
makes it, through the journal_layout helper (MAPSORT_JOURNAL_LAYOUT),
never a copy of its format."""

import os
import re
import subprocess
import tempfile


def _run_limits():
    header = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "src", "run_limits.h")
    with open(header) as text:
        return {name: int(value) for name, value in
                re.findall(r"^inline constexpr int ([A-Z_]+) = ([0-9]+);", text.read(), re.M)}


# The limits a run keeps, by their names in src/run_limits.h
# (MAX_MAP_ENTRIES, MAX_MAP_NAME, ...).
LIMITS = _run_limits()


def fixture(count=900):
    """Old list and its sorted form: long enough that writes span several
    blocks, longer once sorted (so the rewrite grows it), no names equal
    but for case (so sorting the sorted list changes nothing); `count`
    names, at most as many as a list may hold."""
    names = [f"map_{number:04d}_{'x' * (number % 7)}" for number in range(count)]
    old = " ".join(reversed(names)).encode() + b"\n"
    sorted_list = b"".join(name.encode() + b"\r\n" for name in sorted(names))
    return old, sorted_list


def emulated(program):
    # A build for another processor runs under its emulator (qemu-user),
    # whose calls on the guest's behalf are the ones a trace records.
    return os.environ.get("MAPSORT_EMULATOR", "").split() + [program]


def _command(mapsort, folder, temporary, strace, user):
    command = emulated(mapsort)
    if strace is not None:
        command = ["strace", "-f", "-qq", "-xx", "-s", "100000000"] + strace + ["--"] + command
    environment = dict(os.environ, TMPDIR=temporary, ASAN_OPTIONS="detect_leaks=0")
    as_user = {} if user is None else {"user": user[0], "group": user[1], "extra_groups": []}
    return dict(args=command, cwd=folder, env=environment, **as_user)


def run(mapsort, folder, temporary, strace=None, user=None):
    """A run in `folder`, TMPDIR `temporary`, as `user` (uid, gid) if given,
    under strace with the options `strace` if given."""
    return subprocess.run(**_command(mapsort, folder, temporary, strace, user), capture_output=True, check=False)


def run_measured(mapsort, folder, temporary, user=None):
    """A run as run() makes it, and the most memory it held, in KiB (its
    peak resident set). GNU time measures it, itself started as the user:
    a process forked from a larger one, or that runs another program in
    its place, would count that one's memory as its own."""
    command = _command(mapsort, folder, temporary, None, None)
    with tempfile.TemporaryDirectory() as place:
        peak = os.path.join(place, "peak")
        # Written by the user: in a folder only root may add names to.
        with open(peak, "w"):
            os.chmod(place, 0o755)
            os.chmod(peak, 0o666)
        command["args"] = ["/usr/bin/time", "-q", "-f", "%M", "-o", peak] + command["args"]
        if user is not None:
            command["args"] = ["setpriv", f"--reuid={user[0]}", f"--regid={user[1]}", "--clear-groups",
                               "--"] + command["args"]
        done = subprocess.run(**command, capture_output=True, check=False)
        with open(peak) as figure:
            said = figure.read().split()
    if not said or done.returncode < 0:
        raise SystemExit(f"GNU time measured nothing: {done.stderr.decode()!r}")
    # GNU time exits as the program did, or with 128 and the signal.
    return done, int(said[-1])


def _journal_helper(old, new, work, *more):
    helper = os.environ.get("MAPSORT_JOURNAL_LAYOUT")
    if not helper:
        raise SystemExit("MAPSORT_JOURNAL_LAYOUT must name the journal_layout helper")
    paths = [os.path.join(work, "journal.old"), os.path.join(work, "journal.new")]
    for path, data in zip(paths, (old, new)):
        with open(path, "wb") as out:
            out.write(data)
    return subprocess.run(emulated(helper) + paths + list(more), capture_output=True, text=True,
                          check=True).stdout


def journal_layout(old, new, work):
    """Where an in-place rewrite of `old` into `new` puts its pieces, and
    its header's sector."""
    layout = dict(line.split(" ", 1) for line in _journal_helper(old, new, work).splitlines())
    return {key: bytes.fromhex(value) if key == "header" else int(value) for key, value in layout.items()}


def journal_file(old, new, step, work):
    """The list file as an in-place rewrite of `old` into `new` leaves it
    once its steps up to `step` (0 to 4) are written."""
    path = os.path.join(work, "journal.file")
    _journal_helper(old, new, work, str(step), path)
    with open(path, "rb") as written:
        return written.read()


def kill_rewrite_after_step(mapsort, folder, temporary, step, old, new, work):
    """Cuts an in-place rewrite of the list `old` (which needs a second
    hard link) into `new` short: the run is killed as it is about to sync
    step `step` (0 to 4), its fsync number `step` + 1. The list then holds
    just what the steps up to it write."""
    killed = run(mapsort, folder, temporary, ["-o", "/dev/null", "-e", f"inject=fsync:signal=KILL:when={step + 1}"])
    if killed.returncode not in (-9, 137):
        raise SystemExit(f"the run to kill was not killed: {killed.returncode} {killed.stderr.decode()}")
    with open(os.path.join(folder, "allowedmaps.txt"), "rb") as left:
        if left.read() != journal_file(old, new, step, work):
            raise SystemExit(f"the run killed after step {step} did not leave what the steps up to it write")
