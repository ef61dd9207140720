#!/usr/bin/env bash
# Installs the Debian packages that building and testing tamberlock need.
# Idempotent: does nothing when everything is present. Runs as root, or
# through sudo when that is available.
#   bash scripts/setup.sh             the Linux build and its tests
#   bash scripts/setup.sh --windows   also the Windows cross build (MinGW-w64),
#                                     what building its libraries from Debian's
#                                     sources needs, and Wine to test it
# Further arguments are more package names.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  libre2-dev nlohmann-json3-dev libxxhash-dev zlib1g-dev libcurl4-openssl-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  python3 zip unzip clang-format
)
if [ "${1:-}" = "--windows" ]; then
  shift
  packages+=(
    g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
    libz-mingw-w64-dev
    dpkg-dev perl unicode-data python3-six
    wine wine64
  )
fi
packages+=("$@")

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

as_root=()
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null; then as_root=(sudo); else
    echo "setup: these packages are missing and installing them needs root: ${missing[*]}" >&2
    exit 1
  fi
fi
echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -qq
"${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
