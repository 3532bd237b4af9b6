#!/usr/bin/env bash
# The local studio: installs what is missing, builds into build/, starts a private Icecast and the
# local station service on loopback, then briVex. Closing the window or Ctrl-C stops all three;
# so does killing this script, even with SIGKILL (a guard process outlives it for that).
#
# BRIVEX_ICECAST_PORT picks Icecast's port (default: 8000, or the next free one above it).
# BRIVEX_BUILD_DIR builds somewhere other than build/.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
build_dir="${BRIVEX_BUILD_DIR:-build}"
mount="/live"

say() { printf 'run: %s\n' "$*"; }
die() {
  printf 'run: %s\n' "$*" >&2
  exit 1
}

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  die "no display: DISPLAY and WAYLAND_DISPLAY are unset. Run this from a graphical session (or under xvfb-run -a)."
fi

bash scripts/install-deps.sh
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build_dir" -j "$(nproc)"
app="$build_dir/app/briVex"
[ -x "$app" ] || die "the build made no $app"

if [ -n "${WAYLAND_DISPLAY:-}" ]; then
  socket="$WAYLAND_DISPLAY"
  [[ "$socket" == /* ]] || socket="${XDG_RUNTIME_DIR:-/nonexistent}/$socket"
  [ -S "$socket" ] || die "cannot reach the Wayland display $WAYLAND_DISPLAY (no socket at $socket)."
elif ! xdpyinfo >/dev/null 2>&1; then
  die "cannot open the X display $DISPLAY. Is the X server running, and may this user use it?"
fi

# A connection succeeds when something listens there; IPv6 too, since "localhost" may be ::1.
# Sets taken_address to the address found taken.
taken_address=""
port_in_use() {
  local host
  for host in 127.0.0.1 ::1; do
    if (exec 3<>"/dev/tcp/$host/$1") 2>/dev/null; then
      taken_address="$host"
      return 0
    fi
  done
  return 1
}

# True once 127.0.0.1:port answers `path` with 200.
answers() {
  (
    exec 3<>"/dev/tcp/127.0.0.1/$1" || exit 1
    printf 'GET %s HTTP/1.0\r\nHost: 127.0.0.1:%s\r\n\r\n' "$2" "$1" >&3
    IFS= read -r -t 2 status <&3 || exit 1
    [[ "$status" =~ ^HTTP/1\.[01]\ 200 ]]
  ) 2>/dev/null
}

# Waits until `pid` answers on port/path; fails when it exits or after 15 s.
wait_until_answering() {  # pid port path
  local _
  for _ in $(seq 150); do
    kill -0 "$1" 2>/dev/null || return 1
    if answers "$2" "$3"; then return 0; fi
    sleep 0.1
  done
  return 1
}

# The station service address the interface was built for; only a local one gets started here.
api_base="$(sed -n 's/^BRIVEX_API_BASE:[A-Z]*=//p' "$build_dir/CMakeCache.txt")"
if ! [[ "$api_base" =~ ^http://(localhost|127\.0\.0\.1)(:([0-9]+))?$ ]]; then
  say "this build talks to the station service at ${api_base:-(unknown)}; starting briVex alone."
  exec "$app"
fi
service_port="${BASH_REMATCH[3]:-80}"
if port_in_use "$service_port"; then
  die "port $service_port is taken on $taken_address, and this build expects its station service at $api_base. Stop what listens there (another run of this script?), or build against another port: cmake -B $build_dir -DBRIVEX_API_BASE=http://localhost:PORT"
fi

if [ -n "${BRIVEX_ICECAST_PORT:-}" ]; then
  icecast_port="$BRIVEX_ICECAST_PORT"
  if ! [[ "$icecast_port" =~ ^[0-9]+$ ]] || [ "$icecast_port" -lt 1 ] || [ "$icecast_port" -gt 65535 ]; then
    die "BRIVEX_ICECAST_PORT must be a port number, not '$icecast_port'"
  fi
  port_in_use "$icecast_port" && die "port $icecast_port (BRIVEX_ICECAST_PORT) is taken on $taken_address; choose another."
else
  icecast_port=8000
  while port_in_use "$icecast_port" || [ "$icecast_port" = "$service_port" ]; do
    icecast_port=$((icecast_port + 1))
    [ "$icecast_port" -le 8099 ] || die "ports 8000-8099 are all taken; set BRIVEX_ICECAST_PORT to a free port."
  done
fi

# Everything of this run lives in one private folder, removed at the end. The run holds a lock on
# it while it lasts; a folder nobody holds belongs to a run that was killed before it could clean
# up (and with it its guard), and still holds that run's source password.
umask 077
tmp_root="${TMPDIR:-/tmp}"
for stale in "$tmp_root"/brivex-studio.??????; do
  if [ -d "$stale" ] && [ -O "$stale" ] && flock -n "$stale" true 2>/dev/null; then
    rm -rf "$stale"
  fi
done
work="$(mktemp -d "$tmp_root/brivex-studio.XXXXXX")"
exec {run_lock}<"$work"
flock -n "$run_lock"
icecast_pid=""
service_pid=""
app_pid=""

# No trap sees SIGKILL, so the children's end cannot rest on this shell: a guard reads the
# children's ids from a pipe, and when the pipe closes without "done" (this shell is gone, however
# it ended) it stops them and removes the folder. It ignores the signals a closed terminal or
# Ctrl-C send, so that it is there to do it. A parent-death signal would not do: icecast2, started
# as root, drops to nobody, and that change clears it.
exec {guard}> >(
  set +e
  trap '' HUP INT TERM
  pids=()
  while IFS= read -r line; do
    [ "$line" = "done" ] && exit 0
    pids+=("$line")
  done
  [ "${#pids[@]}" -eq 0 ] || kill -TERM "${pids[@]}" 2>/dev/null
  for _ in $(seq 50); do
    kill -0 "${pids[@]}" 2>/dev/null || break
    sleep 0.1
  done
  [ "${#pids[@]}" -eq 0 ] || kill -KILL "${pids[@]}" 2>/dev/null
  rm -rf "$work"
)
# Children keep neither the guard's pipe nor the lock: the pipe must close with this shell.
guard_child() {  # pid
  printf '%s\n' "$1" >&"$guard"
}

# shellcheck disable=SC2317  # called from the exit trap
stop_process() {  # pid: SIGTERM, SIGKILL after 5 s, reaped either way
  local pid="$1" timer
  [ -n "$pid" ] || return 0
  kill -TERM "$pid" 2>/dev/null || true
  (sleep 5 && kill -KILL "$pid" 2>/dev/null) &
  timer=$!
  wait "$pid" 2>/dev/null || true
  kill "$timer" 2>/dev/null || true
  wait "$timer" 2>/dev/null || true
}

# shellcheck disable=SC2317  # the exit trap
cleanup() {
  trap - EXIT INT TERM
  stop_process "$app_pid"
  stop_process "$service_pid"
  stop_process "$icecast_pid"
  rm -rf "$work"
  { printf 'done\n' >&"$guard"; } 2>/dev/null || true
  say "stopped."
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

random_secret() { od -An -tx1 -N16 /dev/urandom | tr -d ' \n'; }
source_password="$(random_secret)"
admin_password="$(random_secret)"
printf '%s\n' "$source_password" >"$work/source-password"

mkdir "$work/log"
changeowner=""
if [ "$(id -u)" -eq 0 ]; then
  # icecast2 refuses to run as root; it drops to nobody, which must reach its log folder.
  changeowner="<changeowner><user>nobody</user><group>nogroup</group></changeowner>"
  chmod 711 "$work"
  chown nobody:nogroup "$work/log"
fi
cat >"$work/icecast.xml" <<EOF
<icecast>
    <location>local studio</location>
    <admin>studio@localhost</admin>
    <hostname>127.0.0.1</hostname>
    <limits>
        <clients>100</clients>
        <sources>2</sources>
        <queue-size>524288</queue-size>
        <client-timeout>30</client-timeout>
        <header-timeout>15</header-timeout>
        <source-timeout>10</source-timeout>
        <burst-on-connect>1</burst-on-connect>
        <burst-size>65535</burst-size>
    </limits>
    <authentication>
        <source-password>$source_password</source-password>
        <relay-password>$admin_password</relay-password>
        <admin-user>admin</admin-user>
        <admin-password>$admin_password</admin-password>
    </authentication>
    <listen-socket>
        <port>$icecast_port</port>
        <bind-address>127.0.0.1</bind-address>
    </listen-socket>
    <fileserve>1</fileserve>
    <paths>
        <basedir>/usr/share/icecast2</basedir>
        <logdir>$work/log</logdir>
        <webroot>/usr/share/icecast2/web</webroot>
        <adminroot>/usr/share/icecast2/admin</adminroot>
    </paths>
    <logging>
        <accesslog>-</accesslog>
        <errorlog>-</errorlog>
        <loglevel>2</loglevel>
    </logging>
    <security>
        <chroot>0</chroot>
        $changeowner
    </security>
</icecast>
EOF

icecast2 -c "$work/icecast.xml" </dev/null >"$work/icecast.log" 2>&1 {guard}>&- {run_lock}<&- &
icecast_pid=$!
guard_child "$icecast_pid"
if ! wait_until_answering "$icecast_pid" "$icecast_port" /status-json.xsl; then
  tail -n 20 "$work/icecast.log" >&2 || true
  die "Icecast did not start on 127.0.0.1:$icecast_port (its log is above)."
fi

# The edited profile and the sign-ins outlive the run.
state_dir="${XDG_STATE_HOME:-$HOME/.local/state}/brivex-studio"
mkdir -p "$state_dir"
node tools/station-service/server.mjs \
  --port "$service_port" \
  --icecast-host 127.0.0.1 --icecast-port "$icecast_port" --icecast-mount "$mount" \
  --icecast-password-file "$work/source-password" \
  --icecast-status-url "http://127.0.0.1:$icecast_port/status-json.xsl" \
  --state-file "$state_dir/station-service.json" </dev/null {guard}>&- {run_lock}<&- &
service_pid=$!
guard_child "$service_pid"
wait_until_answering "$service_pid" "$service_port" /public/live/local ||
  die "the station service did not start on port $service_port (its message, above, says why)."

cat <<EOF

  Station service   $api_base
  Icecast           http://127.0.0.1:$icecast_port/ (source login handed to the studio at sign-in)
  Listen            http://127.0.0.1:$icecast_port$mount   (once the studio is live)

  Sign in with any e-mail address: the code appears in this terminal, as
  "sign-in code for ADDRESS: CODE". Close the window or press Ctrl-C to stop everything.

EOF

"$app" </dev/null {guard}>&- {run_lock}<&- &
app_pid=$!
guard_child "$app_pid"
status=0
wait "$app_pid" || status=$?
app_pid=""
exit "$status"
