#!/usr/bin/env bash
# Builds the Debian package from a built tree and checks it: its contents and
# control data, then the program unpacked from it (dpkg-deb -x, nothing is
# installed) started in console mode on a free port until it greets, and
# stopped with SIGTERM, which must end it with status 0.
#   scripts/check-package.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}

echo "== packaging $build"
rm -rf "$build/package"
if ! cpack --config "$build/CPackConfig.cmake" -B "$build/package" >"$build/cpack.log" 2>&1; then
  cat "$build/cpack.log" >&2
  exit 1
fi
deb=$(ls "$build"/package/quenmore-ftp_*.deb)
echo "built $deb"

work=$(mktemp -d)
program_pid=
cleanup() {
  [[ -n $program_pid ]] && kill -KILL "$program_pid" 2>/dev/null
  exec 3<&- 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "package check failed: $*" >&2; exit 1; }

dpkg-deb -x "$deb" "$work/root"
for path in usr/bin/quenmore-ftp usr/share/applications/quenmore-ftp.desktop \
    usr/share/icons/hicolor/scalable/apps/quenmore-ftp.svg usr/share/man/man1/quenmore-ftp.1 \
    usr/share/doc/quenmore-ftp/quenmore-ftp.ini.example etc/quenmore-ftp.ini; do
  [[ -f $work/root/$path ]] || fail "missing /$path"
done
[[ -d $work/root/srv/quenmore-ftp ]] || fail "missing /srv/quenmore-ftp"
grep -qx 'DataDir=/srv/quenmore-ftp' "$work/root/etc/quenmore-ftp.ini" || fail "/etc file's DataDir"
[[ $(dpkg-deb -f "$deb" Package) == quenmore-ftp ]] || fail "package name"
dpkg-deb -f "$deb" Depends | grep -q libfltk || fail "Depends lacks FLTK: $(dpkg-deb -f "$deb" Depends)"
dpkg-deb --ctrl-tarfile "$deb" | tar -xO ./conffiles | grep -qx /etc/quenmore-ftp.ini \
  || fail "/etc/quenmore-ftp.ini is not a conffile"

program=$work/root/usr/bin/quenmore-ftp
"$program" --version | grep -q '^quenmore-ftp [0-9]' || fail "--version"

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
data_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
mkdir "$work/data"
printf '[AppSettings]\nDataDir=%s\n' "$work/data" >"$work/settings.ini"
"$program" --console --port "$port" --data-port "$data_port" --settings "$work/settings.ini" \
  >"$work/out" 2>"$work/err" </dev/null &
program_pid=$!

greeting=
for _ in $(seq 100); do
  if { exec 3<>"/dev/tcp/127.0.0.1/$port"; } 2>/dev/null; then
    IFS= read -r -t 5 greeting <&3 || true
    break
  fi
  kill -0 "$program_pid" 2>/dev/null || fail "the program ended: $(cat "$work/err")"
  sleep 0.05
done
[[ $greeting == $'220 Quenmore FTP Server ready.\r' ]] || fail "greeting: '$greeting'"
printf 'QUIT\r\n' >&3
IFS= read -r -t 5 goodbye <&3 || true
exec 3<&-
[[ $goodbye == $'221 Goodbye.\r' ]] || fail "QUIT answer: '$goodbye'"

kill -TERM "$program_pid"
for _ in $(seq 100); do
  kill -0 "$program_pid" 2>/dev/null || break
  sleep 0.05
done
kill -0 "$program_pid" 2>/dev/null && fail "still running 5 s after SIGTERM"
status=0
wait "$program_pid" || status=$?
program_pid=
[[ $status -eq 0 ]] || fail "exit status $status after SIGTERM"
[[ ! -s $work/err ]] || fail "standard error: $(cat "$work/err")"
grep -q ' disonnected$' "$work/out" || fail "no disconnection line in the log"
echo "package check passed: installed files, control data, greeting and clean stop"
