#!/usr/bin/env bash
# Runs a command in its own network and mount namespaces. Its loopback is private, so every test
# file can run the station service on the port the interface was built against (8787 unless the
# build says otherwise) beside other tests doing the same, and the harness may point a host name
# at loopback or trust a test CA for this command alone (harness.mjs: mapHostToLoopback,
# trustCertificate).
#
# As root the namespaces are plain. A plain user needs a user namespace to make them, in which it
# is root and no other id exists: icecast2 refuses to run as root there, and a change of owner to
# nobody fails. So once loopback is up, a further user namespace gives the command the caller's
# own ids back, and with them a plain user's view of every program it starts. Such a command can
# no longer mount, so the two files the harness changes are first replaced by private copies the
# caller owns; nor bind a port below 1024 (an https peer takes 443), which the private network
# therefore allows to everyone in it.
set -euo pipefail
if [ "${BRIVEX_E2E_ISOLATED:-}" = "1" ]; then
  ip link set lo up
  if [ -n "${BRIVEX_E2E_CALLER_IDS:-}" ]; then
    ids="$BRIVEX_E2E_CALLER_IDS"
    unset BRIVEX_E2E_CALLER_IDS
    echo 0 >/proc/sys/net/ipv4/ip_unprivileged_port_start
    for system_file in /etc/hosts /etc/ssl/certs/ca-certificates.crt; do
      [ -f "$system_file" ] || continue
      copy="$(mktemp)"
      cat "$system_file" >"$copy"
      chmod 0644 "$copy"
      mount --bind "$copy" "$system_file"
      # The mount keeps the file.
      rm -f "$copy"
    done
    exec unshare --user --map-user="${ids%:*}" --map-group="${ids#*:}" -- "$@"
  fi
  exec "$@"
fi
if [ "$(id -u)" -eq 0 ]; then
  namespaces=(--net --mount)
else
  namespaces=(--user --map-root-user --net --mount)
  BRIVEX_E2E_CALLER_IDS="$(id -u):$(id -g)"
  export BRIVEX_E2E_CALLER_IDS
fi
export BRIVEX_E2E_ISOLATED=1
if ! unshare "${namespaces[@]}" --propagation private true 2>/dev/null; then
  echo "run-isolated.sh: cannot create private network and mount namespaces (unshare ${namespaces[*]});" \
       "the window tests need them (run as root, or allow unprivileged user namespaces)" >&2
  exit 1
fi
exec unshare "${namespaces[@]}" --propagation private -- bash "${BASH_SOURCE[0]}" "$@"
