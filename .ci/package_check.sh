#!/usr/bin/env bash
# The manual page renders cleanly under groff and mandoc; the Debian package
# holds what it should and Debian's checker accepts it; two builds of it in
# separate folders give the same bytes; and the tool unpacked from it sorts
# a list end to end.
# Usage: package_check.sh [TOOL_FOLDER [TEST_FOLDER]]: the tool preset's
# build (by default build/tool) and the dev preset's, for the tests' helper
# that gives the C library's words for errors (by default build/dev). CI
# passes the ones the README check made in its fresh copies.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
tool_build=${1:-build/tool}
error_text=${2:-build/dev}/tests/error_text
[[ -x $tool_build/mapsort ]] || { echo "no $tool_build/mapsort: run cmake --workflow --preset default first"; exit 1; }
[[ -x $error_text ]] || { echo "no $error_text: run cmake --workflow --preset test first"; exit 1; }

missing=()
for tool in lintian:lintian mandoc:mandoc dpkg-parsechangelog:dpkg-dev groff:groff-base; do
    command -v "${tool%%:*}" >/dev/null || missing+=("${tool#*:}")
done
if ((${#missing[@]})); then
    echo "== installing ${missing[*]}"
    apt-get update
    DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
fi

echo "== manual page"
warnings=$(groff -man -ww -z "$tool_build/mapsort.1" 2>&1)
[[ -z $warnings ]] || { echo "$warnings"; exit 1; }
warnings=$(mandoc -T lint "$tool_build/mapsort.1" 2>&1 || true)
[[ -z $warnings ]] || { echo "mandoc -T lint:"; echo "$warnings"; exit 1; }
grep -q "^\.TH MAPSORT 1 .*\"mapsort $(sed -n 's/^project(mapsort VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)\"" "$tool_build/mapsort.1" ||
    { echo "the manual page does not carry the project's version"; exit 1; }
unpacked=$(mktemp -d)
again=$(mktemp -d)
trap 'rm -rf "$unpacked" "$again"' EXIT
echo "== Debian package, from $tool_build"
.ci/deb_package.sh "$tool_build" amd64 "$unpacked"
warnings=$(zcat "$unpacked/usr/share/man/man1/mapsort.1.gz" | groff -man -ww -z 2>&1)
[[ -z $warnings ]] || { echo "$warnings"; exit 1; }
description=$(file -b "$unpacked/usr/bin/mapsort")
echo "$description"
[[ $description == *"statically linked"* && $description == *stripped* && $description != *"not stripped"* ]] ||
    { echo "not a stripped static program"; exit 1; }
if objdump -h "$unpacked/usr/bin/mapsort" | grep -q ' \.comment '; then
    echo "the packaged program keeps its .comment section"; exit 1
fi

echo "== the package again, from a second build in another folder"
cmake --preset tool -B "$again" >/dev/null
cmake --build "$again"
(cd "$again" && cpack -G DEB >/dev/null)
package=mapsort_$(dpkg-deb --field "$tool_build"/mapsort_*_amd64.deb Version)_amd64.deb
sha256sum "$tool_build/$package" "$again/$package"
[[ $(sha256sum <"$tool_build/$package") == $(sha256sum <"$again/$package") ]] ||
    { echo "two builds of one source give different packages"; exit 1; }

echo "== the unpacked tool, end to end"
# The C library's words for errors, from the helper the tests build.
export MAPSORT_ERROR_TEXT=$error_text
for case in test_writes_the_exact_sorted_bytes test_arguments_change_nothing test_a_sorted_list_is_not_touched; do
    MAPSORT="$unpacked/usr/bin/mapsort" bash tests/e2e/run_case.sh tests/e2e/output_test.sh "$case"
done
MAPSORT="$unpacked/usr/bin/mapsort" bash tests/e2e/run_case.sh tests/e2e/failure_test.sh \
    test_missing_list_is_reported_and_not_created
echo "package checks passed"
