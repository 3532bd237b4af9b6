#!/usr/bin/env bash
# Installs every Debian and npm package the build and the tests need.
# Safe to run again: packages already present are left alone.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/.." && pwd)"

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

mapfile -t wanted < <(grep -v -E '^\s*(#|$)' "$here/packages-debian.txt")
missing=()
for pkg in "${wanted[@]}"; do
  # node and npm may come from outside Debian on a developer machine; any working copy will do.
  if [ "$pkg" = nodejs ] && command -v node >/dev/null; then continue; fi
  if [ "$pkg" = npm ] && command -v npm >/dev/null; then continue; fi
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$pkg")
  fi
done
# apt's chatter is kept out of the way, and shown only when it fails, with its own reason.
apt_quietly() {
  local log rc=0
  log="$(mktemp)"
  # The front end is named on apt's own command line: sudo resets the environment, and an
  # interactive debconf question (icecast2 asks one) on a terminal nobody sees waits forever.
  as_root env DEBIAN_FRONTEND=noninteractive apt-get "$@" </dev/null >"$log" 2>&1 || rc=$?
  if [ "$rc" -ne 0 ]; then
    cat "$log" >&2
    echo "install-deps: apt-get $1 failed (exit $rc); its output is above" >&2
  fi
  rm -f "$log"
  return "$rc"
}

if [ "${#missing[@]}" -gt 0 ]; then
  echo "Installing Debian packages: ${missing[*]}"
  apt_quietly update -qq
  apt_quietly install -y -qq --no-install-recommends "${missing[@]}"
fi

if [ -f "$root/ui/package.json" ]; then
  if [ ! -d "$root/ui/node_modules" ] || [ "$root/ui/package-lock.json" -nt "$root/ui/node_modules/.package-lock.json" ]; then
    (cd "$root/ui" && npm ci --no-audit --no-fund --loglevel=error)
  fi
fi
