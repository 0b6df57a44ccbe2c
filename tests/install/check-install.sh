#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks what lands there: the programs, the
# man pages, the systemd unit (verified by systemd-analyze where it exists), the configuration
# file (kept on a second install), and the desktop entry when the desktop program is built.
# Usage: check-install.sh BUILD_DIR [CMAKE]
set -euo pipefail
build=$1
cmake=${2:-cmake}
prefix=$(mktemp -d "${TMPDIR:-/tmp}/parlavox-install.XXXXXX")
server_pid=
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  rm -rf "$prefix"
}
trap cleanup EXIT
failed=0
fail() { echo "check-install: $*" >&2; failed=1; }

"$cmake" --install "$build" --prefix "$prefix" >/dev/null

expected=(bin/parlavox-server bin/parlavox-cli share/man/man1/parlavox-server.1 share/man/man1/parlavox-cli.1
          lib/systemd/system/parlavox-server.service etc/parlavox/server.conf)
if [ -x "$build/bin/parlavox" ]; then
  expected+=(bin/parlavox share/applications/parlavox.desktop share/icons/hicolor/scalable/apps/parlavox.svg)
fi
for file in "${expected[@]}"; do
  [ -e "$prefix/$file" ] || fail "not installed: $file"
done
[ $failed -eq 0 ] || exit 1

programs=(parlavox-server parlavox-cli)
[ -x "$prefix/bin/parlavox" ] && programs+=(parlavox)
for program in "${programs[@]}"; do
  version=$(env -u DISPLAY -u WAYLAND_DISPLAY "$prefix/bin/$program" --version)
  [[ "$version" == "$program "[0-9]* ]] || fail "$program --version printed: $version"
done

unit="$prefix/lib/systemd/system/parlavox-server.service"
grep -qx "ExecStart=$prefix/bin/parlavox-server --config $prefix/etc/parlavox/server.conf" "$unit" ||
  fail "the unit does not start the installed program with the installed configuration"
for line in 'ExecReload=/bin/kill -HUP $MAINPID' DynamicUser=yes StateDirectory=parlavox ProtectSystem=strict \
            NoNewPrivileges=yes; do
  grep -qxF "$line" "$unit" || fail "the unit lacks $line"
done
if command -v systemd-analyze >/dev/null; then
  # The man page is in the temporary prefix, where man does not look.
  # Unknown keys are only warned about (status 0), so any word about the unit is a finding.
  report=$(systemd-analyze verify --man=no "$unit" 2>&1) || fail "systemd-analyze verify failed: $report"
  if grep -q "parlavox-server.service" <<<"$report"; then
    fail "systemd-analyze verify: $report"
  fi
fi
if command -v groff >/dev/null; then
  for page in "$prefix"/share/man/man1/parlavox-*.1; do
    warnings=$(groff -man -ww -z "$page" 2>&1) || true
    [ -z "$warnings" ] || fail "$(basename "$page"): $warnings"
  done
fi

# The configuration as installed is all comments and starts a server.
"$prefix/bin/parlavox-server" --config "$prefix/etc/parlavox/server.conf" --host-port 0 --sound-port 0 \
  >"$prefix/start.txt" 2>"$prefix/log.txt" &
server_pid=$!
for _ in $(seq 100); do
  grep -q "listening on TCP port" "$prefix/start.txt" 2>/dev/null && break
  kill -0 "$server_pid" 2>/dev/null || break
  sleep 0.1
done
grep -q "listening on TCP port" "$prefix/start.txt" || fail "the installed configuration does not start: $(cat "$prefix/log.txt")"
kill "$server_pid" && wait "$server_pid" || fail "the server did not stop cleanly on SIGTERM"
server_pid=

# A second install keeps the administrator's configuration.
echo 'name = "Edited"' >"$prefix/etc/parlavox/server.conf"
"$cmake" --install "$build" --prefix "$prefix" >/dev/null
grep -qx 'name = "Edited"' "$prefix/etc/parlavox/server.conf" || fail "a second install overwrote server.conf"

exit $failed
