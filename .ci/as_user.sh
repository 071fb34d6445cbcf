#!/usr/bin/env bash
# Every test of the README's test command, run by an ordinary user: the
# tests that need root skip, every other one passes. Run as root, it works
# as the user nobody, on the build that the README's test command made in
# build/dev (run that first; CI runs the copy of this script in the README
# check's copy, where that command ran): building it again as nobody would
# test the compiler, not the tool. Where nobody cannot reach this tree, the
# user runs the whole command in a copy of the tree that it owns.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

if [[ $(id -u) -ne 0 ]]; then
    exec cmake --workflow --preset test
fi

user=nobody
group=$(id -gn "$user")
as_user() { setpriv --reuid="$user" --regid="$group" --clear-groups -- "$@"; }

# A home of the user's own, for whatever a test or tool keeps there.
home=$(mktemp -d "${TMPDIR:-/tmp}/mapsort-as-user.XXXXXX")
chown "$user:$group" "$home"

# Whole paths: a relative one would not ask for the folders above this
# tree, which the tools the user runs go through.
if [[ -f build/dev/CTestTestfile.cmake ]] && as_user test -r "$PWD/CMakePresets.json" -a -x "$PWD/build/dev/mapsort" \
    -a -r "$PWD/tests/e2e/lib.sh" -a -r "$PWD/build/dev/CTestTestfile.cmake"; then
    # CTest writes its logs in the build's Testing folder: the user's for
    # this run, then its owner's again.
    owner=$(stat -c %u:%g build/dev)
    # CTest lists the unit tests when it first runs them, and writes the
    # lists into the build: a listing by the build's owner writes them.
    ctest --preset dev -N >/dev/null
    mkdir -p build/dev/Testing
    trap 'chown -R "$owner" build/dev/Testing; rm -rf "$home"' EXIT
    chown -R "$user:$group" build/dev/Testing
    echo "== ctest --preset dev, as $user, on the build in build/dev"
    as_user env HOME="$home" ctest --preset dev
else
    trap 'rm -rf "$home"' EXIT
    # The tree's files, without its builds: this may be a copy git does
    # not know, such as the README check's.
    tar --exclude=./build --exclude=./.git -cf - . | tar -xf - -C "$home"
    chown -R "$user:$group" "$home"
    echo "== $user cannot reach $PWD: cmake --workflow --preset test, as $user in $home"
    as_user env --chdir="$home" HOME="$home" cmake --workflow --preset test
fi
