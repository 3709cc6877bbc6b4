#!/usr/bin/env bash
# Operating-system headers belong in src/platform only: no file outside it
# includes one, directly or through the project headers it includes.
set -euo pipefail
cd "$(dirname "$0")/.."
pattern='#include <(windows\.h|winsock2\.h|ws2tcpip\.h|iphlpapi\.h|shellapi\.h|sys/|netinet/|arpa/|unistd\.h|poll\.h|fcntl\.h|dirent\.h|spawn\.h|signal\.h|pthread\.h|netdb\.h|ifaddrs\.h|time\.h|FL/|X11/|openssl/)'

# The project headers (src/DIR/NAME.h) a file includes, one a line.
project_includes() {
  sed -nE 's|^[[:space:]]*#[[:space:]]*include "([a-z_]+/[a-z0-9_]+\.h)".*|src/\1|p' "$1"
}

# Sets `chain` to how `file` reaches an OS header, itself or through project
# headers, or to "" when it does not. Results are remembered per file.
declare -A reaches=()  # file -> "" (clean) or its chain to an OS header
find_chain() {
  local file=$1 found="" hit used
  if [[ -v reaches[$file] ]]; then
    chain=${reaches[$file]}
    return
  fi
  reaches[$file]=""  # an include cycle ends here
  hit=$(grep -nE -m 1 "$pattern" "$file" || true)
  if [[ -n $hit ]]; then
    found="$file:$hit"
  else
    for used in $(project_includes "$file"); do
      [[ -f $used ]] || continue
      find_chain "$used"
      if [[ -n $chain ]]; then
        found="$file -> $chain"
        break
      fi
    done
  fi
  reaches[$file]=$found
  chain=$found
}

status=0
while IFS= read -r file; do
  find_chain "$file"
  if [[ -n $chain ]]; then
    echo "$chain" >&2
    status=1
  fi
done < <(find src -name '*.cpp' -o -name '*.h' | grep -v '^src/platform/' | sort)
if [[ $status -ne 0 ]]; then
  echo "OS headers reached outside src/platform (above)" >&2
  exit 1
fi
# OpenSSL serves the TLS layer alone: its types stay out of every file but
# the posix TLS ones, so that the Windows build can put its own TLS behind
# the same headers.
if grep -rnE '#include <openssl/' src --include='*.cpp' --include='*.h' \
    | grep -vE '^src/platform/tls/tls_[a-z_]*posix\.(cpp|h):'; then
  echo "OpenSSL headers outside src/platform/tls/tls_*posix files (above)" >&2
  exit 1
fi
echo "OS headers only in src/platform"
