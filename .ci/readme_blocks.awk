# Splits the README's shell blocks into scripts, one a block, for the
# README checks. Each script runs its block command by command (a line with
# its continuation lines), echoing each and stopping at the first that
# fails, with the README's line number.
#
# How the README marks its blocks:
# - ```sh: run by .ci/readme_check.sh, on the build machine.
# - ```sh systemd: needs a machine running systemd; run by
#   .ci/systemd_check.sh in a booted container.
# - ```sh any-linux: needs neither the build machine's tools nor the
#   network: run by .ci/readme_check.sh with the ```sh blocks, and by
#   .ci/systemd_check.sh in the booted container, on a root that is not
#   the build machine's.
# - ```sh skip-ci: REASON: shell commands that cannot run in CI (on another
#   machine); listed with their reason, not run.
# - any other info string (text, ini, bat): not shell, not run.
#
# Usage: awk -v kind=sh|systemd|any-linux -v folder=FOLDER -f readme_blocks.awk README.md
# Writes FOLDER/NN.sh for each block of that kind (kind sh: with the
# any-linux ones) and FOLDER/blocks.txt ("NN LINE KIND" a block); lists the
# blocks of other kinds on standard output.
function flush() {
    if (command != "") {
        printf "echo %s\n{ %s\n}\n", quote("$ " command), command >script
        printf "status=$?; ((status == 0)) || { echo \"README line %d failed: exit $status\"; exit 1; }\n", start >script
    }
    command = ""
}
function wanted(of) { return of == kind || (kind == "sh" && of == "any-linux") }
function quote(text) { gsub(/\x27/, "\x27\\\x27\x27", text); return "\x27" text "\x27" }
BEGIN { inside = 0; command = ""; bad = 0; count = 0 }
/^```/ {
    if (!inside) {
        info = substr($0, 4)
        inside = 1
        if (info == "sh") { block = "sh" }
        else if (info == "sh systemd") { block = "systemd" }
        else if (info == "sh any-linux") { block = "any-linux" }
        else if (info ~ /^sh skip-ci: ./) { block = "skip"; printf "line %d, not run in CI: %s\n", NR, substr(info, 13) }
        else if (info ~ /^sh/ || info == "" || info == "bash" || info == "shell" || info == "console") {
            printf "README line %d: shell block marked \"%s\": use sh, sh systemd, or sh skip-ci: REASON\n", NR, info
            bad = 1; block = "other"
        } else { block = "other" }
        if (wanted(block)) {
            ++count
            script = sprintf("%s/%02d.sh", folder, count)
            print "set -o pipefail" >script
            printf "%02d %d %s\n", count, NR, block >(folder "/blocks.txt")
        } else if (block == "sh" || block == "systemd" || block == "any-linux") {
            printf "line %d, run by the %s check\n", NR, block == "systemd" ? "systemd" : "README"
        }
        next
    }
    if (wanted(block)) { flush(); close(script) }
    inside = 0; next
}
inside && wanted(block) {
    line = $0
    if (command == "" && (line ~ /^[ \t]*(#|$)/)) next
    if (command == "") start = NR
    command = command (command == "" ? "" : "\n") line
    if (line !~ /\\$/) flush()
}
END {
    if (inside) { print "README: a code block is not closed"; bad = 1 }
    if (!count) { printf "the README has no %s block\n", kind; bad = 1 }
    exit bad
}
