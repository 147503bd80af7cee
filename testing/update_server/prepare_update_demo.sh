#!/usr/bin/env bash
# Prepares the update program's demo in a folder: a courier database with
# installed versions (Qorvu 3.80, web platform 7.0) on the stand-in ODBC
# driver, the registry file, services as units of the stand-in systemctl
# (CSTessaly and the web server apache2, both running), and a release offering
# 3.83 with its scripts, web platform 7.1 and a new CSTessaly build, served by
# the stand-in update server in the background.
#   prepare_update_demo.sh DEMO_FOLDER BUILD_FOLDER
# Writes DEMO_FOLDER/env.sh, to be sourced before QorvuServerUpdate runs,
# DEMO_FOLDER/versions.sh, which prints the versions the database holds, and
# DEMO_FOLDER/server.pid (the server ends with the shell that sourced nothing:
# kill it by that pid when done). QORVU_DEMO_AGENT_BUILD names the file the
# release offers as the new CSTessaly (default: the build's own);
# QORVU_DEMO_BEHAVIOURS a behaviours file for the update server.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
demo=$1
build=$2
rm -rf "$demo"
mkdir -p "$demo/odbc" "$demo/program" "$demo/agent" "$demo/units" "$demo/www/cgi-bin" "$demo/sql"

cp "$build/updater/QorvuServerUpdate" "$demo/program/"
cp "$build/agent/host/CSTessaly" "$demo/agent/CSTessaly"
printf 'old web module' > "$demo/www/cgi-bin/Pandel.dll"

"$build/tools/demo_db/qorvu_demo_db" "$demo/qorvu.db" "$demo/pandel.db" --accounts 20 --consignments 100 >/dev/null
# A private unixODBC configuration: the registry's data source name on the stand-in driver.
dsn=qorvu
eval "$("$root/testing/odbc/write_demo_config.sh" "$demo" "$build")"
export QORVU_REGISTRY="$demo/registry"
"$build/tools/regset/qorvu_regset" --dsn "$dsn" --user sa --password-stdin <<< 8067 >/dev/null

# isql on the demo's data source (statements on stdin, extra isql switches as
# arguments). isql is not instrumented: with a sanitizer build of the driver
# it needs the runtime preloaded (QORVU_ISQL_PRELOAD, set by such tests).
cat > "$demo/sql.sh" <<SH
#!/usr/bin/env bash
if [ -n "\${QORVU_ISQL_PRELOAD:-}" ]; then
  export LD_PRELOAD="\$QORVU_ISQL_PRELOAD" ASAN_OPTIONS=detect_leaks=0
fi
exec isql -b "\$@" $dsn sa 8067
SH
chmod +x "$demo/sql.sh"
# The installed versions as the demo shows them at its end: every row of
# sys_version and sys_server_update, without isql's row-count notice.
cat > "$demo/versions.sh" <<SH
#!/usr/bin/env bash
for query in "SELECT cversion FROM qorvu.dbo.sys_version ORDER BY cversion DESC" \\
             "SELECT ii, nn FROM qorvu.dbo.sys_server_update ORDER BY ii"; do
  echo "\$query" | "$demo/sql.sh" | grep -v '^SQLRowCount returns'
done
SH
chmod +x "$demo/versions.sh"
sql() { "$demo/sql.sh" >/dev/null; }
# The installed versions.
sql <<SQL
DELETE FROM qorvu.dbo.sys_version
INSERT INTO qorvu.dbo.sys_version(cversion) VALUES('3.80')
DELETE FROM qorvu.dbo.sys_server_update
INSERT INTO qorvu.dbo.sys_server_update(ii,nn,cname,cdesc) VALUES(5,380,'CSTessaly','')
INSERT INTO qorvu.dbo.sys_server_update(ii,nn,cname,cdesc) VALUES(2,900,'Pandel','')
UPDATE pandel.dbo.web_main SET wcroot='$demo/www/' WHERE wcid=1
DELETE FROM pandel.dbo.sys_version
INSERT INTO pandel.dbo.sys_version(cversion) VALUES('7.0')
SQL

# The services: the agent runs, the web server runs.
cat > "$demo/units/CSTessaly.service" <<UNIT
ActiveState=active
ExecStart=$demo/agent/CSTessaly
UNIT
cat > "$demo/units/apache2.service" <<UNIT
ActiveState=active
ExecStart=/usr/sbin/apache2
UNIT

# The release: three database scripts, one web platform script and CSTessaly.
for v in 381 382 383; do
  printf 'CREATE TABLE qorvu.dbo.demo_%s(a INT)\r\nGO\r\nINSERT INTO qorvu.dbo.demo_%s(a) VALUES(1)\r\nGO\r\nINSERT INTO qorvu.dbo.sys_version(cversion) VALUES(%s)\r\nGO\r\n' \
    "$v" "$v" "'${v:0:1}.${v:1:2}'" > "$demo/sql/update$v.sql"
done
printf "INSERT INTO pandel.dbo.sys_version(cversion) VALUES('7.1')\r\nGO\r\n" > "$demo/sql/v71.sql"
python3 "$root/testing/update_server/make_release.py" "$demo/release" --db 3.83 --web 7.1 \
  --script "381=$demo/sql/update381.sql" --script "382=$demo/sql/update382.sql" --script "383=$demo/sql/update383.sql" \
  --web-script "71=$demo/sql/v71.sql" \
  --component "Tessalym=383:${QORVU_DEMO_AGENT_BUILD:-$build/agent/host/CSTessaly}:新版微信通知服务"

behaviours=()
[ -n "${QORVU_DEMO_BEHAVIOURS:-}" ] && behaviours=(--behaviours "$QORVU_DEMO_BEHAVIOURS")
setsid python3 "$root/testing/update_server/update_server.py" "$demo/release" --log "$demo/requests.log" "${behaviours[@]}" \
  > "$demo/server.out" 2>/dev/null < /dev/null &
echo $! > "$demo/server.pid"
for _ in $(seq 100); do grep -q PORT "$demo/server.out" 2>/dev/null && break; sleep 0.1; done
port=$(sed -n 's/^PORT //p' "$demo/server.out")
[ -n "$port" ] || { echo "prepare_update_demo: the update server did not start" >&2; exit 1; }

cat > "$demo/env.sh" <<ENV
export ODBCSYSINI="$ODBCSYSINI" ODBCINSTINI=odbcinst.ini ODBCINI="$ODBCINI"
export QORVU_REGISTRY="$QORVU_REGISTRY"
export PATH="$root/testing/systemctl:\$PATH" QORVU_STANDIN_UNITS="$demo/units" QORVU_SYSTEMD_BOOTED_MARKER="$demo/units"
export QORVU_UPDATE_SERVER="127.0.0.1:$port" QORVU_UPDATE_SERVER2="127.0.0.1:$port" QORVU_WEB_UNIT=apache2
ENV

