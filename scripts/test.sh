#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test.
#   scripts/test.sh [release|asan|windows]
# windows: the Windows programs cross-built with mingw-w64, their tests under
# Wine (a private prefix in build/windows/wineprefix), then the end-to-end
# service run and the update program's run against the Linux build's
# stand-ins.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
flavour=${1:-release}
if [ "$flavour" = windows ]; then
  "$root/scripts/setup.sh" windows
  "$root/scripts/build.sh" release  # the stand-ins the Windows run talks to
  "$root/scripts/build.sh" windows
  export WINEPREFIX="$root/build/windows/wineprefix" WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree,mshtml="
  "$root/scripts/wine-prefix.sh" "$WINEPREFIX"
  # The Linux build's code page tables, which the Windows ones must equal.
  export QORVU_LINUX_GBK_TABLE="$root/build/windows/linux-gbk-table.bin"
  "$root/build/release/tests/agent/text/gbk_table_dump" "$QORVU_LINUX_GBK_TABLE"
  (cd "$root/build/windows" && ctest --output-on-failure -j "$(nproc)" --timeout 300)
  wineserver -k 2>/dev/null || true
  "$root/tests/windows/service_run.sh" "$root/build/release" "$root/build/windows"
  # The update program's window and service operations; its screenshots stay
  # in build/windows/update-run-shots.
  exec "$root/tests/windows/update_run.sh" "$root/build/release" "$root/build/windows"
fi
"$root/scripts/setup.sh"
"$root/scripts/build.sh" "$flavour"
cd "$root/build/$flavour"
ctest --output-on-failure -j "$(nproc)" --timeout 300
