#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test:
#   1. a release as scripts/release.sh makes it (Release, -O3), in build-release-test/ first
#      configured as a development build, signed with a throw-away key (counted as one test);
#   2. the full build in build/ and all its tests (engine, app, integration, interface), the
#      packaging test also checking the release of step 1;
#   3. the engine tests again under AddressSanitizer + UBSan (build-asan/);
#   4. the threaded engine tests under ThreadSanitizer (build-tsan/).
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

passed=0
failed=0
# Runs one ctest and adds its counts to the totals.
run_ctest() {
  local log
  log="$(mktemp)"
  local rc=0
  # pipefail makes the pipeline fail when ctest does.
  ctest "$@" --output-on-failure -j "$jobs" 2>&1 | tee "$log" || rc=1
  local line total bad
  line="$(grep -E 'tests passed, [0-9]+ tests failed out of [0-9]+' "$log" | tail -n 1 || true)"
  rm -f "$log"
  if [ -n "$line" ]; then
    bad="$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\1/' <<<"$line")"
    total="$(sed -E 's/.* tests failed out of ([0-9]+).*/\1/' <<<"$line")"
    passed=$((passed + total - bad))
    failed=$((failed + bad))
  else
    failed=$((failed + 1))  # ctest itself failed before running anything
  fi
  return "$rc"
}

status=0
# Warnings that only -O3 shows stop this build, so they cannot land unseen; its own folder, so a
# maker's build-release/ keeps its settings.
release_work="$(mktemp -d)"
trap 'rm -rf "$release_work"' EXIT
release_build=build-release-test
minisign -G -W -p "$release_work/key.pub" -s "$release_work/key.sec" >/dev/null
cmake -S . -B "$release_build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DBRIVEX_DEVELOPMENT_BUILD=ON >/dev/null
release_start="$SECONDS"
release_failure=""
# pipefail makes the pipeline fail when the release does; its log is shown again at the end,
# where a reader of only the last part of this output still sees why.
if bash scripts/release.sh --key "$release_work/key.sec" --build-dir "$release_build" \
    --base-url https://updates.example.invalid/releases --out "$release_work/out" -- \
    -DBRIVEX_API_BASE=https://api.example.invalid \
    -DBRIVEX_UPDATE_ENDPOINT=https://updates.example.invalid/app/latest.json \
    "-DBRIVEX_UPDATE_PUBKEY=$(base64 -w 0 "$release_work/key.pub")" 2>&1 | tee "$release_work/log"; then
  passed=$((passed + 1))
else
  failed=$((failed + 1))
  status=1
  release_failure="$(tail -n 60 "$release_work/log")"
fi
echo "release build: $((SECONDS - release_start)) s"

configure_and_build build
BRIVEX_RELEASE_CHECK_BUILD_DIR="$root/$release_build" BRIVEX_RELEASE_CHECK_OUT="$release_work/out" \
  run_ctest --test-dir build || status=1

configure_and_build build-asan -DBRIVEX_ENGINE_ONLY=ON -DBRIVEX_BUILD_BENCH=OFF \
  -DBRIVEX_SANITIZE=address,undefined
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_ctest --test-dir build-asan -L engine || status=1

configure_and_build build-tsan -DBRIVEX_ENGINE_ONLY=ON -DBRIVEX_BUILD_BENCH=OFF \
  -DBRIVEX_SANITIZE=thread
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  run_ctest --test-dir build-tsan -L threaded || status=1

# The JSON reader under libFuzzer for about a minute; counted as one test.
if bash scripts/fuzz-json.sh; then
  passed=$((passed + 1))
else
  failed=$((failed + 1))
  status=1
fi

if [ -n "$release_failure" ]; then
  printf 'The release build (step 1) failed; the end of its output:\n%s\n' "$release_failure"
fi
echo "${passed} passed, ${failed} failed"
exit "$status"
