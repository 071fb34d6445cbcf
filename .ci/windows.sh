#!/usr/bin/env bash
# Cross-builds the Windows executable with MinGW-w64, runs the unit and
# end-to-end tests under Wine through CTest, and packs the ZIP.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

# Debian's wine64 puts no `wine` on PATH; its runner sits beside wineserver.
wine=$(dpkg -L wine64 | grep '/wine64$' | head -1)
wineserver=$(dirname "$wine")/wineserver
[[ -x $wine && -x $wineserver ]] || { echo "wine64 is not installed"; exit 1; }

# No Mono or Gecko: a console tool needs neither, and their installers would
# only slow the first start.
export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
WINEPREFIX=$(mktemp -d)
stop_wine() {
    "$wineserver" -k >/dev/null 2>&1 || true
    rm -rf "$WINEPREFIX"
}
trap stop_wine EXIT
# Wine's background processes would otherwise hold CTest's output open:
# start them first, away from any pipe.
"$wineserver" -p >/dev/null 2>&1 </dev/null
"$wine" wineboot >/dev/null 2>&1 </dev/null

cmake --preset windows -DCMAKE_CROSSCOMPILING_EMULATOR="$wine"
cmake --build --preset windows
ctest --preset windows

(cd build/windows && cpack -G ZIP)
name=mapsort-$(sed -n 's/^project(mapsort VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)-windows-x86_64
listing=$(cmake -E tar tf "build/windows/$name.zip")
echo "$listing"
grep -qx "$name/mapsort.exe" <<<"$listing" || { echo "the ZIP lacks $name/mapsort.exe"; exit 1; }
echo "Windows build, tests and ZIP passed"
