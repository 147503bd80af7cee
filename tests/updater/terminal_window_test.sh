#!/usr/bin/env bash
# QorvuServerUpdate in its line mode and in a real terminal: tmux runs it against the demo's
# stand-ins (database, update server, systemctl); the test sends the keys an
# administrator would and reads the screen.
#   terminal_window_test.sh SOURCE_FOLDER BUILD_FOLDER
set -euo pipefail
src=$1
build=$2
work=$(mktemp -d)
session="qorvu-update-test-$$"
demo="$work/demo"
cleanup() {
  tmux kill-session -t "$session" 2>/dev/null || true
  [ -f "$demo/server.pid" ] && kill "$(cat "$demo/server.pid")" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

"$src/testing/update_server/prepare_update_demo.sh" "$demo" "$build" >/dev/null

screen() { tmux capture-pane -p -t "$session"; }
fail() {
  echo "FAIL: $1"
  echo "--- screen ---"
  screen || true
  exit 1
}
# Waits up to $2 seconds (default 20) for a text on the screen.
wait_for() {
  local limit=$(( ${2:-20} * 10 ))
  for _ in $(seq "$limit"); do
    screen | grep -qF -- "$1" && return 0
    sleep 0.1
  done
  fail "never showed: $1"
}
expect() { screen | grep -qF -- "$1" || fail "not on the screen: $1"; }

# The line mode first: the same checks as lines, and the exit codes.
program="$demo/program/QorvuServerUpdate"
code=0
out=$(source "$demo/env.sh"; LANG=C.UTF-8 LC_ALL=C.UTF-8 "$program" --check) || code=$?
[ "$code" = 10 ] || fail "--check ended with $code, not 10 (updates pending)"
echo "$out" | grep -qxF "* ◎共需进行 5 项更新,预计所需时间 1 分 47 秒。" || fail "--check printed: $out"
echo "$out" | grep -qF "8 | WeChat 微信服务 | 新版微信通知服务 | 该服务正在运行" || fail "--check printed: $out"
"$program" --help | grep -q -- "--update" || fail "--help does not name --update"
code=0
"$program" --no-such-switch >/dev/null 2>&1 || code=$?
[ "$code" = 2 ] || fail "a bad switch ended with $code, not 2"

tmux new-session -d -s "$session" -x 120 -y 40 \
  "source '$demo/env.sh'; export LANG=C.UTF-8 LC_ALL=C.UTF-8 TERM=xterm-256color; '$demo/program/QorvuServerUpdate'; echo \$? > '$work/exit'; sleep 60"

# The checks and the list with its estimate.
wait_for "◎共需进行 5 项更新,预计所需时间 1 分 47 秒。"
expect "Qorvu 服务器升级程序(V4.0)--升级时请不要强制终止程序！"
expect "(*) 走电信网络"
expect "[ ◆ 开始升级服务器... ]"
expect "读取验证完成"
expect "当前版本:3.80[1]"
expect "版本:3.80 -> 3.83 需要升级!"
expect "更新数据库到:3.81版"
expect "更新数据库到:7.1版"
expect "该服务正在运行"

# The about box opens from a key.
tmux send-keys -t "$session" a
wait_for "QorvuServerUpdate 3.0版"
tmux send-keys -t "$session" Enter
sleep 0.3

# Confirmation, the run and its end.
tmux send-keys -t "$session" Enter
wait_for "确认提示"
expect "*需要升级 Qorvu 版本：从 3.80 到 3.83"
tmux send-keys -t "$session" y
wait_for "★ Qorvu 服务器系统升级更新完毕!" 60
expect "[ □□ 点击关闭 □□ ]"
expect "升级完成。B:3/E:0"
expect "升级完成。B:1/E:0"
expect "更新完成,服务已启动。"
expect "100%"

# The button now ends the program.
tmux send-keys -t "$session" Enter
for _ in $(seq 50); do [ -f "$work/exit" ] && break; sleep 0.1; done
[ "$(cat "$work/exit" 2>/dev/null)" = "0" ] || fail "the program did not end with 0"

# What the run did: versions recorded, the agent's unit stopped and started.
# shellcheck disable=SC1091
source "$demo/env.sh"
versions=$(echo "SELECT ii, nn FROM qorvu.dbo.sys_server_update WHERE ii=5" | "$demo/sql.sh")
echo "$versions" | grep -q "| 5 *| 383 *|" || fail "sys_server_update: $versions"
grep -q "stop --no-block CSTessaly.service" "$demo/units/calls.log" || fail "CSTessaly was not stopped"
grep -q "start --no-block CSTessaly.service" "$demo/units/calls.log" || fail "CSTessaly was not started"
grep -q "GET /qorvu/update1/CSTessaly.exe.zip" "$demo/requests.log" || fail "the component was not fetched"
echo "PASS"
