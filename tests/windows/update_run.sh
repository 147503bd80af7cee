#!/usr/bin/env bash
# QorvuServerUpdate.exe under Wine, as an administrator meets it on a Windows
# server: the dialog on a virtual display (Xvfb) driven from outside by
# dialog_driver.exe (its button, radio buttons, message boxes and report
# list, with a screenshot at each stage), against the demo database through
# odbc32 -> unixODBC -> the stand-in driver, the stand-in update server, and
# the services CSTessaly and W3SVC in Wine's service manager; then the line
# mode with the Linux build's cases and the service operations (a service
# left stopped, a stop that does not finish in time).
#   tests/windows/update_run.sh [LINUX_BUILD] [WINDOWS_BUILD] [SHOTS_FOLDER]
# Screenshots go to SHOTS_FOLDER (default WINDOWS_BUILD/update-run-shots).
# Prints "update run: N passed, 0 failed" at the end; exit status 1 on a failure.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
linux=$(cd "${1:-$root/build/release}" && pwd)
windows=$(cd "${2:-$root/build/windows}" && pwd)
shots=${3:-$windows/update-run-shots}
work=$(mktemp -d /tmp/qorvu-update-run-XXXXXX)
demo=$work/demo
xvfb=

# shellcheck source=tests/windows/check.sh
source "$root/tests/windows/check.sh"

cleanup() {
  [ -f "$demo/server.pid" ] && kill "$(cat "$demo/server.pid")" 2>/dev/null || true
  [ -d "$demo/wineprefix" ] && WINEPREFIX="$demo/wineprefix" wineserver -k 2>/dev/null || true
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null || true
  if [ "$failed" = 0 ]; then rm -rf "$work"; else echo "update run: files kept in $work" >&2; fi
}
trap cleanup EXIT

has() { grep -qF -- "$2" <<<"$1"; }       # has TEXT LINE
lacks() { ! grep -qF -- "$2" <<<"$1"; }

# A virtual display of its own.
Xvfb -displayfd 4 -screen 0 1280x1024x24 -nolisten tcp 4>"$work/display" >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(cat "$work/display")"

# The component download comes in slowly, so that its progress can be seen.
cat > "$work/behaviours.json" <<'JSON'
{"/qorvu/update1/CSTessaly.exe.zip": {"mode": "slow", "piece": 20000, "delay": 0.3}}
JSON
QORVU_DEMO_BEHAVIOURS="$work/behaviours.json" \
  "$root/testing/update_server/prepare_update_demo_windows.sh" "$demo" "$linux" "$windows" >/dev/null
# shellcheck disable=SC1091
source "$demo/env-windows.sh"
# The installed CSTessaly.exe is an older build than the release's.
printf 'an older build' >> "$demo/win/agent/CSTessaly.exe"
cp "$windows/tests/updater/windows/dialog_driver.exe" "$demo/win/"
program=$(winepath -w "$demo/win/program/QorvuServerUpdate.exe")
mkdir -p "$shots"
rm -f "$shots"/*.png

state() { wine sc query "$1" </dev/null 2>/dev/null | tr -d '\r' | sed -n 's/.*STATE *: *[0-9]* *//p'; }
sql() { "$demo/sql.sh" -d'|' 2>/dev/null | tr -d '\r' || true; }
update() {  # update ARGS...: the line mode; sets out and status
  status=0
  out=$(wine "$demo/win/program/QorvuServerUpdate.exe" "$@" </dev/null 2>&1 | tr -d '\r') || status=$?
}

echo "== the line mode: the same as on Linux"
LANG=C.UTF-8 update --check
check "--check: status 10, updates pending" test "$status" = 10
check "--check: the estimate" has "$out" "* ◎共需进行 5 项更新,预计所需时间 1 分 47 秒。"
check "--check: the component row with its running service" has "$out" "8 | WeChat 微信服务 | 新版微信通知服务 | 该服务正在运行"

echo "== the window without its settings"
wine reg export 'HKLM\Software\QORVU' "$(winepath -w "$work/qorvu.reg")" /y </dev/null >/dev/null 2>&1
wine reg delete 'HKLM\Software\QORVU' /f </dev/null >/dev/null 2>&1
out=$(wine "$demo/win/dialog_driver.exe" "$program" "$(winepath -w "$shots")" -- \
  'box=QorvuServerUpdate' shot=0-no-settings 'answer=QorvuServerUpdate:ok' \
  'box=服务器验证失败提示' 'answer=服务器验证失败提示:ok' 'exit@30' </dev/null 2>&1 | tr -d '\r') || true
echo "$out" | sed 's/^/  /'
check "no settings: the registry box" has "$out" "box: QorvuServerUpdate: 注册表读取失败！"
check "no settings: the box that ends the program" has "$out" "box: 服务器验证失败提示: 读取 Qorvu 系统验证失败"
check "no settings: status 1" has "$out" "exit: 1"
wine reg import "$(winepath -w "$work/qorvu.reg")" </dev/null >/dev/null 2>&1

echo "== the window, driven as an administrator would"
out=$(wine "$demo/win/dialog_driver.exe" "$program" "$(winepath -w "$shots")" -- \
  'status=◎共需进行' rows 'button?' shot=1-checks-and-list \
  about 'box=关于 QorvuServerUpdate' 'answer=关于 QorvuServerUpdate:ok' \
  choice=1 button 'box=确认提示' shot=2-confirmation 'answer=确认提示:yes' \
  'status=正在下载更新' shot=3-download 'button?' close 'box=提示' 'answer=提示:ok' \
  'status=★ Qorvu 服务器系统升级更新完毕!@180' rows 'button?' shot=4-finished \
  details 'box=详细信息' 'answer=详细信息:ok' \
  button 'exit@30' </dev/null 2>&1 | tr -d '\r') || true
