#!/usr/bin/env bash
# Builds the libraries that Debian does not ship for MinGW-w64 from Debian's
# own source packages, with the project's MinGW toolchain, and installs them
# into a cache under build/ (reused when present):
#   RE2          apt-get source re2 (deb-src entries for the same archive are
#                added when missing)
#   GoogleTest   the sources that libgtest-dev ships in /usr/src/googletest
#   nlohmann/json and xxHash headers, copied from their -dev packages
# zlib comes from libz-mingw-w64-dev; nlohmann/json and xxHash are headers.
# Prints nothing but progress; exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)

prefix="$repo/build/mingw-deps"
work="$repo/build/mingw-deps-src"
toolchain="$repo/cmake/mingw-w64.cmake"
stamp="$prefix/.complete"
# The stamp names what was built; a change of versions rebuilds.
want="re2=$(dpkg-query -W -f='${Version}' libre2-dev 2>/dev/null || echo none)"
want+=" gtest=$(dpkg-query -W -f='${Version}' googletest 2>/dev/null || echo none)"
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$want" ]; then
  exit 0
fi

as_root=()
[ "$(id -u)" -ne 0 ] && as_root=(sudo)

# deb-src entries mirroring the deb entries of this machine's archive.
ensure_deb_src() {
  if apt-get source --print-uris re2 >/dev/null 2>&1; then return; fi
  local list=/etc/apt/sources.list.d/tamberlock-deb-src.sources
  echo "mingw-deps: adding deb-src entries ($list)"
  local tmp
  tmp=$(mktemp)
  local f
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -e "$f" ] && [ "$f" != "$list" ] || continue
    # Each deb stanza again, as deb-src.
    awk 'BEGIN { RS=""; ORS="\n\n" } /(^|\n)Types:[^\n]*deb([ \n]|$)/ {
           sub(/Types:[^\n]*/, "Types: deb-src"); print }' "$f" >>"$tmp"
  done
  if [ -f /etc/apt/sources.list ]; then
    local line
    while read -r line; do
      set -- $line
      [ "${1:-}" = deb ] || continue
      shift
      printf 'Types: deb-src\n' >>"$tmp"
      if [[ "$1" == \[* ]]; then shift; fi  # options such as [signed-by=...]
      printf 'URIs: %s\nSuites: %s\nComponents: %s\n\n' "$1" "$2" "${*:3}" >>"$tmp"
    done </etc/apt/sources.list
  fi
  "${as_root[@]}" install -m 0644 "$tmp" "$list"
  rm -f "$tmp"
  "${as_root[@]}" apt-get update -qq
}

cmake_mingw() {
  local src=$1 bld=$2
  shift 2
  cmake -S "$src" -B "$bld" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" "$@" >/dev/null
  cmake --build "$bld" -j 2 >/dev/null
  cmake --install "$bld" >/dev/null
}

rm -rf "$work" "$prefix"
mkdir -p "$work" "$prefix"

echo "mingw-deps: RE2 from Debian's source package"
ensure_deb_src
# The download runs as root; let apt's sandbox user write into the folder.
chmod 0777 "$work"
(cd "$work" && apt-get source -qq re2 >/dev/null 2>&1) || {
  echo "mingw-deps: apt-get source re2 failed" >&2
  exit 1
}
re2src=$(find "$work" -maxdepth 1 -mindepth 1 -type d -name 're2-*' | head -n 1)
[ -n "$re2src" ] || { echo "mingw-deps: apt-get source re2 gave no folder" >&2; exit 1; }
# Debian's source drops the generated tables and rebuilds them from the
# system's Unicode data (REBUILD_TABLES=1 in its rules); do the same.
(
  cd "$re2src"
  perl re2/make_perl_groups.pl >re2/perl_groups.cc
  python3 re2/make_unicode_casefold.py >re2/unicode_casefold.cc
  python3 re2/make_unicode_groups.py >re2/unicode_groups.cc
)
cmake_mingw "$re2src" "$work/re2-build" -DRE2_BUILD_TESTING=OFF -DBUILD_SHARED_LIBS=OFF

echo "mingw-deps: GoogleTest from /usr/src/googletest"
[ -f /usr/src/googletest/CMakeLists.txt ] || { echo "mingw-deps: googletest is not installed" >&2; exit 1; }
cmake_mingw /usr/src/googletest "$work/gtest-build" -DBUILD_GMOCK=OFF -DINSTALL_GTEST=ON \
  -Dgtest_disable_pthreads=OFF -DBUILD_SHARED_LIBS=OFF

echo "mingw-deps: header-only libraries from the host's packages"
# Copied, not added as an include folder: the host's /usr/include must stay
# out of a MinGW build.
mkdir -p "$prefix/include"
cp -r /usr/include/nlohmann "$prefix/include/"
cp /usr/include/xxhash.h "$prefix/include/"

rm -rf "$work"
printf '%s' "$want" >"$stamp"
echo "mingw-deps: installed into build/mingw-deps"
