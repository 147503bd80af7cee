#!/usr/bin/env bash
# The update program's demo on the Windows build: the same database, release
# and update server as the Linux demo, with QorvuServerUpdate.exe under Wine
# on a Windows machine of its own (a private prefix in demo-update-windows/)
# whose service manager runs CSTessaly and W3SVC (stand-in services).
#   scripts/update-demo-windows.sh [--check | --update]   (switches go to the program)
# With a screen (DISPLAY) the window opens there for you to use. Without one
# the window runs on a virtual display (Xvfb), played through to its end by
# the test's driver, and its screenshots are left in demo-update-windows/shots.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh" windows
"$root/scripts/build.sh" release
"$root/scripts/build.sh" windows
demo="$root/demo-update-windows"
xvfb=
cleanup() {
  [ -f "$demo/server.pid" ] && kill "$(cat "$demo/server.pid")" 2>/dev/null || true
  [ -d "$demo/wineprefix" ] && WINEPREFIX="$demo/wineprefix" wineserver -k 2>/dev/null || true
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null || true
}
trap cleanup EXIT
# The Wine machine takes its display when it starts: a virtual one first
# when there is no screen.
screen=${DISPLAY:-}
mkdir -p "$demo"
if [ -z "$screen" ]; then
  Xvfb -displayfd 4 -screen 0 1280x1024x24 -nolisten tcp 4>"$root/build/demo-display" >/dev/null 2>&1 &
  xvfb=$!
  for _ in $(seq 100); do [ -s "$root/build/demo-display" ] && break; sleep 0.1; done
  export DISPLAY=":$(cat "$root/build/demo-display")"
fi
"$root/testing/update_server/prepare_update_demo_windows.sh" "$demo" "$root/build/release" "$root/build/windows"
# shellcheck disable=SC1091
source "$demo/env-windows.sh"
program="$demo/win/program/QorvuServerUpdate.exe"

status=0
if [ $# -gt 0 ]; then
  LANG=C.UTF-8 wine "$program" "$@" </dev/null | tr -d '\r' || status=$?
elif [ -n "$screen" ]; then
  echo "demo: the window opens on $DISPLAY"
  wine "$program" </dev/null || status=$?
else
  mkdir -p "$demo/shots"
  cp "$root/build/windows/tests/updater/windows/dialog_driver.exe" "$demo/win/"
  echo "demo: no screen here; the window runs on a virtual display, played by the test's driver"
  wine "$demo/win/dialog_driver.exe" "$(winepath -w "$program")" "$(winepath -w "$demo/shots")" -- \
    'status=◎共需进行' rows shot=1-checks-and-list button 'box=确认提示' shot=2-confirmation \
    'answer=确认提示:yes' 'status=★ Qorvu 服务器系统升级更新完毕!@180' rows shot=3-finished \
    button 'exit@30' </dev/null | tr -d '\r' || status=$?
  echo "demo: screenshots in $demo/shots"
fi
echo "demo: versions in the database now:"
echo "SELECT cversion FROM qorvu.dbo.sys_version ORDER BY cversion DESC" | "$demo/sql.sh" -d'|' | tr -d '\r' || true
echo "SELECT ii, nn FROM qorvu.dbo.sys_server_update ORDER BY ii" | "$demo/sql.sh" -d'|' | tr -d '\r' || true
echo "demo: CSTessaly is $(wine sc query CSTessaly </dev/null 2>/dev/null | tr -d '\r' | sed -n 's/.*STATE *: *[0-9]* *//p')"
exit "$status"