echo "$out" | sed 's/^/  /'
check "the checks and the list as rows of the list-view" \
  has "$out" "row: 3 | 查询Velkar升级信息 | 版本:3.80 -> 3.83 需要升级! | 查询Velkar完成"
check "the list: the component with its running service" \
  has "$out" "row: 8 | WeChat 微信服务 | 新版微信通知服务 | 该服务正在运行"
check "the about box" has "$out" "box: 关于 QorvuServerUpdate: QorvuServerUpdate 3.0版"
check "the button starts, enabled" has "$out" "button: ◆ 开始升级服务器... (enabled)"
check "the confirmation names the versions" has "$out" "*需要升级 Qorvu 版本：从 3.80 到 3.83"
check "while updating the button is disabled" has "$out" "button: ▁▃▅▇ 正在更新 ▇▅▃▁ (disabled)"
check "the scripts ran" has "$out" "row: 4 | Qorvu 版本升级 | 更新数据库到:3.81版 | 升级完成。B:3/E:0"
check "the web platform script ran" has "$out" "row: 7 | Pandel 版本升级 | 更新数据库到:7.1版 | 升级完成。B:1/E:0"
check "the component was written and its service started" \
  has "$out" "row: 8 | WeChat 微信服务 | 新版微信通知服务 | 更新完成,服务已启动。"
check "closing during the run is refused" has "$out" "box: 提示: 正在升级系统,不能退出程序!"
check "a double click on the list shows the rows' details" has "$out" "box: 详细信息: 没有详细信息。"
check "the button closes at the end" has "$out" "button: □□ 点击关闭 □□ (enabled)"
check "the button ends the program: status 0" has "$out" "exit: 0"
check "CSTessaly runs again" test "$(state CSTessaly)" = RUNNING
check "CSTessaly.exe is the release's build" cmp -s "$demo/win/agent/CSTessaly.exe" \
  "$windows/testing/standin_service/standin_service.exe"
check "no temporary file left beside it" test "$(ls "$demo/win/agent")" = CSTessaly.exe
check "the network choice 1 kept in Qorvu.rut" \
  test "$(od -An -tx1 "$demo/win/program/Qorvu.rut" | tr -d ' \n')" = 01000000
versions=$(echo "SELECT ii, nn FROM qorvu.dbo.sys_server_update WHERE ii=5" | sql)
check "the new version recorded" has "$versions" "5|383"
for shot in 1-checks-and-list 2-confirmation 3-download 4-finished; do
  check "screenshot $shot.png" bash -c '[ "$(head -c 8 "$1" | od -An -tx1 | tr -d " \n")" = 89504e470d0a1a0a ]' _ "$shots/$shot.png"
done

LANG=C.UTF-8 update --check
check "--check after the update: status 0, nothing to do" test "$status" = 0
check "--check after the update: says so" has "$out" "没有新服务程序需要更新!"

echo "== service operations through Wine's service manager"
# The component is offered again: its recorded version goes back.
reoffer() { echo "UPDATE qorvu.dbo.sys_server_update SET nn=380 WHERE ii=5" | sql >/dev/null; }
wine sc stop CSTessaly </dev/null >/dev/null 2>&1 || true
for _ in $(seq 30); do [ "$(state CSTessaly)" = STOPPED ] && break; sleep 0.5; done
reoffer
LANG=C.UTF-8 update --update
check "a stopped service: listed as stopped" has "$out" "WeChat 微信服务 | 新版微信通知服务 | 目前为停止状态"
check "a stopped service: left stopped" has "$out" "更新完成,服务保持停止状态。"
check "a stopped service: status 0" test "$status" = 0
check "a stopped service stays stopped" test "$(state CSTessaly)" = STOPPED

# A service that takes 30 s to stop, against a bound of 2 s.
agent=$(winepath -w "$demo/win/agent/CSTessaly.exe")
wine sc delete CSTessaly </dev/null >/dev/null 2>&1 || true
wine sc create CSTessaly binpath= "\"$agent\" CSTessaly --stop-ms 30000" start= demand </dev/null >/dev/null 2>&1 || true
wine sc start CSTessaly </dev/null >/dev/null 2>&1 || true
reoffer
cp "$demo/win/agent/CSTessaly.exe" "$work/before.exe"
LANG=C.UTF-8 update --update --service-wait 2
check "a stop that does not end in time: reported as failed" has "$out" "停止服务失败"
check "a stop that does not end in time: the program is not written" has "$out" "写文件错误，异常终止！"
check "a stop that does not end in time: status 1" test "$status" = 1
check "a stop that does not end in time: the running program is untouched" \
  cmp -s "$demo/win/agent/CSTessaly.exe" "$work/before.exe"
versions=$(echo "SELECT ii, nn FROM qorvu.dbo.sys_server_update WHERE ii=5" | sql)
check "a stop that does not end in time: no version recorded" has "$versions" "5|380"

echo "== the update server down"
kill "$(cat "$demo/server.pid")"
LANG=C.UTF-8 update --check
check "server down: status 1" test "$status" = 1
check "server down: the reason in the row" has "$out" "与Velkar服务器通讯失败"

echo "update run: $passed passed, $failed failed"
[ "$failed" = 0 ]
