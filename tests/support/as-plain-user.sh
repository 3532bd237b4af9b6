#!/usr/bin/env bash
# Runs a test program as a plain user, for the paths that only such a user takes: root runs a copy
# of it as nobody (a copy, since the build may lie where nobody cannot reach it); anyone else runs
# it as themselves.
set -euo pipefail
program="$1"
shift
if [ "$(id -u)" -ne 0 ]; then
  exec "$program" "$@"
fi
folder="$(mktemp -d)"
trap 'rm -rf "$folder"' EXIT
chmod 0755 "$folder"
cp "$program" "$folder/"
cd "$folder"
setpriv --reuid=65534 --regid=65534 --clear-groups -- "$folder/$(basename "$program")" "$@"
