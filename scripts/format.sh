#!/usr/bin/env bash
# Formats the C++ sources with clang-format 14 and the repository's .clang-format.
# Usage: scripts/format.sh                   format every source file in place
#        scripts/format.sh FILE...           format these files in place
#        scripts/format.sh --check [FILE...] list the files whose layout differs; exit 1 when any does
# CLANG_FORMAT names the program to use (default: clang-format-14, else clang-format).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
folders=(core render media app export host mcp project timeline ui viewport tests bench fuzz)

check=false
if [ "${1:-}" = "--check" ]; then
  check=true
  shift
fi

program=${CLANG_FORMAT:-}
if [ -z "$program" ]; then
  if command -v clang-format-14 >/dev/null; then program=clang-format-14; else program=clang-format; fi
fi
if ! version=$("$program" --version 2>/dev/null); then
  echo "format.sh: $program not found (Debian: apt-get install clang-format-14)" >&2
  exit 2
fi
# Another version lays out some constructs differently, so --check would list files nobody changed.
case "$version" in
  *"version 14."*) ;;
  *) echo "format.sh: the layout is defined for clang-format 14; $program is: $version" >&2 ;;
esac

files=()
if [ $# -gt 0 ]; then
  files=("$@")
else
  cd "$root"
  while IFS= read -r -d '' f; do files+=("$f"); done < <(
    find "${folders[@]}" \( -name build -o -name 'build-*' -o -name node_modules \) -prune -o \
      -type f \( -name '*.cpp' -o -name '*.h' \) -print0 | sort -z)
fi

if ! $check; then
  printf '%s\0' "${files[@]}" | xargs -0 -n 20 -P 3 "$program" --style=file -i
  exit 0
fi

# Each file that differs is printed once; the exit status says whether any did.
export program
# shellcheck disable=SC2016  # the inner shell expands $program and $1
differing=$(printf '%s\0' "${files[@]}" | xargs -0 -n 1 -P 3 sh -c \
  '"$program" --style=file "$1" | cmp -s - "$1" || printf "%s\n" "$1"' sh | sort)
if [ -n "$differing" ]; then
  printf '%s\n' "$differing"
  exit 1
fi
