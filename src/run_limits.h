#pragma once

// The limits a run keeps, which its messages and the manual page state in
// words. Each is one plain number on a line of its own, in this form: the
// message table fills its holes @NAME@ from these constants, the build
// fills the manual page's the same way (cmake/run_limits.cmake), and the
// tests read them from this file (tests/e2e/lib.sh,
// tests/support/mapsort_run.py); tests/structure/limits_in_docs.sh checks
// the README's and other documents' words against them.

// Names a list may hold: the table of a run's list has room for so many.
inline constexpr int MAX_MAP_ENTRIES = 4096;

// Bytes of a name: a longer run of bytes between separators is cut into
// names of this many.
inline constexpr int MAX_MAP_NAME = 64;

// How long a run waits in all for the list's lock. Another run, or a
// program saving the list under its lock, holds it for milliseconds; a
// holder that keeps it longer is stuck or hostile (anyone who may read the
// list may lock it), and a run started by cron must not wait for it
// forever, nor pile up behind it.
inline constexpr int LOCK_WAIT_SECONDS = 10;

// How long all the walks along links of a run take at most. Following
// links costs little: a walk that takes longer is made slow on purpose
// (long chains of long links, renamed again and again).
inline constexpr int WALK_SECONDS = 2;

// The largest list's text, in MiB. No real list comes near it; it bounds
// what one run may take.
inline constexpr int MAX_LIST_MIB = 64;
