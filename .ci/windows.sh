#!/usr/bin/env bash
# Cross-builds the Windows executable with its tests (MinGW-w64), which run
# under Wine through CTest; then checks the ZIP that the README's Windows
# commands packed of the tool alone, as an admin builds it.
# Usage: windows.sh [FOLDER]: FOLDER (by default build/windows) is the
# windows preset's build, with its ZIP; CI passes the one the README check
# made in its fresh copy.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
tool_build=${1:-build/windows}

# Debian's wine64 puts no `wine` on PATH; its runner sits beside wineserver.
wine=$(dpkg -L wine64 | grep '/wine64$' | head -1)
wineserver=$(dirname "$wine")/wineserver
[[ -x $wine && -x $wineserver ]] || { echo "wine64 is not installed"; exit 1; }

# No Mono or Gecko: a console tool needs neither, and their installers would
# only slow the first start.
export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
WINEPREFIX=$(mktemp -d)
unpacked=$(mktemp -d)
stop_wine() {
    "$wineserver" -k >/dev/null 2>&1 || true
    rm -rf "$WINEPREFIX" "$unpacked"
}
trap stop_wine EXIT
# Wine's background processes would otherwise hold CTest's output open:
# start them first, away from any pipe.
"$wineserver" -p >/dev/null 2>&1 </dev/null
"$wine" wineboot >/dev/null 2>&1 </dev/null

echo "== the tests, under Wine"
cmake --preset windows-test -DCMAKE_CROSSCOMPILING_EMULATOR="$wine"
cmake --build --preset windows-test
ctest --preset windows-test

# The tool alone, as the README builds it: no test library needed.
echo "== the tool alone, and its ZIP, in $tool_build"
name=mapsort-$(sed -n 's/^project(mapsort VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)-windows-x86_64
zip=$(realpath -e "$tool_build/$name.zip") ||
    { echo "no $name.zip: run the README's Windows commands first"; exit 1; }
grep -qi gtest "$tool_build/CMakeCache.txt" && { echo "the windows preset configured GoogleTest"; exit 1; }
listing=$(cmake -E tar tf "$zip" | sort)
echo "$listing"
expected=$(printf '%s\n' "$name/LICENSE.txt" "$name/README.txt" "$name/mapsort.exe" "$name/mapsort.txt" | sort)
[[ $listing == "$expected" ]] || { echo "the ZIP should hold exactly:"; echo "$expected"; exit 1; }
(cd "$unpacked" && cmake -E tar xf "$zip")
# Every text reads in Notepad: CR LF at the end of every line, no bare LF,
# and no backspaces or escape sequences from the terminal rendering.
for text in README.txt LICENSE.txt mapsort.txt; do
    file=$unpacked/$name/$text
    [[ -s $file ]] || { echo "$text is empty"; exit 1; }
    if grep -q $'[^\r]$' "$file" || grep -q $'^$' "$file"; then
        echo "$text has a line without CR LF"; exit 1
    fi
    if grep -q $'[\b\e]' "$file"; then echo "$text holds backspaces or escapes"; exit 1; fi
done
# The manual whole: every section, and its messages as the page states them.
for section in NAME SYNOPSIS DESCRIPTION FILES ENVIRONMENT "EXIT STATUS" DIAGNOSTICS SECURITY EXAMPLES "SEE ALSO"; do
    grep -q "^$section"$'\r$' "$unpacked/$name/mapsort.txt" || { echo "mapsort.txt lacks its $section section"; exit 1; }
done
manual=$(tr -s ' \r\n' '   ' <"$unpacked/$name/mapsort.txt")
for message in "mapsort: allowedmaps.txt:" "too many symbolic links in a row" "out of memory" "; the list is unchanged"; do
    [[ $manual == *"$message"* ]] || { echo "mapsort.txt lacks the message '$message'"; exit 1; }
done
grep -q "Permission is hereby granted" "$unpacked/$name/LICENSE.txt" || { echo "LICENSE.txt lacks the licence"; exit 1; }
"$wine" "$unpacked/$name/mapsort.exe" </dev/null >/dev/null 2>&1 && { echo "mapsort.exe succeeded without a list"; exit 1; }
mkdir "$unpacked/server"
printf 'b\r\nA\r\n' >"$unpacked/server/allowedmaps.txt"
(cd "$unpacked/server" && "$wine" "../$name/mapsort.exe" </dev/null)
[[ $(cat "$unpacked/server/allowedmaps.txt") == $'A\r\nb\r' ]] || { echo "the unpacked mapsort.exe did not sort a list"; exit 1; }
echo "Windows build, tests and ZIP passed"
