#!/usr/bin/env bash
# Fails when a C++ source is not laid out as the repository's .clang-format
# says (clang-format 14). Fix with: clang-format-14 -i FILE
set -euo pipefail
cd "$(dirname "$0")/.."

mapfile -t files < <(
  { find src tests bench fuzz -type f \( -name '*.cpp' -o -name '*.h' \) 2>/dev/null
    find . -maxdepth 1 -type f \( -name '*.cpp' -o -name '*.h' \); } | sort)
[ ${#files[@]} -gt 0 ] || { echo "no sources found" >&2; exit 1; }
clang-format-14 --dry-run --Werror "${files[@]}"
echo "${#files[@]} files formatted as .clang-format says"
