#!/usr/bin/env bash
# Installs the build for a table of (prefix, DESTDIR) pairs and checks what lands: the
# programs, the man pages, the systemd unit naming the installed paths, the configuration file
# (kept on a second install), the desktop entry when the desktop program is built, and every
# file under $DESTDIR once, at its prefix or configuration folder. The plain install into a
# temporary prefix is also run: the unit is verified by systemd-analyze where it exists, the man
# pages by groff, and the installed configuration starts a server.
# Usage: check-install.sh BUILD_DIR [CMAKE]
set -euo pipefail
build=$1
cmake=${2:-cmake}
work=$(mktemp -d "${TMPDIR:-/tmp}/parlavox-install.XXXXXX")
server_pid=
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
failed=0
fail() { echo "check-install: $*" >&2; failed=1; }

relative_files=(bin/parlavox-server bin/parlavox-cli share/man/man1/parlavox-server.1
                share/man/man1/parlavox-cli.1 lib/systemd/system/parlavox-server.service)
if [ -x "$build/bin/parlavox" ]; then
  relative_files+=(bin/parlavox share/man/man1/parlavox.1 share/applications/parlavox.desktop
                   share/icons/hicolor/scalable/apps/parlavox.svg)
fi

# install_and_check PREFIX DESTDIR: one row of the table; DESTDIR may be empty.
install_and_check() {
  local prefix=$1 destdir=$2 sysconfdir
  if [ "$prefix" = /usr ]; then sysconfdir=/etc; else sysconfdir=$prefix/etc; fi
  local row="prefix $prefix${destdir:+, DESTDIR $destdir}"
  DESTDIR=$destdir "$cmake" --install "$build" --prefix "$prefix" >/dev/null

  local file
  for file in "${relative_files[@]}"; do
    [ -e "$destdir$prefix/$file" ] || fail "$row: not installed: $prefix/$file"
  done
  local config=$destdir$sysconfdir/parlavox/server.conf
  if [ ! -f "$config" ]; then
    fail "$row: not installed: $sysconfdir/parlavox/server.conf"
    config=/dev/null
  fi
  if [ -n "$destdir" ]; then
    # Every file once, under the prefix or the configuration folder as staged.
    while IFS= read -r file; do
      file=${file#"$destdir"}
      [[ "$file" == "$prefix/"* || "$file" == "$sysconfdir/"* ]] || fail "$row: installed outside it: $file"
    done < <(find "$destdir" -type f)
    local copies
    copies=$(find "$destdir" -name server.conf | wc -l)
    [ "$copies" -eq 1 ] || fail "$row: server.conf installed $copies times"
  fi

  local unit=$destdir$prefix/lib/systemd/system/parlavox-server.service
  grep -qx "ExecStart=$prefix/bin/parlavox-server --config $sysconfdir/parlavox/server.conf" "$unit" ||
    fail "$row: the unit does not start the installed program with the installed configuration"

  [ "$config" != /dev/null ] || return 0
  cp "$config" "$work/installed.conf"
  # A second install keeps the administrator's configuration.
  echo 'name = "Edited"' >"$config"
  DESTDIR=$destdir "$cmake" --install "$build" --prefix "$prefix" >/dev/null
  grep -qx 'name = "Edited"' "$config" || fail "$row: a second install overwrote server.conf"
}

install_and_check /usr "$work/staged-usr"
install_and_check /opt/parlavox "$work/staged-opt"
prefix=$work/prefix
install_and_check "$prefix" ""
[ $failed -eq 0 ] || exit 1

programs=(parlavox-server parlavox-cli)
[ -x "$prefix/bin/parlavox" ] && programs+=(parlavox)
for program in "${programs[@]}"; do
  version=$(env -u DISPLAY -u WAYLAND_DISPLAY "$prefix/bin/$program" --version)
  [[ "$version" == "$program "[0-9]* ]] || fail "$program --version printed: $version"
done

unit="$prefix/lib/systemd/system/parlavox-server.service"
for line in Type=notify "ExecReload=$prefix/bin/parlavox-server --check-config $prefix/etc/parlavox/server.conf" \
            'ExecReload=/bin/kill -HUP $MAINPID' RestartPreventExitStatus=2 DynamicUser=yes StateDirectory=parlavox \
            ProtectSystem=strict NoNewPrivileges=yes; do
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
# Each program's man page names every option its --help lists.
for program in "${programs[@]}"; do
  page="$prefix/share/man/man1/$program.1"
  for option in $(env -u DISPLAY -u WAYLAND_DISPLAY "$prefix/bin/$program" --help | grep -o -- '--[a-z][a-z-]*' | sort -u); do
    grep -qF -- "\\-\\-$(sed 's/-/\\-/g' <<<"${option#--}")" "$page" || fail "$(basename "$page") does not name $option"
  done
done
if command -v groff >/dev/null; then
  for page in "$prefix"/share/man/man1/parlavox*.1; do
    warnings=$(groff -man -ww -z "$page" 2>&1) || true
    [ -z "$warnings" ] || fail "$(basename "$page"): $warnings"
  done
fi

# The configuration as installed is all comments and starts a server.
STATE_DIRECTORY="$work/state" "$prefix/bin/parlavox-server" --config "$work/installed.conf" --host-port 0 --sound-port 0 \
  >"$work/start.txt" 2>"$work/log.txt" &
server_pid=$!
for _ in $(seq 100); do
  grep -q "listening on TCP port" "$work/start.txt" 2>/dev/null && break
  kill -0 "$server_pid" 2>/dev/null || break
  sleep 0.1
done
grep -q "listening on TCP port" "$work/start.txt" || fail "the installed configuration does not start: $(cat "$work/log.txt")"
kill "$server_pid" && wait "$server_pid" || fail "the server did not stop cleanly on SIGTERM"
server_pid=

exit $failed
