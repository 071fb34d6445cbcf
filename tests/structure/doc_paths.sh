#!/usr/bin/env bash
# Checks that every file or folder of the repository a document names
# exists, so that the docs cannot go on naming what was renamed or removed.
# The documents: every *.md file and the manual page. What counts as a
# path:
# - a word that starts with a top-level folder of the source and a slash
#   (src/..., tests/e2e/, .ci/run, bench/README.md), not inside a longer
#   path or a URL (/usr/share/doc/..., https://...);
# - the target of a Markdown link that is not a URL or an anchor, taken
#   from the document's own folder (../README.md).
# A placeholder or a wildcard (<target>, *, {a,b}, $VAR) ends what is
# checked at the folder before it. Build folders (build*, which git
# ignores) are made by builds, so paths in them are not checked.
# Usage: doc_paths.sh SOURCE_FOLDER
set -uo pipefail
root=${1:?usage: doc_paths.sh SOURCE_FOLDER}

folders=()
for folder in "$root"/*/ "$root"/.*/; do
    name=$(basename "$folder")
    [[ $name == . || $name == .. || $name == .git || $name == build* ]] || folders+=("$name")
done
top=$(printf '%s|' "${folders[@]}")
top=${top%|}
top=${top//./\\.}
path_chars='A-Za-z0-9._/@+<>*{}$-'

# The named part of a path: up to the folder before any placeholder, and
# without the sentence's full stop or comma after it.
named_part() {
    local path=$1
    if [[ $path =~ ^([^\<\*\{\$]*)[\<\*\{\$] ]]; then
        path=${BASH_REMATCH[1]}
        path=${path%"${path##*/}"}
    fi
    while [[ $path == *[.,] ]]; do
        path=${path%?}
    done
    printf '%s' "$path"
}

problems=()
while IFS= read -r doc; do
    relative=${doc#"$root"/}
    folder=$(dirname "$relative")
    # The manual page's font changes and escaped hyphens are not part of a
    # path.
    text=$(sed -e 's/\\f[BIRP]//g' -e 's/\\-/-/g' "$doc")
    while IFS=: read -r line path; do
        path=$(named_part "$path")
        [[ -z $path || -e $root/$path ]] || problems+=("$relative:$line: $path")
    done < <(grep -onP "(?<![${path_chars}:\\\\])(?:$top)/[${path_chars}]*" <<<"$text")
    while IFS=: read -r line target; do
        target=${target#](}
        target=${target%)}
        target=$(named_part "${target%%#*}")
        [[ -z $target || $target =~ ^[a-z]+: || -e $root/$folder/$target ]] ||
            problems+=("$relative:$line: $target (a link)")
    done < <(grep -onP '\]\([^)\s]+\)' <<<"$text")
done < <(find "$root" \( -path "$root/build*" -o -path "$root/.git" \) -prune -o \
    \( -name '*.md' -o -path "$root/doc/mapsort.1.in" \) -type f -print | sort)

if ((${#problems[@]})); then
    printf 'FAIL: a document names a path that does not exist: %s\n' "${problems[@]}"
    exit 1
fi
echo "every path the documents name exists"
