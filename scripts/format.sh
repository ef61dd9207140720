#!/usr/bin/env bash
# The C++ sources of src/, tests/ and bench/ against .clang-format.
#   bash scripts/format.sh           check: lists every file that is not
#                                    formatted (and the first lines that
#                                    differ), exits 1 when there is one
#   bash scripts/format.sh --fix     formats them in place
#   bash scripts/format.sh [--fix] FILE...   only these files
# Versions of clang-format format differently: this is clang-format 14, the
# one Debian 12 ships (scripts/setup.sh installs it).
set -euo pipefail
cd "$(dirname "$0")/.."

fix=0
if [ "${1:-}" = "--fix" ]; then
  fix=1
  shift
fi

tool=$(command -v clang-format-14 || command -v clang-format || true)
if [ -z "$tool" ]; then
  echo "format: clang-format is not installed (bash scripts/setup.sh installs it)" >&2
  exit 2
fi
if ! "$tool" --version | grep -q 'version 14\.'; then
  echo "format: $tool is not clang-format 14: $("$tool" --version)" >&2
  exit 2
fi

if [ $# -gt 0 ]; then
  files=("$@")
else
  mapfile -t files < <(find src tests bench -type f \( -name '*.cpp' -o -name '*.h' \) | sort)
fi

if [ "$fix" = 1 ]; then
  "$tool" -i --style=file "${files[@]}"
  exit 0
fi

# One run over every file: a start of clang-format costs more than a file.
if ! report=$("$tool" --style=file --dry-run "${files[@]}" 2>&1); then
  echo "$report" >&2
  echo "format: $tool failed" >&2
  exit 2
fi
mapfile -t drift < <(printf '%s\n' "$report" |
  sed -n 's/^\(.*\):[0-9]*:[0-9]*: warning: code should be clang-formatted.*/\1/p' | uniq)
if [ ${#drift[@]} -gt 0 ]; then
  for f in "${drift[@]}"; do
    # The first differences, so that the log shows what is meant.
    echo "format: $f differs:"
    "$tool" --style=file "$f" | diff -u "$f" - | sed -n '3,12p' | sed 's/^/    /' || true
  done
  echo "format: ${#drift[@]} of ${#files[@]} files are not formatted" \
    "('bash scripts/format.sh --fix' formats them):" >&2
  printf '  %s\n' "${drift[@]}" >&2
  exit 1
fi
echo "format: all ${#files[@]} files as .clang-format says"
