#!/usr/bin/env bash
# Configures and builds one flavour of the tree.
#   scripts/build.sh [release|asan|fuzz|windows]   (default release)
# windows cross-compiles the agent, qorvu_regset and their Windows tests with
# mingw-w64 (OpenSSL built once from Debian's source, scripts/mingw-openssl.sh).
# The build folder is build/<flavour>.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
flavour=${1:-release}
dir="$root/build/$flavour"
args=(-G Ninja -S "$root" -B "$dir")
case "$flavour" in
  release) args+=(-DCMAKE_BUILD_TYPE=RelWithDebInfo) ;;
  asan)    args+=(-DCMAKE_BUILD_TYPE=Debug -DQORVU_SANITIZE=ON) ;;
  fuzz)    args+=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DQORVU_FUZZ=ON
                  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14) ;;
  windows) openssl=$("$root/scripts/mingw-openssl.sh")
           # -O2 as the Linux flavour (GCC 12's -O3 warns falsely of strings
           # in arrays of test cases).
           args+=(-DCMAKE_BUILD_TYPE=Release
                  "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG" "-DCMAKE_C_FLAGS_RELEASE=-O2 -DNDEBUG"
                  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake"
                  -DOPENSSL_INCLUDE_DIR="$openssl/include"
                  -DOPENSSL_CRYPTO_LIBRARY="$openssl/lib/libcrypto.a"
                  -DOPENSSL_SSL_LIBRARY="$openssl/lib/libssl.a"
                  -DLIB_EAY="$openssl/lib/libcrypto.a" -DSSL_EAY="$openssl/lib/libssl.a") ;;
  *) echo "unknown flavour $flavour" >&2; exit 2 ;;
esac
cmake "${args[@]}" >/dev/null
cmake --build "$dir" -j "$(nproc)"
