#!/usr/bin/env bash
# Checks that each module of src/ includes only modules of its own layer or
# below, and that the core includes no system header: the order that
# doc/DEVELOPING.md describes under "Layout".
# Usage: include_layers.sh SRC_FOLDER
set -uo pipefail
src=${1:?usage: include_layers.sh SRC_FOLDER}

declare -A layer=(
    [status]=1 [run_limits]=1 [map_list]=1 [list_text]=1 [map_order]=1 [rewrite_journal]=1
    [platform_files]=2 [platform_files_posix]=2 [platform_files_windows]=2 [platform_memory]=2
    [file_contents]=3 [own_file_names]=3 [messages]=3 [sorted_form]=3 [trust_policy]=3
    [held_list]=4
    [in_place_rewrite]=5 [recovery]=5
    [list_replacement]=6
    [sort_run]=7 [main]=7
)
# Headers of the system that only the platform layer may include.
system_headers='^(unistd|fcntl|windows|winioctl|aclapi|sddl|io|dirent)\.h$|^sys/|^linux/'

problems=()
for file in "$src"/*.h "$src"/*.cpp; do
    module=$(basename "$file")
    module=${module%.*}
    own=${layer[$module]:-}
    if [[ -z $own ]]; then
        problems+=("$module: not in any layer; add it here and to doc/DEVELOPING.md")
        continue
    fi
    while read -r included; do
        name=${included%.h}
        below=${layer[$name]:-}
        if [[ -z $below ]]; then
            problems+=("$module includes \"$included\", which is in no layer")
        elif ((below > own)); then
            problems+=("$module (layer $own) includes $included (layer $below)")
        fi
    done < <(sed -n 's/^#include "\([^"]*\)".*/\1/p' "$file")
    if ((own != 2)); then
        while read -r header; do
            [[ $header =~ $system_headers ]] && problems+=("$module (layer $own) includes the system's <$header>")
        done < <(sed -n 's/^#include <\([^>]*\)>.*/\1/p' "$file")
    fi
done

if ((${#problems[@]})); then
    printf 'FAIL: %s\n' "${problems[@]}"
    exit 1
fi
echo "every include follows the layers"
