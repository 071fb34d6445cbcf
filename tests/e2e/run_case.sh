#!/usr/bin/env bash
# Runs one test_* function of an end-to-end script in a fresh folder.
# Usage: run_case.sh SCRIPT FUNCTION   (MAPSORT names the binary under test)
set -uo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=lib.sh
source "$here/lib.sh"
# shellcheck disable=SC1090
source "$1"
begin_case
"$2"
echo "PASS: $2"
