#!/usr/bin/env bash
# Builds OpenSSL's static libraries for x86_64 Windows (mingw-w64) from
# Debian's own source package of the OpenSSL that the Linux build links, once:
# the result is cached outside the checkout and reused while the version is
# unchanged. Prints the folder that holds include/ and lib/.
#
# The source comes through apt with a source list of its own, given for these
# calls only, so the machine's apt configuration is not changed.
set -euo pipefail

installed=$(dpkg-query -W -f='${Version}' libssl-dev)
cache=${QORVU_CACHE:-/var/cache/qorvu}
# A build of the installed version, or of another 3.0 release when the
# archive no longer serves the installed one's source.
for built in "$cache"/openssl-mingw64-"$installed" "$cache"/openssl-mingw64-3.0.*; do
  if [ -f "$built/lib/libssl.a" ] && [ -f "$built/lib/libcrypto.a" ]; then
    echo "$built"
    exit 0
  fi
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/lists/partial" "$work/src"
cat > "$work/sources.list" <<LIST
deb-src http://deb.debian.org/debian bookworm main
deb-src http://deb.debian.org/debian bookworm-updates main
deb-src http://deb.debian.org/debian-security bookworm-security main
LIST
apt_opts=(-o "Dir::Etc::SourceList=$work/sources.list" -o "Dir::Etc::SourceParts=/dev/null"
          -o "Dir::State::Lists=$work/lists" -o "Dir::Cache=$work/cache"
          -o "APT::Sandbox::User=root" -qq)
mkdir -p "$work/cache/archives/partial"
apt-get "${apt_opts[@]}" update >&2
# The installed version first, then the archive's other 3.0 releases, newest first.
candidates=("$installed")
while read -r v; do
  [ "$v" != "$installed" ] && candidates+=("$v")
done < <(apt-cache "${apt_opts[@]}" showsrc openssl | sed -n 's/^Version: //p' |
         grep '^3\.0\.' | sort -rV)
version=
for v in "${candidates[@]}"; do
  echo "mingw-openssl: fetching the source of openssl $v" >&2
  rm -f "$work/src"/*
  if (cd "$work/src" && apt-get "${apt_opts[@]}" source --download-only "openssl=$v" >&2); then
    version=$v
    break
  fi
done
if [ -z "$version" ]; then
  echo "mingw-openssl: no source package of openssl 3.0 could be fetched" >&2
  exit 1
fi
prefix="$cache/openssl-mingw64-$version"
(cd "$work/src" && dpkg-source -x --no-check ./openssl_*.dsc tree >/dev/null)

echo "mingw-openssl: building libssl.a and libcrypto.a for mingw64 (a few minutes)" >&2
cd "$work/src/tree"
./Configure mingw64 --cross-compile-prefix=x86_64-w64-mingw32- no-shared no-tests \
    --prefix="$prefix" --libdir=lib >&2
make -j"$(nproc)" build_libs >&2
mkdir -p "$prefix.tmp/lib" "$prefix.tmp/include"
cp libssl.a libcrypto.a "$prefix.tmp/lib/"
cp -r include/openssl "$prefix.tmp/include/"
rm -rf "$prefix"
mv "$prefix.tmp" "$prefix"
echo "$prefix"
