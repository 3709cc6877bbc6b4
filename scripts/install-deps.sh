#!/usr/bin/env bash
# Installs what building, running and testing need, on Debian, when missing.
set -euo pipefail

# curl, lftp, wget, ncftp, busybox, tnftp and python3 are the clients of the
# interop tests and of the client run; dpkg-dev (dpkg-shlibdeps) and file let
# CPack compute the package's dependencies.
# mingw-w64 cross-builds the Windows program (googletest's sources are
# built with it) and wine runs it.
packages=(build-essential cmake ninja-build pkg-config libgtest-dev libgmock-dev googletest
          libfltk1.3-dev xvfb xauth curl lftp wget ncftp busybox tnftp python3 dpkg-dev file
          libssl-dev g++-mingw-w64-x86-64-posix wine wine64)
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" \
    || missing+=("$package")
done
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  sudo_cmd=()
  [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}" >/dev/null
fi
