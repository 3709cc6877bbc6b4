#!/usr/bin/env bash
# Builds and runs every test: a normal build, the Debian package built from it
# and checked, the Windows program cross-built and tested under wine, then the
# suite under AddressSanitizer with UndefinedBehaviorSanitizer, and under
# ThreadSanitizer.
# QFTP_SANITIZERS="" runs without the sanitizer builds, QFTP_WINDOWS=0
# without the Windows one.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/check-doc-names.sh
bash scripts/install-deps.sh

sanitizers=${QFTP_SANITIZERS-address thread}
jobs=$(nproc)

# The window tests need a display: a private virtual one.
if [[ -z "${DISPLAY:-}" ]] && command -v Xvfb >/dev/null; then
  display=":$((100 + RANDOM % 800))"
  # -noreset: the server would otherwise reset whenever its last client
  # leaves, refusing the next test's connection for a moment.
  Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp -noreset >/dev/null 2>&1 &
  xvfb_pid=$!
  trap 'kill $xvfb_pid 2>/dev/null || true' EXIT
  export DISPLAY=$display
  for _ in $(seq 50); do [[ -e /tmp/.X11-unix/X${display#:} ]] && break; sleep 0.1; done
fi

# QFTP_TEST_JOBS: how many tests run at once (default: one per core).
run_suite() {
  local dir=$1; shift
  local began=$SECONDS
  echo "== building $dir"
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" -j"$jobs"
  echo "== testing $dir (built in $((SECONDS - began)) s)"
  began=$SECONDS
  ctest --test-dir "$dir" --output-on-failure -j"${QFTP_TEST_JOBS:-$jobs}"
  echo "== tested $dir in $((SECONDS - began)) s"
}

# Line tables are all the debug information a failure's backtrace needs, and
# full debug information makes every compile a third slower.
line_tables=(-DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_DEBUG="-g1")

# The Windows build in a wine prefix of its own, made before anything runs in
# it (tests started at once would race to make it); no Mono or Gecko
# installers, whose dialogs would wait for a click.
run_windows_suite() {
  WINEPREFIX=$(mktemp -d /tmp/quenmore-wine.XXXXXX)
  export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree=;mshtml="
  wineboot --init >/dev/null 2>&1 || true
  # Wine's own window frames: without a window manager, a managed window
  # waits 2 s for one each time it is hidden.
  wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1 || true
  run_suite build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQFTP_WERROR=ON -DQFTP_BUILD_BENCH=OFF "${line_tables[@]}"
  wineserver -k >/dev/null 2>&1 || true
  rm -rf "$WINEPREFIX"
}

run_suite build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQFTP_WERROR=ON "${line_tables[@]}"
bash scripts/check-package.sh build
if [[ "${QFTP_WINDOWS:-1}" != 0 ]]; then
  run_windows_suite
fi
for sanitizer in $sanitizers; do
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  ASAN_OPTIONS="detect_leaks=1:abort_on_error=1" \
  LSAN_OPTIONS="suppressions=$PWD/scripts/lsan.supp" \
  UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
  QFTP_TEST_JOBS=$((jobs * 2)) \
    run_suite "build-$sanitizer" -DCMAKE_BUILD_TYPE=Debug -DQFTP_SANITIZE="$sanitizer" -DQFTP_WERROR=ON \
      -DQFTP_BUILD_BENCH=OFF "${line_tables[@]}"
done
