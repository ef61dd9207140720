#!/usr/bin/env bash
# Builds tamberlock and runs every test: unit and black-box tests under the
# address and undefined-behaviour sanitizers, then the same suite against
# the release build.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
jobs=$(nproc 2>/dev/null || echo 2)

for preset in asan release; do
  echo "== $preset: build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  echo "== $preset: test"
  ctest --preset "$preset" -j "$jobs"
done
