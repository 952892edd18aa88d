#!/usr/bin/env bash
# Checks every C and C++ file that git lists against the tree's .clang-format
# (Debian 12's clang-format 14): shows the first difference in each file that
# differs and fails if any does. `clang-format -i FILE` formats a file.
set -euo pipefail
cd "$(dirname "$0")/.."

mapfile -t files < <(git ls-files -- '*.c' '*.cc' '*.cpp' '*.cxx' '*.h' '*.hh' '*.hpp' '*.hxx' '*.ipp')
clang_format=$(command -v clang-format-14 || command -v clang-format)
differ=()
for file in "${files[@]}"; do
  "$clang_format" --style=file --dry-run -Werror --ferror-limit=1 "$file" || differ+=("$file")
done
if ((${#differ[@]})); then
  echo "${#differ[@]} of ${#files[@]} C/C++ files differ from .clang-format:" >&2
  printf '  %s\n' "${differ[@]}" >&2
  exit 1
fi
echo "${#files[@]} C/C++ files follow .clang-format"
