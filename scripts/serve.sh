#!/usr/bin/env bash
# Builds the program and starts it. Arguments go to the program, e.g.
#   scripts/serve.sh --console --port 2121
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target quenmore-ftp
exec build/quenmore-ftp "$@"
