#!/usr/bin/env bash
# Operating-system headers belong in src/platform only.
set -euo pipefail
cd "$(dirname "$0")/.."
pattern='#include <(windows\.h|winsock2\.h|ws2tcpip\.h|iphlpapi\.h|shellapi\.h|sys/|netinet/|arpa/|unistd\.h|poll\.h|fcntl\.h|dirent\.h|spawn\.h|signal\.h|pthread\.h|netdb\.h|ifaddrs\.h|time\.h|FL/|X11/)'
if grep -rnE "$pattern" src --include='*.cpp' --include='*.h' | grep -v '^src/platform/'; then
  echo "OS headers outside src/platform (above)" >&2
  exit 1
fi
# OpenSSL serves the TLS layer alone: its types stay out of tls.h and every
# other file, so that the Windows build can put its own TLS behind it.
if grep -rnE '#include <openssl/' src --include='*.cpp' --include='*.h' \
    | grep -vE '^src/platform/tls_[a-z_]*posix\.(cpp|h):'; then
  echo "OpenSSL headers outside src/platform/tls_*posix files (above)" >&2
  exit 1
fi
echo "OS headers only in src/platform"
