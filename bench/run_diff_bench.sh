#!/usr/bin/env bash
# Whole-process comparison of the line difference with `git diff --no-index`
# on the same file pairs: time (hyperfine) and peak memory (GNU time).
#
#   bash bench/run_diff_bench.sh            (builds the release preset first)
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --preset release >/dev/null
cmake --build --preset release -j2 --target tamberlock_diff_files tamberlock_bench_line_diff >/dev/null
tool="$PWD/build/release/bench/tamberlock_diff_files"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 bench/make_diff_inputs.py "$work"
# Two empty files: the cost of starting the process alone.
mkdir -p "$work/start-up/old" "$work/start-up/new"
: >"$work/start-up/old/file.txt"
: >"$work/start-up/new/file.txt"

for pair in start-up small-change unrelated many-changes; do
  dir="$work/$pair"
  echo "== $pair: $(wc -l <"$dir/old/file.txt") vs $(wc -l <"$dir/new/file.txt") lines"
  "$tool" "$dir/old" "$dir/new" file.txt >"$work/ours.txt"
  git diff --no-index "$dir/old/file.txt" "$dir/new/file.txt" >"$work/git.txt" || true
  # removed plus added lines: every line that starts with - or +, less the two labels
  edits() { local n; n=$(grep -c '^[-+]' "$1" || true); echo $(( n > 2 ? n - 2 : 0 )); }
  echo "edits: ours $(edits "$work/ours.txt"), git $(edits "$work/git.txt")"
  hyperfine --warmup 3 --runs 20 -N -i \
    "$tool $dir/old $dir/new file.txt" \
    "git diff --no-index --no-color $dir/old/file.txt $dir/new/file.txt"
  for cmd in "$tool $dir/old $dir/new file.txt" \
             "git diff --no-index --no-color $dir/old/file.txt $dir/new/file.txt"; do
    rss=$( { /usr/bin/time -v $cmd >/dev/null || true; } 2>&1 | awk -F': ' '/Maximum resident/ {print $2}')
    echo "max RSS ${rss} kB: ${cmd%% *}"
  done
done

echo "== in-process (Google Benchmark)"
build/release/bench/tamberlock_bench_line_diff --benchmark_repetitions=3 \
  --benchmark_report_aggregates_only=true
