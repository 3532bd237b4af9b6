#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test:
#   1. the full build in build/ and all its tests (engine, app, integration, interface);
#   2. the engine tests again under AddressSanitizer + UBSan (build-asan/);
#   3. the threaded engine tests under ThreadSanitizer (build-tsan/).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
jobs="$(nproc)"

bash scripts/install-deps.sh

configure_and_build() {  # dir, extra cmake args...
  local dir="$1"; shift
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}

status=0
configure_and_build build
ctest --test-dir build --output-on-failure -j "$jobs" || status=1

configure_and_build build-asan -DBRIVEX_ENGINE_ONLY=ON -DBRIVEX_BUILD_BENCH=OFF \
  -DBRIVEX_SANITIZE=address,undefined
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs" -L engine || status=1

configure_and_build build-tsan -DBRIVEX_ENGINE_ONLY=ON -DBRIVEX_BUILD_BENCH=OFF \
  -DBRIVEX_SANITIZE=thread
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  ctest --test-dir build-tsan --output-on-failure -j "$jobs" -L threaded || status=1

bash scripts/fuzz-json.sh || status=1  # the JSON reader under libFuzzer for about a minute
if [ "$status" -ne 0 ]; then
  echo "Some tests failed."
fi
exit "$status"
