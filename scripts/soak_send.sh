# The send-run part of scripts/soak.sh (sourced by it with --send, after the
# database was generated; uses its functions and variables): kills inside
# send runs, with the provider stand-ins receiving, then the doubles counted
# against what the stand-ins accepted.
{
providers="$work/providers"
mkdir -p "$providers"
iconv -f UTF-8 -t CP936 "$root/tools/demo_config/SMS_SET_4S.txt" > "$providers/SMS_SET_4S.txt"
standins=()
stop_standins() {
  for p in "${standins[@]}"; do kill "$p" 2>/dev/null || true; done
}
trap 'stop_standins; cleanup' EXIT
python3 "$root/testing/providers/provider_standin.py" wechat --dir "$providers" --tls \
  --appid wxdemo0000000000 --secret demo0secret0demo0secret0demo0000 &
standins+=($!)
python3 "$root/testing/providers/provider_standin.py" sms --dir "$providers" --tls \
  --config "$providers/SMS_SET_4S.txt" &
standins+=($!)
for kind in wechat sms; do
  for _ in $(seq 300); do [ -s "$providers/$kind.port" ] && break; sleep 0.1; done
  [ -s "$providers/$kind.port" ] || { echo "soak: the $kind stand-in did not start" >&2; exit 1; }
done
export SSL_CERT_FILE="$providers/ca.pem"

prepare soak
sed "s/^端口=.*/端口=$(cat "$providers/wechat.port")/" "$root/tools/demo_config/WeChat_Mess.txt" |
  iconv -f UTF-8 -t CP936 > "$work/soak/agent/WeChat_Mess.txt"
sed "s/^服务器端口=.*/服务器端口=$(cat "$providers/sms.port")/" \
  "$root/tools/demo_config/SMS_SET_4S.txt" | iconv -f UTF-8 -t CP936 > "$work/soak/agent/SMS_SET_4S.txt"

pending() { sqlite3 "$work/soak/qorvu.db" "SELECT COUNT(*) FROM wc_mess WHERE nstate=0"; }
accepted() { { cat "$providers"/wechat.jsonl "$providers"/sms.jsonl 2>/dev/null || true; } | wc -l; }

# A first send run, whole, gives the span the kills are drawn from.
start_agent soak
wait_for soak "*****End MessSendProc" 0 600
run_ms=$(log_of soak | grep -a -o -E 'End MessSendProc ok!Time:[0-9]+' | head -1 | grep -o -E '[0-9]+$')
echo "soak: $(pending) rows pending after the first send run, which took $run_ms ms"
if [ "$(pending)" -lt $((kills * 30)) ]; then
  echo "soak: fewer rows than the kills may need; use more consignments" >&2
fi

inside=0
delivering=0
outside=0
while [ "$inside" -lt "$kills" ]; do
  begins=$(count_in_log soak "***Begin MessSendProc")
  wait_for soak "***Begin MessSendProc" "$begins" 120
  before=$(accepted)
  kill_within "$run_ms"
  if [ "$(count_in_log soak "*****End MessSendProc")" -le "$begins" ]; then
    inside=$((inside + 1))
    if [ "$(accepted)" -gt "$before" ]; then delivering=$((delivering + 1)); fi
  else
    outside=$((outside + 1))
  fi
  start_agent soak
done

# The rest of the queue goes out undisturbed, until a send run finds nothing
# left to try (rows a stand-in refuses stay pending and are passed over).
empty=$(count_in_log soak "*****End DoMessSend ok!Try:0,")
wait_for soak "*****End DoMessSend ok!Try:0," "$empty" 1800
stop_agent
# Every record to its queue row: a WeChat message by its msgid (the row keeps
# the msgid of the delivery it recorded), an SMS by its number and its text
# (the row keeps the text without the signature). A record whose msgid no row
# keeps was accepted, but the agent died before its row said so: the same
# message (template, recipient and values) was then sent again.
log_of soak > "$work/soak.log"
status=0
python3 - "$work/soak/qorvu.db" "$providers" "$work/soak.log" "$work/base.db" <<'PY' || status=$?
import collections, json, re, sqlite3, sys
db, folder, log, base = sys.argv[1:5]
# Rows the generated database holds as sent already are history, not the soak's.
history = {r[0] for r in sqlite3.connect(base).execute("SELECT iid FROM wc_mess WHERE nstate=1")}
rows = [r for r in sqlite3.connect(db).execute(
    "SELECT iid, nstate, copenid, msgid, CAST(ctext AS BLOB) FROM wc_mess").fetchall()
        if r[0] not in history]
named = {int(m) for m in re.findall(rb"\*id:(\d+) in flight when the agent ended: may have been delivered",
                                   open(log, "rb").read())}
def records(kind):
    try:
        with open("%s/%s.jsonl" % (folder, kind), encoding="utf-8") as f:
            return [json.loads(line) for line in f if line.strip()]
    except OSError:
        return []
signature = "【演示快递】"
wechat, sms = records("wechat"), records("sms")
by_msgid = {str(r[3]): r for r in rows}
def content(record):
    return json.dumps({k: v for k, v in record.items() if k != "msgid"}, sort_keys=True)
row_of_content = {}
for record in wechat:
    row = by_msgid.get(str(record["msgid"]))
    if row is not None:
        row_of_content[content(record)] = row[0]
doubles, unnamed, unsent = [], [], []
for record in wechat:
    if str(record["msgid"]) not in by_msgid:
        iid = row_of_content.get(content(record))
        doubles.append(iid)
sms_count = collections.Counter((r["mobile"], r["text"]) for r in sms)
wechat_msgids = {str(r["msgid"]) for r in wechat}
for iid, nstate, openid, msgid, ctext in rows:
    if nstate != 1:
        continue
    if openid.isdigit():
        text = (ctext or b"").decode("gbk", errors="replace") + signature
        n = sms_count.get((openid, text), 0)
        if n == 0:
            unsent.append(iid)
        doubles.extend([iid] * (n - 1))
    elif msgid not in wechat_msgids:
        unsent.append(iid)
unnamed = [iid for iid in doubles if iid not in named]
for iid in unsent[:20]:
    print("soak: row %d marked sent without an accepted message" % iid)
pending = sum(1 for r in rows if r[1] == 0)
print("soak: %d rows, %d pending; the stand-ins accepted %d messages" % (len(rows), pending,
      len(wechat) + len(sms)))
print("soak: doubled %d (rows %s), named in the log as may have been delivered %d, "
      "doubles not named %d, marked sent without an accepted message %d"
      % (len(doubles), sorted(i for i in doubles if i is not None)[:20], len(named), len(unnamed),
         len(unsent)))
sys.exit(1 if unnamed or unsent else 0)
PY
echo "soak: $inside kills inside send runs ($delivering while the run had delivered rows), $outside after a run's end"
exit "$status"
}
