#!/usr/bin/env bash
# A short tour of tamberlock on a sample project, in a throwaway root folder:
# HOME points at a temporary folder, so nothing of the user's is touched.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)

bash scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc 2>/dev/null || echo 2)" >/dev/null
tmbr="$repo/build/release/tamberlock"

sandbox=$(mktemp -d)
trap 'rm -rf "$sandbox"' EXIT
export HOME="$sandbox/home"
mkdir -p "$HOME/tamberlock"
# A fresh update cache holding this version: the tour makes no network request.
version=$(sed -n 's/^project(tamberlock VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
printf '%s\n%s' "$version" "$(date +%Y%m%d)" > "$HOME/tamberlock/update.txt"
# The editor writes the save message; the pager prints straight through.
mkdir -p "$sandbox/bin"
printf '#!/bin/sh\nprintf "%%s\\n" "$TOUR_MESSAGE" > "$1"\n' > "$sandbox/bin/tour-editor"
chmod +x "$sandbox/bin/tour-editor"
export VISUAL="$sandbox/bin/tour-editor" PAGER=cat
unset EDITOR SNAP_USER_COMMON

project="$HOME/tamberlock/sample"
mkdir -p "$project/src"
printf 'build/\n*.log\n' > "$project/ignore.txt"
printf '#include <stdio.h>\n\nint main(void) {\n  puts("hello");\n  return 0;\n}\n' > "$project/src/main.c"
printf 'A sample project.\n' > "$project/README.txt"
mkdir -p "$project/build" && echo junk > "$project/build/main.o"
cd "$project"

step() { printf '\n\033[1m$ tamberlock %s\033[0m\n' "$*"; "$tmbr" "$@" || true; }

step help
step pwd
step iw
TOUR_MESSAGE="First save of the sample" step sw
step vas
sed -i 's/hello/hello, world/' src/main.c
echo "notes" > NOTES.txt
step iw
step vclc src/main.c
TOUR_MESSAGE="Greet the world" step sw
step vofc SAVE_1 SAVE_2
step volc SAVE_1 SAVE_2 src/main.c
step sas world
rm NOTES.txt
echo "scratch" > src/main.c
step rlsf src/main.c
echo "stray" > stray.txt
step rls
step rs SAVE_1
ls -R "$HOME/tamberlock/sample_tbout"
mkdir -p "$sandbox/usb"
cd "$HOME/tamberlock"
step lu
step pu "$sandbox/usb"
unzip -l "$sandbox/usb/tamberlock/sample.zip"
echo "The tour is over; its folder is removed."
