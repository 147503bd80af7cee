#!/usr/bin/env bash
# QorvuServerUpdate in its line mode and in a real terminal of the smallest
# size it is laid out for, 80x24: tmux runs it against the demo's stand-ins
# (database, update server, systemctl); the test sends the keys an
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

# A locale whose decimal mark is a comma, built here: the versions are still
# read and written with their point.
if command -v localedef >/dev/null; then
  locales="$work/locales"
  mkdir -p "$locales"
  localedef -i de_DE -f UTF-8 "$locales/de_DE.UTF-8" >/dev/null 2>&1 || true
  [ "$(LOCPATH="$locales" LC_ALL=de_DE.UTF-8 locale decimal_point 2>/dev/null)" = "," ] ||
    fail "localedef made no usable de_DE.UTF-8 locale in $locales"
  code=0
  # glibc keeps a few bytes of LOCPATH's parsing for the process's life,
  # which a sanitizer build would report as a leak at exit.
  out=$(source "$demo/env.sh"; ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" \
        LOCPATH="$locales" LANG=de_DE.UTF-8 LC_ALL=de_DE.UTF-8 "$program" --check) || code=$?
  [ "$code" = 10 ] || fail "under de_DE.UTF-8 --check ended with $code, not 10: $out"
  echo "$out" | grep -qF "当前版本:3.80[1]" || fail "under de_DE.UTF-8 --check printed: $out"
  echo "$out" | grep -qF "版本:3.80 -> 3.83 需要升级!" || fail "under de_DE.UTF-8 --check printed: $out"
else
  echo "SKIP: localedef is missing; the decimal-comma locale was not tried"
fi

# The second script's middle batch fails in this run: its row keeps its
# text, the detail view names the batch and the database's diagnostic, and
# the window ends with the status of a run with warnings.
printf 'CREATE TABLE qorvu.dbo.demo_382(a INT)\r\nGO\r\nINSERT INTO qorvu.dbo.no_such_table(a) VALUES(1)\r\nGO\r\nINSERT INTO qorvu.dbo.sys_version(cversion) VALUES('"'3.82'"')\r\nGO\r\n' > "$work/382.sql"
python3 -c 'import sys, zlib; open(sys.argv[2], "wb").write(zlib.compress(open(sys.argv[1], "rb").read()))' \
  "$work/382.sql" "$demo/release/qorvu/update1/sql/update382.sql.zip"

tmux new-session -d -s "$session" -x 80 -y 24 \
  "source '$demo/env.sh'; export LANG=C.UTF-8 LC_ALL=C.UTF-8 TERM=xterm-256color; '$demo/program/QorvuServerUpdate'; echo \$? > '$work/exit'; sleep 60"

# The checks and the list with its estimate.
wait_for "◎共需进行 5 项更新,预计所需时间 1 分 47 秒。"
expect "Qorvu 服务器升级程序(V4.0)--升级时请不要强制终止程序！"
expect "(*) 走电信网络"
expect "[ ◆ 开始升级服务器... ]"
expect "读取验证完成"
expect "当前版本:3.80[1]"
expect "版本:3.80 -> 3.83"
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
# The box covers the rows it stands on from edge to edge: no step number
# peeks out beside it.
if screen | grep -E '^ ?[0-9]' | grep -qE '━|需要升级|强烈建议|客户端关闭|登入系统|请确认'; then
  fail "a step number shows beside the confirmation box"
fi
tmux send-keys -t "$session" y
wait_for "★ Qorvu 服务器系统升级更新完毕!" 60
expect "[ □□ 点击关闭 □□ ]"
expect "升级完成。B:3/E:0"
expect "升级完成。B:3/E:1"
expect "升级完成。B:1/E:0"
expect "更新完成,服务已启动。"
expect "] 100%"

# The detail view: which batch failed, and why.
tmux send-keys -t "$session" d
wait_for "详细信息"
expect "5 Qorvu 版本升级:"
expect "batch 2 failed: ["
expect "no_such_table"
tmux send-keys -t "$session" Enter
sleep 0.3

# The button now ends the program, with the status of a run with warnings.
tmux send-keys -t "$session" Enter
for _ in $(seq 50); do [ -f "$work/exit" ] && break; sleep 0.1; done
[ "$(cat "$work/exit" 2>/dev/null)" = "3" ] || fail "the program ended with $(cat "$work/exit" 2>/dev/null), not 3 (a batch failed)"

# What the run did: versions recorded, the agent's unit stopped and started.
# shellcheck disable=SC1091
source "$demo/env.sh"
versions=$(echo "SELECT ii, nn FROM qorvu.dbo.sys_server_update WHERE ii=5" | "$demo/sql.sh")
echo "$versions" | grep -q "| 5 *| 383 *|" || fail "sys_server_update: $versions"
grep -q "stop --no-block CSTessaly.service" "$demo/units/calls.log" || fail "CSTessaly was not stopped"
grep -q "start --no-block CSTessaly.service" "$demo/units/calls.log" || fail "CSTessaly was not started"
grep -q "GET /qorvu/update1/CSTessaly.exe.zip" "$demo/requests.log" || fail "the component was not fetched"
# The demo's closing printout: every installed version, no isql notices.
printout=$("$demo/versions.sh")
for v in 3.83 3.82 3.81 3.80; do
  echo "$printout" | grep -qF "| $v" || fail "the versions printout lacks $v: $printout"
done
echo "$printout" | grep -q "SQLRowCount" && fail "the versions printout shows isql's notice: $printout"

# The database unreachable: the row keeps the whole SQLSTATE at 80 columns,
# and the window ends with the line mode's status for a failed check.
rm -f "$work/exit"
tmux kill-session -t "$session"
printf '[qorvu]\nDriver=/nonexistent/driver.so\n' > "$work/odbc.ini"
tmux new-session -d -s "$session" -x 80 -y 24 \
  "source '$demo/env.sh'; export ODBCINI='$work/odbc.ini' LANG=C.UTF-8 LC_ALL=C.UTF-8 TERM=xterm-256color; '$demo/program/QorvuServerUpdate'; echo \$? > '$work/exit'; sleep 60"
wait_for "[ OK ]"
tmux send-keys -t "$session" Enter
sleep 0.3
wait_for "[ OK ]"
tmux send-keys -t "$session" Enter
wait_for "数据库服务器连接失败。01000"
tmux send-keys -t "$session" q
for _ in $(seq 50); do [ -f "$work/exit" ] && break; sleep 0.1; done
[ "$(cat "$work/exit" 2>/dev/null)" = "1" ] || fail "a failed check ended the window with $(cat "$work/exit" 2>/dev/null), not 1"
echo "PASS"
