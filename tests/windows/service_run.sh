#!/usr/bin/env bash
# CSTessaly.exe as a Windows service under Wine, end to end, as an
# administrator runs it on a server: install (-i), the registry values
# (qorvu_regset.exe), start (-s) through the service control manager, the
# demo courier database through odbc32 -> unixODBC -> the stand-in driver,
# delivery over TLS to the provider stand-ins, stop (-e), remove (-u).
# The Linux agent runs on a copy of the same database with stand-ins of its
# own; afterwards the two queues, the two providers' records and the two
# LOG_WC folders must be the same, up to times and ids.
#   tests/windows/service_run.sh [LINUX_BUILD] [WINDOWS_BUILD]
# Prints "service run: N passed, 0 failed" at the end; exit status 1 on a failure.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
linux=${1:-$root/build/release}
windows=${2:-$root/build/windows}
work=$(mktemp -d /tmp/qorvu-service-run-XXXXXX)
pids=()

# shellcheck source=tests/windows/check.sh
source "$root/tests/windows/check.sh"

cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  [ -n "${WINEPREFIX:-}" ] && wineserver -k 2>/dev/null || true
  if [ "$failed" = 0 ]; then rm -rf "$work"; else echo "service run: files kept in $work" >&2; fi
}
trap cleanup EXIT

# The Wine prefix of this run: a machine of its own, made fresh.
export WINEPREFIX="$work/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
"$root/scripts/wine-prefix.sh" "$WINEPREFIX"

# One demo database, copied for each side.
"$linux/tools/demo_db/qorvu_demo_db" "$work/seed.db" "$work/seed-pandel.db" \
  --accounts 60 --consignments 300 >/dev/null

# A side: its database, ODBC configuration, provider stand-ins and program folder.
prepare_side() {
  local side=$1 dir="$work/$1"
  mkdir -p "$dir/agent" "$dir/providers"
  cp "$work/seed.db" "$dir/qorvu.db"
  cp "$work/seed-pandel.db" "$dir/pandel.db"
  "$root/testing/odbc/write_demo_config.sh" "$dir" "$linux" >/dev/null
  local script="$root/testing/providers/provider_standin.py"
  iconv -f UTF-8 -t CP936 "$root/tools/demo_config/SMS_SET_4S.txt" > "$dir/providers/SMS_SET_4S.txt"
  python3 "$script" wechat --dir "$dir/providers" --tls --appid wxdemo0000000000 \
    --secret demo0secret0demo0secret0demo0000 --unsubscribed oQvA,oQvB >/dev/null 2>&1 &
  pids+=($!)
  python3 "$script" sms --dir "$dir/providers" --tls --config "$dir/providers/SMS_SET_4S.txt" \
    >/dev/null 2>&1 &
  pids+=($!)
  for kind in wechat sms; do
    for _ in $(seq 300); do [ -s "$dir/providers/$kind.port" ] && break; sleep 0.1; done
  done
  iconv -f UTF-8 -t CP936 "$root/tools/demo_config/TessalyAgent.ini" > "$dir/agent/TessalyAgent.ini"
  sed "s/^端口=.*/端口=$(cat "$dir/providers/wechat.port")/" "$root/tools/demo_config/WeChat_Mess.txt" |
    iconv -f UTF-8 -t CP936 > "$dir/agent/WeChat_Mess.txt"
  sed "s/^服务器端口=.*/服务器端口=$(cat "$dir/providers/sms.port")/" \
    "$root/tools/demo_config/SMS_SET_4S.txt" | iconv -f UTF-8 -t CP936 > "$dir/agent/SMS_SET_4S.txt"
}

# Waits until the main log of a program folder shows an update run followed
# by a send run that found nothing left to send.
wait_done() {
  local logs=$1/LOG_WC seconds=$2
  for _ in $(seq "$seconds"); do
    if cat "$logs"/20*.txt 2>/dev/null | tr -d '\r' |
       awk '/\*\*\*Begin MessUpdateProc/{u=1} u && /End DoMessSend ok!Try:[1-9]/{s=1}
            s && /End DoMessSend ok!Try:0,/{found=1} END{exit !found}'; then
      return 0
    fi
    sleep 1
  done
  return 1
}

prepare_side linux
prepare_side windows

echo "== the Linux agent (-d) on its copy"
(
  cd "$work/linux"
  eval "$("$root/testing/odbc/write_demo_config.sh" "$work/linux" "$linux")"
  export QORVU_REGISTRY="$work/linux/registry" SSL_CERT_FILE="$work/linux/providers/ca.pem"
  "$linux/tools/regset/qorvu_regset" --dsn qorvu --user sa --password-stdin <<<8067 >/dev/null
  cp "$linux/agent/host/CSTessaly" "$work/linux/agent/"
  "$work/linux/agent/CSTessaly" -d > "$work/linux/console.txt" 2>&1 &
  agent=$!
  wait_done "$work/linux/agent" 240 || echo "service run: the Linux agent did not finish" >&2
  kill -INT "$agent"
  wait "$agent" || true
)

