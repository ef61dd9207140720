#!/usr/bin/env bash
# Makes the Wine prefix that the Windows tests run in ($WINEPREFIX, a folder
# inside the Windows build folder) and settles what the tests rely on:
#   - the prefix reports Windows 7, so colour stays off unless a test asks;
#   - the copies of tamberlock.exe that the colour tests make report other
#     versions (Wine's per-program setting):
#       tmbr-win10.exe -> 10.0 (a build after 10586), tmbr-win81.exe -> 6.3
# Reused when it is already there. Quiet unless something fails.
set -euo pipefail
: "${WINEPREFIX:?WINEPREFIX must name the prefix folder}"
export WINEDEBUG=-all
# Wine keeps menus and caches under HOME: never the user's own here.
export HOME="$WINEPREFIX/../wine-home"
export WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree=;mshtml="
mkdir -p "$HOME"
# The stamp names the settings' version: a change below makes a new prefix.
stamp="$WINEPREFIX/.tamberlock-ready-2"
[ -f "$stamp" ] && exit 0

wine=$(command -v wine || command -v wine64)
mkdir -p "$WINEPREFIX"
log="$WINEPREFIX/../wine-prefix.log"
if ! "$wine" wineboot --init >"$log" 2>&1; then
  echo "wine-prefix: wineboot failed; see $log" >&2
  exit 1
fi
reg() { "$wine" reg add "$@" /f >>"$log" 2>&1; }
reg 'HKCU\Software\Wine' /v Version /t REG_SZ /d win7
reg 'HKCU\Software\Wine\AppDefaults\tmbr-win10.exe' /v Version /t REG_SZ /d win10
reg 'HKCU\Software\Wine\AppDefaults\tmbr-win81.exe' /v Version /t REG_SZ /d win81
touch "$stamp"
