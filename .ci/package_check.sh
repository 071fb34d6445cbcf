#!/usr/bin/env bash
# The manual page renders cleanly; the Debian package holds what it should,
# and the tool unpacked from it sorts a list end to end.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

echo "== Debian package"
cmake --workflow --preset default

echo "== manual page"
warnings=$(groff -man -ww -z build/tool/mapsort.1 2>&1)
[[ -z $warnings ]] || { echo "$warnings"; exit 1; }
grep -q "^\.TH MAPSORT 1 .*\"mapsort $(sed -n 's/^project(mapsort VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)\"" build/tool/mapsort.1 ||
    { echo "the manual page does not carry the project's version"; exit 1; }
unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
.ci/deb_package.sh build/tool amd64 "$unpacked"
warnings=$(zcat "$unpacked/usr/share/man/man1/mapsort.1.gz" | groff -man -ww -z 2>&1)
[[ -z $warnings ]] || { echo "$warnings"; exit 1; }
echo "== the unpacked tool, end to end"
# The C library's words for errors, from the helper the tests build.
cmake --preset dev >/dev/null
cmake --build --preset dev --target error_text
export MAPSORT_ERROR_TEXT=build/dev/tests/error_text
for case in test_writes_the_exact_sorted_bytes test_arguments_change_nothing test_a_sorted_list_is_not_touched; do
    MAPSORT="$unpacked/usr/bin/mapsort" bash tests/e2e/run_case.sh tests/e2e/output_test.sh "$case"
done
MAPSORT="$unpacked/usr/bin/mapsort" bash tests/e2e/run_case.sh tests/e2e/failure_test.sh \
    test_missing_list_is_reported_and_not_created
echo "package checks passed"
