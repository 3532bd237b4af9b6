#!/usr/bin/env bash
# Runs a command on a private Xvfb server. -displayfd lets the server pick a free display
# number itself, so tests started side by side never race for the same one; xvfb.sh gives it
# compiled keymaps of its own.
set -euo pipefail
fifo_dir="$(mktemp -d)"
trap 'kill "${xvfb_pid:-0}" 2>/dev/null || true; rm -rf "$fifo_dir"' EXIT
mkfifo "$fifo_dir/display"
bash "$(dirname "${BASH_SOURCE[0]}")/../support/xvfb.sh" -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$fifo_dir/display" 2>/dev/null &
xvfb_pid=$!
read -r -t 30 number <"$fifo_dir/display"
export DISPLAY=":$number"
"$@"
