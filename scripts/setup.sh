#!/usr/bin/env bash
# Installs every Debian package the build, the tests, the benchmarks and the
# fuzz targets need. Idempotent: does nothing when all are present.
#   scripts/setup.sh           the Linux build
#   scripts/setup.sh windows   also the Windows cross-build and Wine
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  clang-14 libclang-rt-14-dev
  libssl-dev openssl zlib1g-dev
  unixodbc unixodbc-dev odbcinst libsqlite3-dev sqlite3 libsqliteodbc
  libcurl4-openssl-dev libsystemd-dev libncurses-dev
  python3 tmux nginx
  # the sources from which localedef builds a decimal-comma test locale
  locales
)
if [ "${1:-}" = windows ]; then
  # mingw-w64 with its posix thread model, zlib for it, Wine to run the
  # programs (Xvfb for a run that needs a display, a CJK font for the update
  # program's Chinese window), dpkg-dev to unpack OpenSSL's source package.
  packages+=(mingw-w64 g++-mingw-w64-x86-64-posix libz-mingw-w64-dev wine wine64 dpkg-dev
             xvfb xauth fonts-wqy-microhei)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update
  "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
fi
