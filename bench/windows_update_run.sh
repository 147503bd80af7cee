#!/usr/bin/env bash
# The update-run benchmark under Wine, beside the Linux one: a backlog made
# by the Linux tools on the stand-in database, then one update run of
# CSTessaly's Windows build through odbc32 (Wine hands it to unixODBC and the
# stand-in driver) against its floor in the same run.
#   bench/windows_update_run.sh [consignments]   (default 14000)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
linux=$root/build/release
windows=$root/build/windows
consignments=${1:-14000}
work=$(mktemp -d /tmp/qorvu-update-bench-XXXXXX)
trap 'wineserver -k 2>/dev/null || true; rm -rf "$work"' EXIT
export WINEPREFIX="$work/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
"$root/scripts/wine-prefix.sh" "$WINEPREFIX"

"$linux/tools/demo_db/qorvu_demo_db" "$work/qorvu.db" "$work/pandel.db" \
  --accounts $((consignments / 10)) --consignments "$consignments" >/dev/null
cp "$work/qorvu.db" "$work/qorvu.backlog.db"
eval "$("$root/testing/odbc/write_demo_config.sh" "$work" "$linux")"
w() { winepath -w "$1"; }
echo "== Windows (Wine)"
wine "$windows/bench/windows_update_run_bench.exe" qorvu "$(w "$work/qorvu.db")" \
  "$(w "$work/qorvu.backlog.db")" "$(w "$work/statements.log")" \
  "$(w "$root/tools/demo_config/WeChat_Mess.txt")" 3
echo "== Linux"
"$linux/bench/update_run_bench" "$consignments" | grep -E "ratio run/floor|update run:|floor:"
