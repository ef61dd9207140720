#!/usr/bin/env bash
# Compares `tamberlock pu` with `zip -qry` (the same compression level, 6,
# and links stored as links, as pu stores them) on a copy of a folder tree,
# by default /usr/include, in a throwaway HOME. Then measures the peak memory
# of `pu` on a project of about 1 GB.
#   bench/export_vs_zip.sh [TREE]
# Needs a release build (cmake --preset release && cmake --build --preset release),
# hyperfine and GNU time.
set -euo pipefail
cd "$(dirname "$0")/.."
tmbr="$(pwd)/build/release/tamberlock"
tree="${1:-/usr/include}"

sandbox=$(mktemp -d)
trap 'rm -rf "$sandbox"' EXIT
export HOME="$sandbox/home"
unset SNAP_USER_COMMON
root="$HOME/tamberlock"
mkdir -p "$root"
printf '1.24\n%s' "$(date +%Y%m%d)" > "$root/update.txt"  # no update fetch

cp -a "$tree" "$root/inc"
mkdir -p "$root/inc_tmbr/files"
printf '[]' > "$root/inc_tmbr/logs.json"
echo "tree: $(find "$root/inc" -type f | wc -l) files, $(du -sh "$root/inc" | cut -f1)"

cd "$root"
hyperfine --warmup 1 --runs 10 \
  --prepare "rm -f '$sandbox/peer.zip'" \
  -n "tamberlock pu" "'$tmbr' pu '$sandbox/usb'" \
  -n "zip -qry" "zip -qry '$sandbox/peer.zip' inc inc_tmbr"
"$tmbr" pu "$sandbox/usb" >/dev/null
zip -qry "$sandbox/peer.zip" inc inc_tmbr
ls -l "$sandbox/usb/tamberlock/inc.zip" "$sandbox/peer.zip"

# Peak memory on about 1 GB: 512 MiB that does not compress and the tree
# above copied until the project holds 1 GiB in all.
rm -rf "$root/inc" "$sandbox/usb" "$sandbox/peer.zip"
mkdir -p "$root/big"
head -c $((512 << 20)) /dev/urandom > "$root/big/noise.bin"
i=0
while [ "$(du -sb "$root/big" | cut -f1)" -lt $((1 << 30)) ]; do
  cp -a "$tree" "$root/big/copy$i"
  i=$((i + 1))
done
mkdir -p "$root/big_tmbr"
rm -rf "$root/inc_tmbr"
echo "big project: $(du -sh "$root/big" | cut -f1)"
/usr/bin/time -v "$tmbr" pu "$sandbox/usb" 2>&1 | grep -E 'Maximum resident|Elapsed|Exit status'
ls -l "$sandbox/usb/tamberlock/big.zip"
unzip -tq "$sandbox/usb/tamberlock/big.zip"
