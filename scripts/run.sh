#!/usr/bin/env bash
# The main job: installs, builds, prepares the demo courier database on the
# SQLite-backed stand-in driver, starts the stand-ins of the WeChat and SMS
# providers and runs the agent in the console (-d).
# Ctrl+C ends it. Everything lives in demo/ (recreated with --fresh).
#   scripts/run.sh [--fresh] [--tencent] [--all] [extra CSTessaly switches...]
#     --tencent  SMS go to the Tencent Cloud SMS stand-in instead of the gateway's
#     --all      the console shows every log (also each exchange's request and
#                answer); by default it shows the main log, the road of events
#   scripts/run.sh --update [--check | --update]   the update program's demo
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
fresh=0
tencent=0
all=0
if [ "${1:-}" = "--update" ]; then shift; exec "$root/scripts/update-demo.sh" "$@"; fi
while [ $# -gt 0 ]; do
  case "$1" in
    --fresh) fresh=1 ;;
    --tencent) tencent=1 ;;
    --all) all=1 ;;
    *) break ;;
  esac
  shift
done

"$root/scripts/setup.sh"
"$root/scripts/build.sh" release
build="$root/build/release"
demo="$root/demo"
[ "$fresh" = 1 ] && rm -rf "$demo"
mkdir -p "$demo/odbc" "$demo/agent"

# The agent looks for its files and LOG_WC beside its program.
cp "$build/agent/host/CSTessaly" "$demo/agent/CSTessaly"

# The demo courier database (GBK texts, events inside the look-back windows).
if [ ! -f "$demo/qorvu.db" ]; then
  "$build/tools/demo_db/qorvu_demo_db" "$demo/qorvu.db" "$demo/pandel.db" --accounts 200 --consignments 2000
fi

# A private unixODBC configuration: the registry's data source name on the stand-in driver.
dsn=qorvu
eval "$("$root/testing/odbc/write_demo_config.sh" "$demo" "$build")"

# The registry key, in a file of the demo's own.
export QORVU_REGISTRY="$demo/registry"
"$build/tools/regset/qorvu_regset" --dsn "$dsn" --user sa --password-stdin <<< 8067 >/dev/null

# The delivery providers as stand-ins over TLS (a test CA made at their
# start): the WeChat official account, and the SMS gateway or (--tencent)
# Tencent Cloud SMS.
# OpenIDs beginning oQvA..oQvH belong to users who do not follow the account:
# the WeChat stand-in refuses them (43004), so the log shows failures too.
providers="$demo/providers"
rm -rf "$providers"
mkdir -p "$providers"
script="$root/testing/providers/provider_standin.py"
iconv -f UTF-8 -t CP936 "$root/tools/demo_config/SMS_SET_4S.txt" > "$providers/SMS_SET_4S.txt"
pids=()
stop_providers() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; }
trap stop_providers EXIT
python3 "$script" wechat --dir "$providers" --tls --appid wxdemo0000000000 \
  --secret demo0secret0demo0secret0demo0000 --unsubscribed oQvA,oQvB,oQvC,oQvD,oQvE,oQvF,oQvG,oQvH &
pids+=($!)
if [ "$tencent" = 1 ]; then
  sms_kind=tencent
  python3 "$script" tencent --dir "$providers" --tls --appid 1400000001 --appkey demo-key &
else
  sms_kind=sms
  python3 "$script" sms --dir "$providers" --tls --config "$providers/SMS_SET_4S.txt" &
fi
pids+=($!)
for kind in wechat "$sms_kind"; do
  for _ in $(seq 300); do [ -s "$providers/$kind.port" ] && break; sleep 0.1; done
  [ -s "$providers/$kind.port" ] || { echo "run: the $kind stand-in did not start" >&2; exit 1; }
done
# The agent checks the stand-ins' certificates against the test CA.
export SSL_CERT_FILE="$providers/ca.pem"
wechat_port=$(cat "$providers/wechat.port")
sms_port=$(cat "$providers/$sms_kind.port")

# The demo configuration, GBK like the agent's own files, pointed at the stand-ins.
sed "s/^控制台全部日志=.*/控制台全部日志=$all/" "$root/tools/demo_config/TessalyAgent.ini" |
  iconv -f UTF-8 -t CP936 > "$demo/agent/TessalyAgent.ini"
sed "s/^端口=.*/端口=$wechat_port/" "$root/tools/demo_config/WeChat_Mess.txt" |
  iconv -f UTF-8 -t CP936 > "$demo/agent/WeChat_Mess.txt"
sms_rules="s/^服务器端口=.*/服务器端口=$sms_port/"
# A gateway host in the Tencent domain sends through Tencent Cloud SMS:
# 帐号= is then the SDK AppID, 密码= the App Key.
[ "$tencent" = 1 ] && sms_rules="$sms_rules;s/^帐号=.*/帐号=1400000001/"
{
  sed "$sms_rules" "$root/tools/demo_config/SMS_SET_4S.txt"
  if [ "$tencent" = 1 ]; then printf '腾讯短信域名=127.0.0.1\n'; fi
} | iconv -f UTF-8 -t CP936 > "$demo/agent/SMS_SET_4S.txt"

report="$build/tools/queue_report/qorvu_queue_report"
echo "run: the queue before this run (nstate 0 pending, 1 sent):"
"$report" --save "$demo/queue.before" "$dsn" sa 8067 || true
echo "run: logs in $demo/agent/LOG_WC; press Ctrl+C to stop"
if [ "$all" = 0 ]; then
  echo "run: the console shows the main log; every exchange is in LOG_WC/Tessaly_* and Third_* (--all shows them here too)"
fi
echo "run: what customers received: $providers/wechat.jsonl, $providers/$sms_kind.jsonl"
echo "run: the queue at any time: ODBCSYSINI=$ODBCSYSINI ODBCINSTINI=odbcinst.ini ODBCINI=$ODBCINI $report $dsn"
# Ctrl+C goes to the agent; this script lives on to show what it queued.
trap 'true' INT
status=0
"$demo/agent/CSTessaly" -d "$@" || status=$?
trap - INT
echo "run: notifications in qorvu.dbo.wc_mess now, by type, and what this run did:"
"$report" --since "$demo/queue.before" "$dsn" sa 8067 || true
for kind in wechat "$sms_kind"; do
  echo "run: $kind stand-in accepted $(cat "$providers/$kind.jsonl" 2>/dev/null | wc -l) messages"
done
exit "$status"
