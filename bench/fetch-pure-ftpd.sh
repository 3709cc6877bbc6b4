#!/usr/bin/env bash
# Unpacks pure-ftpd from Debian's package into a folder for the benchmarks,
# which start it as a plain child process. Debian's pure-ftpd and vsftpd
# packages conflict, so the package is never installed: it is downloaded and
# unpacked (dpkg-deb -x), and only the libraries its binary links against are
# installed with apt-get. No service is enabled or started.
#   bench/fetch-pure-ftpd.sh [FOLDER]   (default: build/bench-peers/pure-ftpd)
# The binary lands in FOLDER/usr/sbin/pure-ftpd.
set -euo pipefail
cd "$(dirname "$0")/.."
target=${1:-build/bench-peers/pure-ftpd}
mkdir -p "$target"
target=$(cd "$target" && pwd)

download=$(mktemp -d)
trap 'rm -rf "$download"' EXIT
# The binary needs nothing from pure-ftpd-common (configuration wrappers and
# debconf scripts), so only the server's own package is fetched.
(cd "$download" && apt-get download pure-ftpd)
deb=$(ls "$download"/pure-ftpd_*.deb)
dpkg-deb -x "$deb" "$target"

# The shared libraries from its Depends: (the rest of that line names the
# service wrappers, which a benchmark does not use). Those already installed
# are left at their version.
libraries=$(dpkg-deb -f "$deb" Depends | tr ',' '\n' | sed -E 's/^ *([^ (|]+).*/\1/' |
  grep -E '^lib' || true)
# shellcheck disable=SC2086
apt-get install -y --no-install-recommends --no-upgrade $libraries

binary=$target/usr/sbin/pure-ftpd
if ldd "$binary" | grep -q 'not found'; then
  ldd "$binary" >&2
  echo "pure-ftpd: libraries missing (above)" >&2
  exit 1
fi
echo "pure-ftpd $(dpkg-deb -f "$deb" Version) unpacked: $binary"
