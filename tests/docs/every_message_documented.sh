#!/usr/bin/env bash
# Every failure text the tool can print is in the manual page's
# DIAGNOSTICS. A message is built from fixed pieces and what the run fills
# in (the system's reason, a file's name); each fixed piece must be there.
# The pieces are the string literals among the arguments of failed(),
# failed_unchanged(), new_file_failed() and sorted_but() in src/*.cpp, and
# every string literal
# of src/messages.cpp, which holds the failures' words. Adjacent
# literals make one piece; separators at a piece's ends do not count.
# Usage: every_message_documented.sh SOURCE_DIR
set -euo pipefail
root=${1:?usage: every_message_documented.sh SOURCE_DIR}
command -v groff >/dev/null || { echo "SKIP: groff is not installed"; exit 77; }

pieces=$(perl -e '
    use strict;
    use warnings;
    my $calls = qr/\b(?:failed|failed_unchanged|new_file_failed|sorted_but)\s*/;
    my $string = qr/"(?:[^"\\\n]|\\.)*"/;
    my $status = 0;
    for my $file (@ARGV) {
        open(my $in, "<", $file) or die "$file: $!\n";
        my $text = do { local $/; <$in> };
        # Comments go; string and character literals stay as they are.
        $text =~ s{($string)|(\x27(?:[^\x27\\\n]|\\.)*\x27)|//[^\n]*|/\*.*?\*/}{$1 // $2 // " "}gse;
        # Preprocessor lines go too: an included file name is no message.
        $text =~ s{^[ \t]*#[^\n]*}{}gm;
        my @places;
        if ($file =~ m{(^|/)messages\.cpp$}) {
            @places = ($text);
        } else {
            push @places, $1 while $text =~ /$calls(\((?:[^()"\x27]++|$string|\x27(?:[^\x27\\]|\\.)*\x27|(?1))*\))/g;
        }
        my $found = 0;
        for my $place (@places) {
            while ($place =~ /((?:$string\s*)+)/g) {
                my $run = $1;
                my $piece = join "", $run =~ /"((?:[^"\\]|\\.)*)"/g;
                $piece =~ s/\\(.)/$1/g;
                $piece =~ s/^[\s;:,()]+|[\s;:,()]+$//g;
                next if $piece eq "";
                print "$piece\n";
                ++$found;
            }
        }
        # A file that reports failures yields pieces, unless this reading
        # of the sources no longer fits how they are written.
        if (!$found && $text =~ /$calls\(/) {
            print STDERR "no message text found in $file, which reports failures\n";
            $status = 1;
        }
    }
    exit $status;
' "$root"/src/*.cpp | awk '!seen[$0]++')
[[ -n $pieces ]] || { echo "no message text found in $root/src"; exit 1; }

# The section as a reader sees it, on one line, spaces collapsed: lines are
# long enough that nothing is hyphenated.
diagnostics=$(groff -man -Tascii -P-c -P-b -P-u -P-o -rLL=5000n "$root/doc/mapsort.1.in" |
    sed -n '/^DIAGNOSTICS$/,/^[A-Z][A-Z ]*$/{/^[A-Z][A-Z ]*$/!p}' | tr -s ' \n\t' '   ')
[[ -n $diagnostics ]] || { echo "the manual page has no DIAGNOSTICS section"; exit 1; }

missing=0
while IFS= read -r piece; do
    if [[ $diagnostics == *"$piece"* ]]; then
        echo "documented: $piece"
    else
        echo "NOT DOCUMENTED: $piece"
        missing=1
    fi
done <<<"$pieces"
((missing == 0)) || { echo "the manual page's DIAGNOSTICS lacks the texts above"; exit 1; }
echo "every message text is in the manual page"
