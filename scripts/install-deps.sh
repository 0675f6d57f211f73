#!/usr/bin/env bash
# Installs the Debian packages the project needs, as listed in scripts/packages/*.txt
# (one package per line, '#' starts a comment). Packages already present are skipped,
# so a second run costs only the dpkg query. The codec libraries listed in
# scripts/packages/upgrade.list are also brought to the newest version the package
# lists know, since they decode files from anywhere and get security updates.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

read_list() {
    local line
    while read -r line; do
        line=${line%%#*}
        for pkg in $line; do echo "$pkg"; done
    done < "$1"
}

wanted=()
for list in "$here"/packages/*.txt; do
    while read -r line; do
        line=${line%%#*}
        for pkg in $line; do wanted+=("$pkg"); done
    done < "$list"
done

missing=()
for pkg in "${wanted[@]}"; do
    status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
    [[ "$status" == "install ok installed" ]] || missing+=("$pkg")
done

# Codec libraries whose installed version is older than the known candidate.
if [[ -f "$here/packages/upgrade.list" ]]; then
    while read -r pkg; do
        policy=$(apt-cache policy "$pkg" 2>/dev/null)
        installed=$(awk '/Installed:/ {print $2}' <<<"$policy")
        candidate=$(awk '/Candidate:/ {print $2}' <<<"$policy")
        if [[ -n "$installed" && "$installed" != "(none)" && -n "$candidate" && "$candidate" != "(none)" &&
              "$installed" != "$candidate" ]]; then
            missing+=("$pkg")
        fi
    done < <(read_list "$here/packages/upgrade.list")
fi

if [[ ${#missing[@]} -eq 0 ]]; then
    echo "install-deps: all ${#wanted[@]} packages present"
    exit 0
fi

if [[ $(id -u) -eq 0 ]]; then
    sudo=()
elif command -v sudo >/dev/null 2>&1; then
    sudo=(sudo)
else
    echo "install-deps: missing packages and no sudo: ${missing[*]}" >&2
    exit 1
fi

echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -q
"${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
