#!/usr/bin/env bash
# Runs a command in its own network and mount namespaces. Its loopback is private, so every test
# file can run the station service on the port the interface was built against (8787 unless the
# build says otherwise) beside other tests doing the same, and the harness may point a host name
# at loopback or trust a test CA for this command alone (harness.mjs: mapHostToLoopback,
# trustCertificate). As root the namespaces are plain; otherwise a user namespace maps the caller
# to root inside them.
set -euo pipefail
if [ "${BRIVEX_E2E_ISOLATED:-}" = "1" ]; then
  ip link set lo up
  exec "$@"
fi
if [ "$(id -u)" -eq 0 ]; then
  namespaces=(--net --mount)
else
  namespaces=(--user --map-root-user --net --mount)
fi
export BRIVEX_E2E_ISOLATED=1
if ! unshare "${namespaces[@]}" --propagation private true 2>/dev/null; then
  echo "run-isolated.sh: cannot create private network and mount namespaces (unshare ${namespaces[*]});" \
       "the window tests need them (run as root, or allow unprivileged user namespaces)" >&2
  exit 1
fi
exec unshare "${namespaces[@]}" --propagation private -- bash "${BASH_SOURCE[0]}" "$@"
