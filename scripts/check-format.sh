#!/usr/bin/env bash
# Checks that C++ sources are formatted as the repository's .clang-format says, with Debian's
# clang-format 14 (other versions format some constructs differently). Prints each difference
# and fails when there is one.
#   scripts/check-format.sh            every tracked .h and .cpp
#   scripts/check-format.sh FILE...    only these, e.g. a change's files:
#                                      scripts/check-format.sh $(git diff --name-only main)
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

format="${CLANG_FORMAT:-clang-format-14}"
command -v "$format" >/dev/null || format=clang-format
if ! "$format" --version | grep -q 'version 14\.'; then
  echo "check-format: needs clang-format 14, found: $("$format" --version)" >&2
  exit 2
fi

files=()
if [ $# -gt 0 ]; then
  # Only C++ sources that still exist: a change's list may name deleted or other files.
  for f in "$@"; do
    case "$f" in *.h | *.cpp) [ -f "$f" ] && files+=("$f") ;; esac
  done
else
  mapfile -t files < <(git ls-files '*.h' '*.cpp')
fi
[ ${#files[@]} -gt 0 ] || exit 0

if printf '%s\0' "${files[@]}" |
  xargs -0 -n 16 -P "$(nproc)" "$format" --style=file --dry-run -Werror; then
  echo "check-format: ${#files[@]} files formatted"
else
  echo "check-format: run clang-format -i on the files above (clang-format 14)" >&2
  exit 1
fi
