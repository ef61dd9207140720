#!/usr/bin/env bash
# Whole-process measures of the line difference against `git diff --no-index`
# on the same file pairs (bench/make_diff_inputs.py): time and peak memory.
#
#   bash bench/run_diff_bench.sh        (builds the release preset first)
#
# DIFF_TOOL and TAMBERLOCK_BIN name other builds of tamberlock_diff_files and
# tamberlock to measure instead (an older commit's, for figures before a
# change); RUNS (default 3) is the number of alternating runs past the step
# bound; LIMIT (default 600) the seconds after which a run is stopped. The
# last part runs volc and vclc themselves in a throwaway HOME, through a pager
# that reads everything.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --preset release >/dev/null
cmake --build --preset release -j2 --target tamberlock tamberlock_diff_files \
  tamberlock_bench_line_diff >/dev/null
tool="${DIFF_TOOL:-$PWD/build/release/bench/tamberlock_diff_files}"
tmbr="${TAMBERLOCK_BIN:-$PWD/build/release/tamberlock}"
runs="${RUNS:-3}"
limit="${LIMIT:-600}"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 bench/make_diff_inputs.py "$work"
# Two empty files: the cost of starting the process alone.
mkdir -p "$work/start-up/old" "$work/start-up/new"
: >"$work/start-up/old/file.txt"
: >"$work/start-up/new/file.txt"

# Removed plus added lines: every line that starts with - or +, less the two labels.
edits() { local n; n=$(grep -c '^[-+]' "$1" || true); echo $(( n > 2 ? n - 2 : 0 )); }
ours() { echo "$tool $work/$1/old $work/$1/new file.txt"; }
theirs() {
  local old="$work/$1/old/file.txt"
  [ -e "$old" ] || old=/dev/null
  echo "git diff --no-index --no-color $old $work/$1/new/file.txt"
}
lines() { local f="$work/$1/$2/file.txt"; [ -e "$f" ] && wc -l <"$f" || echo 0; }
# One run under GNU time: wall, user and system seconds, peak memory.
measure() {
  { /usr/bin/time -f "%e s wall, %U s user, %S s sys, %M KB max RSS" \
      timeout "$limit" "$@" >/dev/null || true; } 2>&1 | tail -1
}

echo "== Within the step bound: hyperfine, then peak memory"
for pair in start-up small-change unrelated many-changes ab-25k; do
  echo "-- $pair: $(lines "$pair" old) vs $(lines "$pair" new) lines"
  $(ours "$pair") >"$work/ours.txt"
  $(theirs "$pair") >"$work/git.txt" || true
  echo "edits: ours $(edits "$work/ours.txt"), git $(edits "$work/git.txt")"
  hyperfine --warmup 3 --runs 10 -N -i "$(ours "$pair")" "$(theirs "$pair")"
  echo "ours: $(measure $(ours "$pair"))"
  echo "git:  $(measure $(theirs "$pair"))"
done

echo "== Past the step bound: $runs runs each, alternating"
for pair in ab-200k ab-350k big-vs-missing big-ab; do
  echo "-- $pair: $(lines "$pair" old) vs $(lines "$pair" new) lines"
  timeout "$limit" $(ours "$pair") >"$work/ours.txt" || true
  $(theirs "$pair") >"$work/git.txt" || true
  echo "edits: ours $(edits "$work/ours.txt"), git $(edits "$work/git.txt")"
  for run in $(seq "$runs"); do
    echo "ours: $(measure $(ours "$pair"))"
    echo "git:  $(measure $(theirs "$pair"))"
  done
done

echo "== Two 25 MB files of a/b lines (ours only: git takes minutes and gigabytes): $runs runs"
for run in $(seq "$runs"); do
  echo "ours: $(measure $(ours two-ab))"
done

echo "== The commands: volc of two saves of ab-350k, vclc of the 50 MB files against the last"
home="$work/home"
project="$home/tamberlock/p"
mkdir -p "$project"
printf '1.24\n%s' "$(date +%Y%m%d)" >"$home/tamberlock/update.txt"  # no update fetch
printf '#!/bin/sh\necho "bench save" > "$1"\n' >"$work/editor.sh"
chmod +x "$work/editor.sh"
: >"$project/ignore.txt"
tool_env=(env HOME="$home" VISUAL="$work/editor.sh" PAGER="cat >/dev/null"
          TAMBERLOCK_UPDATE_URL=http://127.0.0.1:9)
for side in old new; do
  cp "$work/ab-350k/$side/file.txt" "$project/file.txt"
  (cd "$project" && "${tool_env[@]}" "$tmbr" sw >/dev/null)
done
for run in $(seq "$runs"); do
  echo "volc SAVE_1 SAVE_2: $(cd "$project" && measure "${tool_env[@]}" "$tmbr" volc SAVE_1 SAVE_2 file.txt)"
done
for big in big-ab big-vs-missing; do
  cp "$work/$big/new/file.txt" "$project/file.txt"
  for run in $(seq "$runs"); do
    echo "vclc ($big, 50 MB): $(cd "$project" && measure "${tool_env[@]}" "$tmbr" vclc file.txt)"
  done
done

echo "== In-process (Google Benchmark)"
build/release/bench/tamberlock_bench_line_diff --benchmark_repetitions=3 \
  --benchmark_report_aggregates_only=true
