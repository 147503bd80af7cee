#!/usr/bin/env bash
# Kills the agent with SIGKILL at random moments of its update runs, restarts
# it, and checks that the queue ends up as one clean run leaves it: every
# event queued exactly once (same type, reference and recipient).
#   scripts/soak.sh [kills] [consignments] [seed]     (defaults 100 100000 7)
# A kill "inside an update run" falls between the run's begin and end lines;
# kills that come after the end line are not counted and are tried again.
# Prints where each kill landed (the last scanner line before it) and the
# figures; ends with status 1 when any event is doubled or missing.
#
#   scripts/soak.sh --send [kills] [consignments] [seed]   (defaults 100 3000 7)
# Kills inside send runs instead, with the provider stand-ins (WeChat and the
# SMS gateway over TLS) receiving, until the queue is delivered. A message a
# stand-in accepted more often than once is a double; each stand-in record
# names its queue row by what it carries (template, recipient and values; the
# number and the text of an SMS). Prints the kills (inside a send run, and
# whether that run had delivered rows yet), the doubles, the rows the log
# named as "may have been delivered", and every row marked sent without an
# accepted message; ends with status 1 when a row was marked sent that no
# stand-in accepted, a double was not named in the log, or rows stay pending.
set -euo pipefail
# The whole script is read before it runs (one block), and it runs copies of
# the program and the driver, so that a rebuild or an edit meanwhile changes
# nothing of a soak under way.
{
root=$(cd "$(dirname "$0")/.." && pwd)
mode=update
if [ "${1:-}" = "--send" ]; then mode=send; shift; fi
kills=${1:-100}
if [ "$mode" = send ]; then consignments=${2:-3000}; else consignments=${2:-100000}; fi
seed=${3:-7}

"$root/scripts/setup.sh" >/dev/null
"$root/scripts/build.sh" release >/dev/null
build="$root/build/release"
work=$(mktemp -d)
agent_pid=
cleanup() {
  if [ -n "$agent_pid" ]; then kill -9 "$agent_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/bin"
cp "$build/agent/host/CSTessaly" "$build/testing/odbc/libqorvu_standin_odbc.so" "$work/bin/"

# One folder per run: the program, its configuration, the database and the
# private ODBC and registry files.
prepare() {  # prepare NAME
  local dir="$work/$1"
  mkdir -p "$dir/agent" "$dir/odbc"
  cp "$work/bin/CSTessaly" "$dir/agent/"
  cp "$work/base.db" "$dir/qorvu.db"
  cp "$work/base_pandel.db" "$dir/pandel.db"
  cat > "$dir/odbc/odbcinst.ini" <<INI
[QorvuStandinDriver]
Driver=$work/bin/libqorvu_standin_odbc.so
Threading=0
INI
  cat > "$dir/odbc/odbc.ini" <<INI
[qorvu]
Driver=QorvuStandinDriver
Database=$dir/qorvu.db
Pandel=$dir/pandel.db
INI
  # The demo configuration without the timed notices (they depend on the
  # hour, not on the data) and with the largest batch, so that one run
  # finds every event.
  iconv -f UTF-8 -t CP936 "$root/tools/demo_config/WeChat_Mess.txt" > "$dir/agent/WeChat_Mess.txt"
  grep -v -e '^转发打包余额不足=' -e '^账户欠费通知=' -e '^单次最大票数=' \
    "$root/tools/demo_config/TessalyAgent.ini" | iconv -f UTF-8 -t CP936 > "$dir/agent/TessalyAgent.ini"
  printf '%s\r\n' "$(printf '单次最大票数=50000' | iconv -f UTF-8 -t CP936)" >> "$dir/agent/TessalyAgent.ini"
  QORVU_REGISTRY="$dir/registry" "$build/tools/regset/qorvu_regset" --dsn qorvu --user sa \
    --password-stdin <<< 8067 >/dev/null
}

start_agent() {  # start_agent NAME
  local dir="$work/$1"
  ODBCSYSINI="$dir/odbc" ODBCINSTINI=odbcinst.ini ODBCINI="$dir/odbc/odbc.ini" \
    QORVU_REGISTRY="$dir/registry" "$dir/agent/CSTessaly" -f &
  agent_pid=$!
}

log_of() { cat "$work/$1"/agent/LOG_WC/[0-9]*.txt 2>/dev/null | tr -d '\r'; }
count_in_log() { log_of "$1" | grep -c -F -- "$2" || true; }

# Waits until the log of NAME holds more than N lines containing TEXT.
wait_for() {  # wait_for NAME TEXT N SECONDS
  local deadline=$((SECONDS + $4))
  while [ "$(count_in_log "$1" "$2")" -le "$3" ]; do
    if [ $SECONDS -ge $deadline ]; then echo "soak: no \"$2\" in $4 s" >&2; return 1; fi
    sleep 0.1
  done
}

stop_agent() { kill -TERM "$agent_pid"; wait "$agent_pid" || true; agent_pid=; }
# Kills the agent with SIGKILL at a random moment within SPAN ms from now.
kill_within() {  # kill_within SPAN
  sleep "$(awk -v r=$((RANDOM * 32768 + RANDOM)) -v span=$(($1 > 0 ? $1 : 1)) \
    'BEGIN { printf "%.3f", (r % span) / 1000 }')"
  kill -9 "$agent_pid"
  wait "$agent_pid" 2>/dev/null || true
  agent_pid=
}

queue_counts() {  # the queue of NAME: "type|reference|recipient|rows", sorted
  sqlite3 "$work/$1/qorvu.db" \
    "SELECT ntype, iidref, copenid COLLATE BINARY, COUNT(*) FROM wc_mess GROUP BY 1, 2, 3" | LC_ALL=C sort
}

echo "soak: $consignments consignments, $kills kills inside $mode runs"
"$build/tools/demo_db/qorvu_demo_db" "$work/base.db" "$work/base_pandel.db" \
  --accounts 500 --consignments "$consignments" --seed "$seed" >/dev/null

if [ "$mode" = send ]; then
  . "$root/scripts/soak_send.sh"
  exit
fi

# The reference: one run over a fresh copy, to its end line. Look-back
# windows move with the clock, so events can leave them while the soak goes
# on (never enter: the data stays as it is). A second reference run at the
# end tells which events stayed in; only those must be found in every round.
reference() {  # reference NAME
  prepare "$1"
  start_agent "$1"
  wait_for "$1" "*****End MessUpdateProc" 0 600
  stop_agent
  queue_counts "$1" > "$work/$1.counts"
}
reference clean
run_ms=$(log_of clean | grep -a -o -E 'End MessUpdateProc ok!Time:[0-9]+' | head -1 | grep -o -E '[0-9]+$')
echo "soak: a clean update run took $run_ms ms"

# Rounds: each starts from a fresh copy and ends when a run reaches its end
# line before the kill (the work is done); its queue is then compared with
# the reference, and the next round starts anew, so every kill meets work.
declare -A landed=()
inside=0
outside=0
rounds=0
doubles=0
missing=0
# A round's queue, kept for the comparison at the end.
finish_round() {
  rounds=$((rounds + 1))
  queue_counts soak > "$work/round$rounds.counts"
}
prepare soak
while [ "$inside" -lt "$kills" ]; do
  runs=$(count_in_log soak "***Begin MessUpdateProc")
  ends=$(count_in_log soak "*****End MessUpdateProc")
  start_agent soak
  wait_for soak "***Begin MessUpdateProc" "$runs" 120
  kill_within "$run_ms"  # a random moment within what a whole run takes
  if [ "$(count_in_log soak "*****End MessUpdateProc")" -gt "$ends" ]; then
    outside=$((outside + 1))
    finish_round
    rm -rf "$work/soak"
    prepare soak
    continue
  fi
  inside=$((inside + 1))
  last=$(log_of soak | grep -a -o -E '(Begin|End)_Update_[A-Za-z]+(_[0-9])?|\*\*\*Begin MessUpdateProc' | tail -1)
  case "$last" in
    "***Begin MessUpdateProc") where="before the first scanner" ;;
    Begin_*) where="in ${last#Begin_}" ;;
    End_*) where="after ${last#End_}" ;;
    *) where="unknown" ;;
  esac
  landed[$where]=$(( ${landed[$where]:-0} + 1 ))
