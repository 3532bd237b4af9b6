#!/usr/bin/env bash
# Runs a command inside a private D-Bus session bus with an unlocked gnome-keyring Secret
# Service. The bus socket, keyring files and runtime sockets live in a throwaway folder, so
# parallel tests never share a keyring and nothing is left in the user's home. Both daemons
# run in the foreground as children of this script, which stops and reaps them at the end.
# With --bus-only only the bus is started (the test brings its own service, for example one
# that never answers). Without a display the keyring cannot show its unlock and new-keyring
# prompts; --display gives the bus and the test a private Xvfb server, so that any prompt the
# test causes really appears (gcr-prompter is activated onto it).
set -euo pipefail
start_keyring=1
with_display=0
while [ $# -gt 0 ]; do
  case "$1" in
    --bus-only) start_keyring=0 ;;
    --display) with_display=1 ;;
    *) break ;;
  esac
  shift
done
scratch="$(mktemp -d "${TMPDIR:-/tmp}/brivex-keyring.XXXXXX")"
bus_pid=""
keyring_pid=""
xvfb_pid=""
cleanup() {
  for pid in $keyring_pid $bus_pid $xvfb_pid; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$scratch"
}
trap cleanup EXIT
mkdir -m 0700 "$scratch/runtime" "$scratch/data" "$scratch/home"
export XDG_RUNTIME_DIR="$scratch/runtime" XDG_DATA_HOME="$scratch/data" HOME="$scratch/home"
export DBUS_SESSION_BUS_ADDRESS="unix:path=$scratch/runtime/bus"
unset DISPLAY GNOME_KEYRING_CONTROL

if [ "$with_display" -eq 1 ]; then
  # -displayfd lets the server pick a free display number, so parallel tests never collide;
  # xvfb.sh gives it compiled keymaps of its own.
  # -noreset: a test that ends a prompter may leave the server without clients, and a reset then
  # would refuse the test's next connection.
  mkfifo "$scratch/display"
  bash "$(dirname "${BASH_SOURCE[0]}")/xvfb.sh" -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>"$scratch/display" 2>/dev/null &
  xvfb_pid=$!
  read -r -t 30 number <"$scratch/display"
  export DISPLAY=":$number"
  # No accessibility bus runs here; the prompter need not look for one.
  export NO_AT_BRIDGE=1
fi

# dbus-daemon complains on stderr when it may not raise its file limit; that is harmless.
dbus-daemon --session --nofork --nopidfile --address="$DBUS_SESSION_BUS_ADDRESS" 2>/dev/null &
bus_pid=$!
# A busy machine starts daemons slowly: wait by the clock, not by a count of rounds.
deadline=$((SECONDS + 30))
until [ -S "$scratch/runtime/bus" ] || [ "$SECONDS" -ge "$deadline" ]; do
  sleep 0.02
done

if [ "$start_keyring" -eq 1 ]; then
  printf 'brivex-test' | gnome-keyring-daemon --foreground --unlock --components=secrets \
    >/dev/null 2>&1 &
  keyring_pid=$!
  # Wait until the service owns its bus name, so that libsecret does not start a second,
  # locked daemon through D-Bus activation.
  deadline=$((SECONDS + 30))
  while [ "$SECONDS" -lt "$deadline" ]; do
    if dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null \
        | grep -q 'boolean true'; then
      break
    fi
    sleep 0.025
  done
fi

status=0
"$@" || status=$?
exit "$status"
