#!/usr/bin/env bash
# Cold start of briVex to its painted sign-in screen against the floor window, on a private Xvfb
# display with a private session bus and keyring (as on a desktop), then the interface's script
# and style sheet sizes. Usage: bench/shell/cold-start-signin.sh [build folder, default build]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
bash "$root/tests/support/with-keyring.sh" \
  bash "$root/tests/window/run_under_xvfb.sh" "$build/bench/shell/bench_shell_cold_start_signin"
for file in "$build"/app/src/shell/ui-dist/assets/*.{js,css}; do
  printf '%-40s %7d bytes, %6d gzip -9\n' "$(basename "$file")" "$(stat -c %s "$file")" "$(gzip -9c "$file" | wc -c)"
done
