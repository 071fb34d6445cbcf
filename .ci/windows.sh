#!/usr/bin/env bash
# Cross-builds the Windows executable with its tests (MinGW-w64), which run
# under Wine through CTest; then checks the ZIP that the README's Windows
# commands packed of the tool alone, as an admin builds it: one folder,
# mapsort, whose texts read in Notepad, whose README is Windows' own and
# whose scheduled task's command works as written, and whose mapsort.exe
# carries its version.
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
    # Ended, and waited for: Wine's processes may still be writing in the
    # prefix for a moment after the kill.
    "$wineserver" -k >/dev/null 2>&1 || true
    "$wineserver" -w >/dev/null 2>&1 || true
    rm -rf "$WINEPREFIX" "$unpacked" 2>/dev/null || { sleep 1; rm -rf "$WINEPREFIX" "$unpacked"; }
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
listing=$(cmake -E tar tf "$zip" | grep -v '/$' | sort)
echo "$listing"
# The folder the README names, C:\tools\mapsort once unpacked into C:\tools.
folder=mapsort
expected=$(printf '%s\n' "$folder/LICENSE.txt" "$folder/README.txt" "$folder/mapsort.exe" "$folder/mapsort.txt" | sort)
[[ $listing == "$expected" ]] || { echo "the ZIP should hold exactly:"; echo "$expected"; exit 1; }
(cd "$unpacked" && cmake -E tar xf "$zip")
# Every text reads in Notepad: CR LF at the end of every line, no bare LF,
# and no backspaces or escape sequences from the terminal rendering.
for text in README.txt LICENSE.txt mapsort.txt; do
    file=$unpacked/$folder/$text
    [[ -s $file ]] || { echo "$text is empty"; exit 1; }
    if grep -q $'[^\r]$' "$file" || grep -q $'^$' "$file"; then
        echo "$text has a line without CR LF"; exit 1
    fi
    if grep -q $'[\b\e]' "$file"; then echo "$text holds backspaces or escapes"; exit 1; fi
done
# The manual whole: every section, and its messages as the page states them.
for section in NAME SYNOPSIS DESCRIPTION FILES ENVIRONMENT "EXIT STATUS" DIAGNOSTICS SECURITY EXAMPLES "REPORTING BUGS" "SEE ALSO"; do
    grep -q "^$section"$'\r$' "$unpacked/$folder/mapsort.txt" || { echo "mapsort.txt lacks its $section section"; exit 1; }
done
manual=$(tr -s ' \r\n' '   ' <"$unpacked/$folder/mapsort.txt")
for message in "mapsort: allowedmaps.txt:" "too many symbolic links in a row" "out of memory" "; the list is unchanged"; do
    [[ $manual == *"$message"* ]] || { echo "mapsort.txt lacks the message '$message'"; exit 1; }
done
grep -q "Permission is hereby granted" "$unpacked/$folder/LICENSE.txt" || { echo "LICENSE.txt lacks the licence"; exit 1; }

# The README is Windows' own: plain text, no Markdown and nothing of
# Linux's, naming the folder the ZIP makes, with one line for the task.
readme=$unpacked/$folder/README.txt
for marker in '`' '](' '**' 'apt-get' 'man mapsort' 'systemctl'; do
    if grep -qF -e "$marker" "$readme"; then echo "README.txt holds '$marker': Markdown or Linux"; exit 1; fi
done
if grep -q '^#' "$readme"; then echo "README.txt has a Markdown heading"; exit 1; fi
grep -qF 'C:\tools\mapsort\mapsort.exe' "$readme" || { printf '%s\n' 'README.txt does not name C:\tools\mapsort\mapsort.exe'; exit 1; }
task=$(tr -d '\r' <"$readme" | grep '^schtasks /Create ')
[[ $(wc -l <<<"$task") -eq 1 ]] || { echo "README.txt has not one schtasks line"; exit 1; }
[[ $task == *' /TR "cmd /c '*'"' ]] || { echo "the task does not run cmd /c: $task"; exit 1; }
run=${task#* /TR \"}
run=${run%\"}
# schtasks takes at most 261 characters after /TR.
((${#run} <= 261)) || { echo "the task's command is longer than schtasks takes: ${#run} characters"; exit 1; }
grep -qF "$task" README.md || { echo "README.md and README.txt give different tasks"; exit 1; }
# The task's command as the Task Scheduler runs it, under Wine: the ZIP
# unpacked into C:\tools, a list in C:\gameserver\cfg. A list to sort, then
# one that fails, whose line goes to C:\gameserver\mapsort-errors.txt.
drive=$WINEPREFIX/drive_c
mkdir -p "$drive/tools" "$drive/gameserver/cfg"
cp -r "$unpacked/$folder" "$drive/tools/"
printf 'b\r\nA\r\n' >"$drive/gameserver/cfg/allowedmaps.txt"
"$wine" cmd /c "${run#cmd /c }" </dev/null
[[ $(cat "$drive/gameserver/cfg/allowedmaps.txt") == $'A\r\nb\r' ]] || { echo "the task's command did not sort the list"; exit 1; }
[[ ! -s $drive/gameserver/mapsort-errors.txt ]] || { echo "a completed run wrote to mapsort-errors.txt"; exit 1; }
printf '\xff\xfeb\x00\r\x00' >"$drive/gameserver/cfg/allowedmaps.txt"
"$wine" cmd /c "${run#cmd /c }" </dev/null || true
grep -q '^mapsort: allowedmaps.txt: is UTF-16' "$drive/gameserver/mapsort-errors.txt" ||
    { echo "the task's command wrote no failed run's line to mapsort-errors.txt"; cat -A "$drive/gameserver/mapsort-errors.txt"; exit 1; }
printf '%s\n' "the task's command sorts the list, and keeps a failed run's line in C:\gameserver\mapsort-errors.txt"

# The version resource: what the file's properties show.
version=$(sed -n 's/^project(mapsort VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
resource=$(strings -el "$unpacked/$folder/mapsort.exe" | tr '\n' '|')
for field in "ProductName|mapsort" "ProductVersion|$version" "FileVersion|$version" "FileDescription|Sorts allowedmaps.txt"; do
    [[ $resource == *"|$field"* ]] || { echo "mapsort.exe's version resource lacks $field"; exit 1; }
done
echo "mapsort.exe's version resource: mapsort $version"
"$wine" "$unpacked/$folder/mapsort.exe" </dev/null >/dev/null 2>&1 && { echo "mapsort.exe succeeded without a list"; exit 1; }
mkdir "$unpacked/server"
printf 'b\r\nA\r\n' >"$unpacked/server/allowedmaps.txt"
(cd "$unpacked/server" && "$wine" "../$folder/mapsort.exe" </dev/null)
[[ $(cat "$unpacked/server/allowedmaps.txt") == $'A\r\nb\r' ]] || { echo "the unpacked mapsort.exe did not sort a list"; exit 1; }
echo "Windows build, tests and ZIP passed"