echo "== CSTessaly.exe as a Windows service on its copy"
win=$work/windows
cp "$windows/agent/host/CSTessaly.exe" "$windows/tools/regset/qorvu_regset.exe" "$win/agent/"
# What the service needs: its data source and the test CA.
# - Wine's odbc32 hands the calls to unixODBC, which reads the ODBC variables
#   from the process's Linux environment: a service inherits that from Wine's
#   service manager, which starts with the machine (the Wine server, kept up
#   for the whole run so that the machine does not "reboot" between two
#   commands and start the automatic service by itself).
# - OpenSSL reads SSL_CERT_FILE from the Windows environment, which the
#   service manager builds from the machine's environment in the registry, as
#   on a real server.
eval "$("$root/testing/odbc/write_demo_config.sh" "$win" "$linux")"
export SSL_CERT_FILE="$(winepath -w "$win/providers/ca.pem")"
wine reg add 'HKLM\System\CurrentControlSet\Control\Session Manager\Environment' \
  /v SSL_CERT_FILE /t REG_SZ /d "$SSL_CERT_FILE" /f </dev/null >/dev/null 2>&1
wineserver -k 2>/dev/null || true
wineserver -p
# The machine's own processes start now, with no terminal or pipe of this
# script's as their output (they would hold it open for good).
wine cmd /c exit </dev/null >/dev/null 2>&1 || true

# Without the registry key nothing runs, not even -i: one line says why.
status=0
out=$(wine "$win/agent/CSTessaly.exe" -i 2>&1 | tr -d '\r') || status=$?
check "no registry key: status 78 and the reason" \
  bash -c '[ "$1" = 78 ] && grep -q "cannot use the registry key HKEY_LOCAL_MACHINE.SOFTWARE.QORVU" <<<"$2"' _ "$status" "$out"
check "no registry key: no log entry written" test -z "$(ls -A "$win/agent/LOG_WC" 2>/dev/null)"

out=$(wine "$win/agent/qorvu_regset.exe" --dsn qorvu --user sa --password-stdin <<<8067 2>&1 |
      tr -d '\r' || true)
key=$(wine reg query 'HKLM\Software\QORVU' 2>&1 | tr -d '\r' || true)
check "qorvu_regset.exe writes Item1, Item2, Item5 as binary values" \
  bash -c 'for i in Item1 Item2 Item5; do grep -q "$i.*REG_BINARY" <<<"$1" || exit 1; done' _ "$key"

out=$(wine "$win/agent/CSTessaly.exe" -s 2>&1 | tr -d '\r' || true)
check "-s before -i: the service does not exist" grep -q "OpenService failed - " <<<"$out"

out=$(wine "$win/agent/CSTessaly.exe" -i 2>&1 | tr -d '\r' || true)
check "-i installs: \"CS Tessaly installed.\"" grep -qx "CS Tessaly installed." <<<"$out"
out=$(wine "$win/agent/CSTessaly.exe" -i 2>&1 | tr -d '\r' || true)
check "-i again: CreateService failed" grep -q "^CreateService failed - " <<<"$out"
query=$(wine sc query CSTessaly 2>&1 | tr -d '\r' || true)
check "sc query: the service is there, stopped" grep -q "STOPPED" <<<"$query"
svc=$(wine reg query 'HKLM\System\CurrentControlSet\Services\CSTessaly' 2>&1 | tr -d '\r' || true)
check "service key: display name, own process, automatic start" \
  bash -c 'grep -q "DisplayName.*CS Tessaly" <<<"$1" && grep -qi "Type.*0x10" <<<"$1" &&
           grep -qi "Start.*0x2" <<<"$1" && grep -q "Description" <<<"$1"' _ "$svc"
evt=$(wine reg query 'HKLM\System\CurrentControlSet\Services\EventLog\Application\CSTessaly' 2>&1 |
      tr -d '\r' || true)
check "event-log source: EventMessageFile and TypesSupported 7" \
  bash -c 'grep -q "EventMessageFile" <<<"$1" && grep -qi "TypesSupported.*0x7" <<<"$1"' _ "$evt"

# The install's own runs wrote a log; the service's log starts anew.
rm -rf "$win/agent/LOG_WC"

