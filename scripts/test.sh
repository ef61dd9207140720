#!/usr/bin/env bash
# Builds tamberlock and runs every test: unit and black-box tests under the
# address and undefined-behaviour sanitizers, then the same suite against
# the release build, then the Windows build (cross-compiled with MinGW-w64)
# under Wine: its unit tests as a .exe and the whole black-box suite against
# tamberlock.exe.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)

bash scripts/setup.sh --windows
jobs=$(nproc 2>/dev/null || echo 2)
[ "$jobs" -gt 2 ] && jobs=2

for preset in asan release; do
  echo "== $preset: build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  echo "== $preset: test"
  ctest --preset "$preset" -j "$jobs"
done

echo "== windows: libraries"
bash scripts/build-mingw-deps.sh
echo "== windows: build"
cmake --preset windows >/dev/null
cmake --build --preset windows -j "$jobs"
echo "== windows: test under Wine"
# One wineserver for the whole run, in the build folder's own prefix, with a
# HOME of its own: nothing of the user's is touched.
export WINEPREFIX="$repo/build/windows/wineprefix" WINEDEBUG=-all
export WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree=;mshtml="
wine_home="$repo/build/windows/wine-home"
mkdir -p "$wine_home" "$WINEPREFIX"
# A server left from an earlier run of this prefix (or one still lingering)
# would refuse the persistent one.
HOME="$wine_home" wineserver -k 2>/dev/null || true
HOME="$wine_home" wineserver -w 2>/dev/null || true
if ! HOME="$wine_home" wineserver -p; then
  echo "test: cannot start a wineserver for $WINEPREFIX" >&2
  exit 1
fi
trap 'HOME="$wine_home" wineserver -k 2>/dev/null || true' EXIT
HOME="$wine_home" bash scripts/wine-prefix.sh
# The first program of a session starts Wine's services, which inherit its
# standard streams and outlive it: start them here, on /dev/null, so that no
# test's output pipe stays open behind them.
HOME="$wine_home" wine cmd.exe /c exit </dev/null >/dev/null 2>&1 || true
ctest --preset windows -j "$jobs"
