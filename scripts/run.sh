#!/usr/bin/env bash
# Installs what is missing, builds the application into build/ and starts it.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)"
if [ -x build/app/briVex ]; then
  exec build/app/briVex
fi
echo "The engine is built (build/engine); the application window is not built yet."
