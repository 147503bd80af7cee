#!/usr/bin/env bash
# Makes a private Wine prefix (a Windows machine of its own) in the folder
# given, once; a later call with the same folder does nothing.
#   scripts/wine-prefix.sh FOLDER
set -euo pipefail
prefix=$1
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
if [ ! -f "$prefix/system.reg" ]; then
  mkdir -p "$prefix"
  wineboot --init >/dev/null 2>&1
  wineserver -w
fi
