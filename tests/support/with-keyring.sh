#!/usr/bin/env bash
# Runs a command inside a private D-Bus session with an unlocked gnome-keyring Secret Service.
# The keyring files and runtime sockets live in a throwaway folder, so parallel tests never
# share a keyring and nothing is left in the user's home.
set -euo pipefail
if [ "${1:-}" != "--inside" ]; then
  scratch="$(mktemp -d "${TMPDIR:-/tmp}/brivex-keyring.XXXXXX")"
  trap 'rm -rf "$scratch"' EXIT
  mkdir -m 0700 "$scratch/runtime" "$scratch/data" "$scratch/home"
  export XDG_RUNTIME_DIR="$scratch/runtime" XDG_DATA_HOME="$scratch/data" HOME="$scratch/home"
  unset DISPLAY GNOME_KEYRING_CONTROL
  status=0
  dbus-run-session -- "$0" --inside "$@" || status=$?
  exit "$status"
fi
shift
printf 'brivex-test' | gnome-keyring-daemon --unlock --components=secrets >/dev/null
# The daemon registers its bus name a moment after it forks; wait for it so that libsecret does
# not start a second, locked daemon through D-Bus activation.
for _ in $(seq 1 100); do
  if dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null \
      | grep -q 'boolean true'; then
    break
  fi
  sleep 0.05
done
status=0
"$@" || status=$?
# The daemon leaves with the bus, but ask it to go now so no process outlives the test.
keyring_pid="$(dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
  org.freedesktop.DBus.GetConnectionUnixProcessID string:org.freedesktop.secrets 2>/dev/null \
  | awk '/uint32/ {print $2}')" || true
if [ -n "${keyring_pid:-}" ]; then kill "$keyring_pid" 2>/dev/null || true; fi
exit "$status"