out=$(wine "$win/agent/CSTessaly.exe" -s 2>&1 | tr -d '\r' || true)
check "-s starts it through the service manager: \"CS Tessaly started.\"" \
  grep -q "CS Tessaly started." <<<"$out"
query=$(wine sc query CSTessaly 2>&1 | tr -d '\r' || true)
check "sc query: running" grep -q "RUNNING" <<<"$query"
check "the service queues and delivers the demo's events" wait_done "$win/agent" 300
start=$(date +%s)
out=$(wine "$win/agent/CSTessaly.exe" -e 2>&1 | tr -d '\r' || true)
check "-e stops it: \"CS Tessaly stopped.\"" grep -q "CS Tessaly stopped." <<<"$out"
check "-e returned within 15 s" test $(( $(date +%s) - start )) -le 15
out=$(wine "$win/agent/CSTessaly.exe" -u 2>&1 | tr -d '\r' || true)
check "-u removes it: \"CS Tessaly removed.\"" grep -q "CS Tessaly removed." <<<"$out"
check "-u removed the service and event-log keys" \
  bash -c '! wine reg query "HKLM\\System\\CurrentControlSet\\Services\\CSTessaly" >/dev/null 2>&1 &&
           ! wine reg query "HKLM\\System\\CurrentControlSet\\Services\\EventLog\\Application\\CSTessaly" >/dev/null 2>&1'

echo "== the two runs compared"
rows() {
  # msgid is the provider's own number for the message: it differs by nature.
  # Notices of the run itself carry the minute they were queued in
  # ("2026-12-13|09:55", "2026-12-13 09:55"), which differs between the two
  # runs.
  sqlite3 "$1" "SELECT ntype, nstate, iidref, cextra, copenid, curl, cparam, ctext, icid
                FROM wc_mess;" | LC_ALL=C sed -E "s/$(date +%F)([ |])[0-9]{2}:[0-9]{2}/today\1hh:mm/g" |
    LC_ALL=C sort
}
check "the same queue rows (ids and times apart)" \
  diff <(rows "$work/linux/qorvu.db") <(rows "$win/qorvu.db")
accepted() {
  python3 - "$1" "$(date +%F)" <<'PY'
import json, re, sys
lines = []
# The minute of the run, in the texts of notices about the run itself.
run_minute = re.compile(re.escape(sys.argv[2]) + r"([ |])\d\d:\d\d")
for line in open(sys.argv[1], encoding="utf-8"):
    record = json.loads(line)
    for key in ("time", "msgid", "token", "received", "id", "at"):
        record.pop(key, None)
    text = json.dumps(record, sort_keys=True, ensure_ascii=False)
    lines.append(run_minute.sub(r"today\1hh:mm", text))
print("\n".join(sorted(lines)))
PY
}
for kind in wechat sms; do
  check "the $kind stand-ins accepted the same messages" \
    diff <(accepted "$work/linux/providers/$kind.jsonl") <(accepted "$win/providers/$kind.jsonl")
done
# A LOG_WC file as text, with what differs by nature made alike: times,
# durations, ports, ids and tokens, the gateway's signature (a digest of a
# text that may hold the run's minute); the program folder's path. Each run of
# the program writes its start-up entries (the Windows side has more runs:
# -s, -e and -u are runs too), so they are compared apart (startup below)
# and left out here.
normal() {
  iconv -f CP936 -t UTF-8 "$1" | tr -d '\r' |
    sed -E -e "s#$work/linux/agent/#FOLDER/#g" -e 's#Z:\\tmp\\qorvu-service-run-[^\\]*\\windows\\agent\\#FOLDER/#g' \
           -e 's/\[[0-9]{2}:[0-9]{2}:[0-9]{2}\]/[T]/g' \
           -e 's/(access_token=)[^& "]+/\1T/g' -e 's/"access_token": ?"[^"]*"/"access_token":"T"/g' \
           -e 's/(sign=)[^& "*]*/\1S/g' \
           -e 's/[0-9]+/N/g' |
    awk '/\[T\]Try DoInit\(\)\.\.\./{skip=1} !skip{print} /\[T\]InitInstance\(\) ok\./{skip=0}'
}
# The start-up entries of the service's own run: the last ones before
# "Begin Running...".
startup() {
  iconv -f CP936 -t UTF-8 "$1" | tr -d '\r' |
    sed -E -e "s#$work/linux/agent/#FOLDER/#g" -e 's#Z:\\tmp\\qorvu-service-run-[^\\]*\\windows\\agent\\#FOLDER/#g' \
           -e 's/\[[0-9]{2}:[0-9]{2}:[0-9]{2}\]/[T]/g' |
    awk '/\[T\]Try DoInit\(\)\.\.\./{block=""} {block=block $0 "\n"} /Begin Running\.\.\./{printf "%s", block; exit}'
}
check "the same LOG_WC files" diff <(cd "$work/linux/agent/LOG_WC" && ls) <(cd "$win/agent/LOG_WC" && ls)
main=$(cd "$win/agent/LOG_WC" && ls 20*.txt | head -1)
check "the service's start-up entries alike" \
  diff <(startup "$work/linux/agent/LOG_WC/$main") <(startup "$win/agent/LOG_WC/$main")
