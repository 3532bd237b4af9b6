#!/usr/bin/env bash
# Becomes Xvfb with the given arguments (the same process, so the caller's pid and inherited
# descriptors, -displayfd's among them, are the server's) with a folder of compiled keymaps of
# its own. Every X server writes its keymap to /var/lib/xkb/server-DISPLAY.xkm, and test servers
# in private network namespaces all take the lowest display numbers, so servers starting together
# overwrote each other's file and died ("Failed to activate virtual core keyboard"). A tmpfs over
# that folder in a private mount namespace keeps each server's file its own.
set -euo pipefail
keymaps=/var/lib/xkb
if [ "${BRIVEX_XVFB_OWN_KEYMAPS:-}" = "1" ]; then
  unset BRIVEX_XVFB_OWN_KEYMAPS
  mount -t tmpfs -o mode=0755 tmpfs "$keymaps"
  exec Xvfb "$@"
fi
# A plain user maps itself to root in a user namespace, which may then mount there.
if [ "$(id -u)" -eq 0 ]; then
  namespaces=(--mount)
else
  namespaces=(--user --map-root-user --mount)
fi
if ! unshare "${namespaces[@]}" --propagation private true 2>/dev/null; then
  # Without namespaces only a plain user gets here. It cannot write that folder, so its server
  # writes /tmp/server-DISPLAY.xkm, and no other server of this network namespace holds DISPLAY.
  exec Xvfb "$@"
fi
BRIVEX_XVFB_OWN_KEYMAPS=1 exec unshare "${namespaces[@]}" --propagation private -- \
  bash "${BASH_SOURCE[0]}" "$@"