done

# The last round: a run to its end, as after any restart.
ends=$(count_in_log soak "*****End MessUpdateProc")
start_agent soak
wait_for soak "*****End MessUpdateProc" "$ends" 600
stop_agent
finish_round

reference clean_end
stable=$(awk -F'|' 'NR == FNR { c[$1 "|" $2 "|" $3] = 1; next } ($1 "|" $2 "|" $3) in c { n++ }
  END { print n + 0 }' "$work/clean.counts" "$work/clean_end.counts")
# An event queued more often in a round than in either reference is
# doubled; one that both references queued and a round did not is missing.
# (An event can also change its type as the clock moves: a forwarded
# consignment leaves the three-hour window of type 19 and is told as type 1;
# the two references bracket that.)
for ((r = 1; r <= rounds; r++)); do
  read -r d m < <(awk -F'|' '
    FILENAME == ARGV[1] { a[$1 "|" $2 "|" $3] = $4; next }
    FILENAME == ARGV[2] { b[$1 "|" $2 "|" $3] = $4; next }
    { k = $1 "|" $2 "|" $3; seen[k] = 1; most = a[k] + 0 > b[k] + 0 ? a[k] + 0 : b[k] + 0
      if ($4 > most) { d += $4 - most; print "doubled: " $0 > "/dev/stderr" } }
    END { for (k in a) if ((k in b) && !(k in seen)) { m++; print "missing: " k > "/dev/stderr" }
          print d + 0, m + 0 }' "$work/clean.counts" "$work/clean_end.counts" "$work/round$r.counts")
  doubles=$((doubles + d))
  missing=$((missing + m))
done
echo "soak: where the $inside kills landed (the $outside that came after a run's end closed a round):"
for where in "${!landed[@]}"; do printf '  %4d  %s\n' "${landed[$where]}" "$where"; done | sort -k2
echo "soak: $rounds rounds from a fresh copy; the clean run queued $(wc -l < "$work/clean.counts")" \
  "events, $stable of them still in their windows at the end; doubled $doubles, missing $missing"
[ "$doubles" -eq 0 ] && [ "$missing" -eq 0 ]
exit
}