for f in "$work/linux/agent/LOG_WC"/*; do
  name=$(basename "$f")
  [ -f "$win/agent/LOG_WC/$name" ] || continue
  case "$name" in
    _WCInit_*)  # every start writes the models read: the same set on both
      check "LOG_WC/$name alike" diff <(normal "$f" | sort -u) <(normal "$win/agent/LOG_WC/$name" | sort -u) ;;
    *)
      check "LOG_WC/$name alike" diff <(normal "$f") <(normal "$win/agent/LOG_WC/$name") ;;
  esac
done
check "the log files stay GBK with CR CR LF" \
  bash -c 'head -c 3 "$1" | od -An -c | grep -q "\\\\r  \\\\r  \\\\n"' _ "$(ls "$win"/agent/LOG_WC/20*.txt | head -1)"

echo "== -d in a console (tmux) with the database unreachable, stopped with Ctrl+C"
session="qorvu-wine-$$"
# The service's logs stay beside the run's files, for a look after a failure.
mv "$win/agent/LOG_WC" "$work/windows-service-LOG_WC"
# An ODBC configuration that knows no data source at all.
mkdir -p "$work/no-sources"
: > "$work/no-sources/odbc.ini"
: > "$work/no-sources/odbcinst.ini"
tmux new-session -d -s "$session" -x 160 -y 40 \
  "env WINEPREFIX='$WINEPREFIX' WINEDEBUG=-all ODBCSYSINI='$work/no-sources' ODBCINI='$work/no-sources/odbc.ini' wine '$win/agent/CSTessaly.exe' -d; echo CONSOLE-ENDED; sleep 30"
begun=0
for _ in $(seq 120); do
  if tmux capture-pane -p -t "$session" | grep -q "Begin Running..."; then begun=1; break; fi
  sleep 0.5
done
check "-d shows \"Begin Running...\" in the console" test "$begun" = 1
tmux send-keys -t "$session" C-c
ended=0
for _ in $(seq 60); do
  if tmux capture-pane -p -t "$session" | grep -q "CONSOLE-ENDED"; then ended=1; break; fi
  sleep 0.5
done
screen=$(tmux capture-pane -p -t "$session" -S -200)
tmux kill-session -t "$session" 2>/dev/null || true
check "an unreachable database is named with its ODBC diagnostic" \
  bash -c 'cat "$1"/LOG_WC/20*.txt | grep -aq "Database unreachable: \[IM002\]"' _ "$win/agent"
check "Ctrl+C stops the console run" test "$ended" = 1
check "Ctrl+C: \"Stopping CS Tessaly.\" on the console" grep -q "Stopping CS Tessaly." <<<"$screen"
check "the run ended cleanly: \"End Running!!!\" in the log" \
  bash -c 'cat "$1"/LOG_WC/20*.txt | grep -q "End Running!!!"' _ "$win/agent"

echo "== -f without a console: the end of the session stops it (a display of its own: Xvfb)"
rm -rf "$win/agent/LOG_WC"
wineserver -k 2>/dev/null || true  # the session below starts with the display
faceless=$(xvfb-run -a bash -c '
  wine "$1" -f </dev/null >/dev/null 2>&1 &
  agent=$!
  for _ in $(seq 60); do
    cat "$2"/LOG_WC/20*.txt 2>/dev/null | grep -aq "Begin Running..." && break
    sleep 0.5
  done
  wine wineboot --end-session </dev/null >/dev/null 2>&1
  for _ in $(seq 60); do kill -0 "$agent" 2>/dev/null || { echo ENDED; break; }; sleep 0.5; done
  wineserver -k 2>/dev/null' _ "$win/agent/CSTessaly.exe" "$win/agent" 2>/dev/null || true)
check "-f: the end of the session ends the run" grep -q ENDED <<<"$faceless"
check "-f: it ran and ended cleanly (\"Begin Running...\", \"End Running!!!\")" \
  bash -c 'cat "$1"/LOG_WC/20*.txt | tr -d "\r" | grep -aq "Begin Running..." &&
           cat "$1"/LOG_WC/20*.txt | tr -d "\r" | grep -aq "End Running!!!"' _ "$win/agent"

echo "service run: $passed passed, $failed failed"
[ "$failed" = 0 ]
