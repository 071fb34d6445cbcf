#!/usr/bin/env bash
# The README's test command as an ordinary user runs it, in a copy of the
# tree that the user owns: the tests that need root skip, every other one
# passes. Run as root, it works as the user nobody.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

if [[ $(id -u) -ne 0 ]]; then
    exec cmake --workflow --preset test
fi

user=nobody
group=$(id -gn "$user")
copy=$(mktemp -d "${TMPDIR:-/tmp}/mapsort-as-user.XXXXXX")
trap 'rm -rf "$copy"' EXIT
# The files git knows, as a fresh clone holds them; no build folder.
git ls-files -z | tar --null -T - -cf - | tar -xf - -C "$copy"
chown -R "$user:$group" "$copy"
echo "== cmake --workflow --preset test, as $user in $copy"
setpriv --reuid="$user" --regid="$group" --clear-groups -- \
    env --chdir="$copy" HOME="$copy" cmake --workflow --preset test
