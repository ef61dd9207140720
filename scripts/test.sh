#!/usr/bin/env bash
# Builds tamberlock and runs every test:
#   format   the C++ sources against .clang-format (scripts/format.sh)
#   asan     unit and black-box tests under the address and
#            undefined-behaviour sanitizers
#   windows  the Windows build (cross-compiled with MinGW-w64) under Wine: its
#            unit tests as a .exe and the whole black-box suite against
#            tamberlock.exe
#   release  unit and black-box tests against the release build
#   tsan     the unit tests under the thread sanitizer: the comparison and the
#            save on two threads, the parallel Deflate of the zip writer
# The builds run one after another in the background, each into its own log
# (build/test-logs/); the tests of a preset run as soon as its build is done,
# beside the next build; the release tests, which mostly wait, run as soon
# as they are built.
# Every step's time is printed, and the list of times comes at the end. A
# format drift does not stop the other steps; the command fails at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)

bash scripts/setup.sh --windows
jobs=$(nproc 2>/dev/null || echo 2)
[ "$jobs" -gt 2 ] && jobs=2
presets=(asan windows release tsan)
logs="$repo/build/test-logs"
rm -rf "$logs"
mkdir -p "$logs"

step_times=()
note_time() {  # note_time NAME SECONDS
  step_times+=("$(printf '%-18s %5d s' "$1" "$2")")
}
step() {  # step NAME COMMAND...: runs the command, notes its time, returns its status
  local name=$1 start=$SECONDS status
  shift
  echo "== $name"
  # In a subshell of its own, so that its first failing command ends it.
  set +e
  (
    set -e
    "$@"
  )
  status=$?
  set -e
  note_time "$name" $((SECONDS - start))
  return "$status"
}

# The builds, in the order their tests run. Each one leaves its status and
# time in PRESET.status once its log is complete.
build_all() {
  local preset start status
  for preset in "${presets[@]}"; do
    start=$SECONDS
    set +e
    (
      set -e
      if [ "$preset" = windows ]; then bash scripts/build-mingw-deps.sh; fi
      cmake --preset "$preset" >/dev/null
      cmake --build --preset "$preset" -j "$jobs"
    ) >"$logs/$preset.log" 2>&1
    status=$?
    set -e
    echo "$status $((SECONDS - start))" >"$logs/$preset.status.new"
    mv "$logs/$preset.status.new" "$logs/$preset.status"
    [ "$status" -eq 0 ] || return "$status"
  done
}
# Waits until a preset's build has ended, then prints its status and time;
# prints nothing when the builds stopped before it.
await_build() {
  local preset=$1
  while [ ! -f "$logs/$preset.status" ]; do
    kill -0 "$builder" 2>/dev/null || [ -f "$logs/$preset.status" ] || return 0
    sleep 1
  done
  cat "$logs/$preset.status"
}
# Waits for a preset's build, then shows its log; fails when the build did.
wait_build() {
  local preset=$1 status seconds
  if ! read -r status seconds < <(await_build "$preset"); then
    echo "test: the builds stopped before $preset" >&2
    return 1
  fi
  echo "== $preset: build"
  cat "$logs/$preset.log"
  note_time "$preset: build" "$seconds"
  return "$status"
}

wine_home="$repo/build/windows/wine-home"
kill_tree() {
  local child
  for child in $(ps -o pid= --ppid "$1" 2>/dev/null); do kill_tree "$child"; done
  kill "$1" 2>/dev/null || true
}
on_exit() {
  local status=$?
  [ -n "${builder:-}" ] && kill_tree "$builder"
  [ -n "${release_tests:-}" ] && kill_tree "$release_tests"
  if [ -d "$wine_home" ]; then
    HOME="$wine_home" WINEPREFIX="$repo/build/windows/wineprefix" wineserver -k 2>/dev/null || true
  fi
  echo "== times (each build but the first runs beside the tests of the preset before)"
  printf '  %s\n' "${step_times[@]}"
  printf '  %-18s %5d s\n' total "$SECONDS"
  exit "$status"
}
trap on_exit EXIT

build_all &
builder=$!

format_status=0
step "format" bash scripts/format.sh || format_status=$?

windows_tests() {
  # One wineserver for the whole run, in the build folder's own prefix, with
  # a HOME of its own: nothing of the user's is touched.
  export WINEPREFIX="$repo/build/windows/wineprefix" WINEDEBUG=-all
  export WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree=;mshtml="
  mkdir -p "$wine_home" "$WINEPREFIX"
  # A server left from an earlier run of this prefix (or one still lingering)
  # would refuse the persistent one.
  HOME="$wine_home" wineserver -k 2>/dev/null || true
  HOME="$wine_home" wineserver -w 2>/dev/null || true
  if ! HOME="$wine_home" wineserver -p; then
    echo "test: cannot start a wineserver for $WINEPREFIX" >&2
    exit 1
  fi
  HOME="$wine_home" bash scripts/wine-prefix.sh
  # The first program of a session starts Wine's services, which inherit its
  # standard streams and outlive it: start them here, on /dev/null, so that
  # no test's output pipe stays open behind them.
  HOME="$wine_home" wine cmd.exe /c exit </dev/null >/dev/null 2>&1 || true
  ctest --preset windows -j "$jobs"
}

wait_build asan
step "asan: test" ctest --preset asan -j "$jobs"
# The release tests spend much of their time waiting (on a server that never
# answers, on another run's lock): they start as soon as their build is done,
# beside the Windows tests, their output kept until the end. A failed build
# is reported by wait_build below.
(
  read -r built _ < <(await_build release) || exit 0
  [ "$built" -eq 0 ] || exit 0
  start=$SECONDS
  set +e
  ctest --preset release -j "$jobs" >"$logs/release-test.log" 2>&1
  status=$?
  echo "$status $((SECONDS - start))" >"$logs/release-test.status"
) &
release_tests=$!
wait_build windows
step "windows: test" windows_tests
wait_build release
tsan_status=0
wait_build tsan && step "tsan: test" ctest --preset tsan -j "$jobs" || tsan_status=$?
wait "$release_tests"
release_tests=
wait "$builder"
builder=
if [ ! -f "$logs/release-test.status" ]; then
  echo "test: the release tests did not run" >&2
  exit 1
fi
read -r release_status release_seconds <"$logs/release-test.status"
echo "== release: test (beside the Windows tests)"
cat "$logs/release-test.log"
note_time "release: test" "$release_seconds"
[ "$release_status" -eq 0 ] || exit "$release_status"
[ "$tsan_status" -eq 0 ] || exit "$tsan_status"

if [ "$format_status" -ne 0 ]; then
  echo "test: the format check failed (see its step above)" >&2
  exit 1
fi
