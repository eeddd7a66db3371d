#!/usr/bin/env bash
# Checks that the C++ sources are as clang-format writes them (the .clang-format files of the
# tree: the dump tool's style at the top, the front end's in frontend/, platform/win/ and
# their tests). With a git base (BASE, or the first argument) only the files changed since
# it are checked; without one, every tracked file. Prints each file that differs and fails.
set -euo pipefail
cd "$(dirname "$0")/.."
base=${1:-${BASE:-}}
if [ -n "$base" ]; then
  mapfile -t files < <(git diff --name-only --diff-filter=ACMR "$base" -- '*.cpp' '*.h')
else
  mapfile -t files < <(git ls-files '*.cpp' '*.h')
fi
[ ${#files[@]} -gt 0 ] || { echo "format: no C++ file to check"; exit 0; }
bad=$(clang-format --dry-run "${files[@]}" 2>&1 | sed -n 's/^\([^:]*\):[0-9]*:[0-9]*: warning:.*/\1/p' | sort -u)
if [ -n "$bad" ]; then
  echo "format: these files are not as clang-format writes them (run clang-format -i on them):"
  printf '  %s\n' $bad
  exit 1
fi
echo "format: ${#files[@]} files as clang-format writes them"
