#!/usr/bin/env bash
# Prepares the update program's demo for QorvuServerUpdate.exe under Wine:
# the Linux demo's database, release and update server (prepare_update_demo.sh),
# and a Windows machine of its own (a private Wine prefix) with the registry
# values written by qorvu_regset.exe, the web site's folder as a Windows path,
# and the services CSTessaly and W3SVC in Wine's service manager, both
# running. Both services are the do-nothing stand-in service; the release
# offers a new build of it as the new CSTessaly.
#   prepare_update_demo_windows.sh DEMO_FOLDER LINUX_BUILD WINDOWS_BUILD [--stop-ms N]
# --stop-ms: how long CSTessaly takes to stop (a service that does not stop
# in time). Writes DEMO_FOLDER/env-windows.sh, to be sourced before the
# program runs; the Wine server stays up (wineserver -k ends the machine).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
demo=$1
linux=$(cd "$2" && pwd)
windows=$(cd "$3" && pwd)
stopMs=0
[ "${4:-}" = --stop-ms ] && stopMs=$5

# A machine left from an earlier demo in the folder ends first.
[ -d "$demo/wineprefix" ] && WINEPREFIX="$demo/wineprefix" wineserver -k 2>/dev/null || true
QORVU_DEMO_AGENT_BUILD="$windows/testing/standin_service/standin_service.exe" \
  "$here/prepare_update_demo.sh" "$demo" "$linux"
# shellcheck disable=SC1091
source "$demo/env.sh"

export WINEPREFIX="$demo/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
"$root/scripts/wine-prefix.sh" "$WINEPREFIX"
# The dialog's 9-point SimSun, and the system's texts in Chinese, from the
# CJK font this machine has.
wine reg add 'HKCU\Software\Wine\Fonts\Replacements' /v SimSun /t REG_SZ \
  /d "WenQuanYi Micro Hei" /f </dev/null >/dev/null 2>&1
# Without a window manager (a virtual display) Wine draws the windows' title
# bars itself.
wine reg add 'HKCU\Software\Wine\X11 Driver' /v Decorated /t REG_SZ /d N /f </dev/null >/dev/null 2>&1
# One Wine server for the whole demo: a restart would be a reboot, after
# which the machine starts its services by itself.
wineserver -k 2>/dev/null || true
wineserver -p
wine cmd /c exit </dev/null >/dev/null 2>&1 || true

mkdir -p "$demo/win/program" "$demo/win/agent" "$demo/win/w3svc"
cp "$windows/updater/QorvuServerUpdate.exe" "$windows/tools/regset/qorvu_regset.exe" "$demo/win/program/"
cp "$windows/testing/standin_service/standin_service.exe" "$demo/win/agent/CSTessaly.exe"
cp "$windows/testing/standin_service/standin_service.exe" "$demo/win/w3svc/w3svc.exe"
wine "$demo/win/program/qorvu_regset.exe" --dsn qorvu --user sa --password-stdin <<<8067 >/dev/null 2>&1

service() {  # service NAME EXE [ARGS]
  local name=$1 exe
  exe=$(winepath -w "$2")
  shift 2
  wine sc create "$name" binpath= "\"$exe\" $name $*" start= demand </dev/null >/dev/null 2>&1
  wine sc start "$name" </dev/null >/dev/null 2>&1
}
service CSTessaly "$demo/win/agent/CSTessaly.exe" --stop-ms "$stopMs"
service W3SVC "$demo/win/w3svc/w3svc.exe"

www=$(winepath -w "$demo/www")
"$demo/sql.sh" >/dev/null <<SQL
UPDATE pandel.dbo.web_main SET wcroot='$www\\' WHERE wcid=1
SQL

cat > "$demo/env-windows.sh" <<ENV
export WINEPREFIX="$WINEPREFIX" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export ODBCSYSINI="$ODBCSYSINI" ODBCINSTINI=odbcinst.ini ODBCINI="$ODBCINI"
export QORVU_UPDATE_SERVER="$QORVU_UPDATE_SERVER" QORVU_UPDATE_SERVER2="$QORVU_UPDATE_SERVER2"
ENV
