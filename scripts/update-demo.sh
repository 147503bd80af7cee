#!/usr/bin/env bash
# The update program's demo: a courier database with installed versions
# (Qorvu 3.80, web platform 7.0), a stand-in update server offering 3.83 with
# its scripts, web platform 7.1 and a new CSTessaly build, and
# QorvuServerUpdate in the terminal. Services are units of a stand-in
# systemctl (this machine's systemd is left alone). Everything lives in
# demo-update/, made anew at every start.
#   scripts/update-demo.sh [--check | --update]   (switches go to QorvuServerUpdate)
#   scripts/update-demo.sh --windows [...]   the Windows program under Wine
#                                            (scripts/update-demo-windows.sh)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if [ "${1:-}" = --windows ]; then
  shift
  exec "$root/scripts/update-demo-windows.sh" "$@"
fi
"$root/scripts/setup.sh"
"$root/scripts/build.sh" release
build="$root/build/release"
demo="$root/demo-update"
"$root/testing/update_server/prepare_update_demo.sh" "$demo" "$build"
# The update server was started by the preparation; it ends with this script.
trap 'kill "$(cat "$demo/server.pid")" 2>/dev/null || true' EXIT
# shellcheck disable=SC1091
source "$demo/env.sh"

status=0
"$demo/program/QorvuServerUpdate" "$@" || status=$?
echo "demo: versions in the database now:"
"$demo/versions.sh" || true
exit "$status"
