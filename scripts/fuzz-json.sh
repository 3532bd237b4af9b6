#!/usr/bin/env bash
# Builds the JSON reader's libFuzzer target under ASan + UBSan in build-fuzz/ and runs it for
# a bounded time (FUZZ_SECONDS, default 60) from the seed corpus in app/tests/json/fuzz-corpus.
# Fails on any crash, sanitizer report, failed round-trip check, leak or timeout.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
seconds="${FUZZ_SECONDS:-60}"
out="build-fuzz"
mkdir -p "$out/corpus" "$out/artifacts"

cxx="$(command -v clang++-16 || true)"
if [ -z "$cxx" ]; then
  echo "fuzz-json: clang++-16 is missing (scripts/install-deps.sh installs it)" >&2
  exit 1
fi

# Clang 16 implements conditionally trivial special members but still reports the older
# concepts level, which hides libstdc++'s <expected>; state the level it actually supports.
"$cxx" -std=c++2b -O1 -g -fno-omit-frame-pointer \
  -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
  -Wall -Wextra -Werror -Wno-macro-redefined -D__cpp_concepts=202002L \
  -I app/src -I engine/include \
  app/src/json/decode.cpp app/src/json/number_text.cpp app/src/json/reader.cpp \
  app/src/json/writer.cpp app/tests/json/fuzz/reader_fuzz.cpp \
  -o "$out/json_reader_fuzz"

# The fuzzer's progress lines go to a log; on failure its end (the report) is shown.
status=0
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ASAN_OPTIONS=detect_leaks=1 \
  "$out/json_reader_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
  -max_len=65536 -print_final_stats=1 -dict=app/tests/json/fuzz/json.dict \
  -artifact_prefix="$out/artifacts/" "$out/corpus" app/tests/json/fuzz-corpus \
  >"$out/fuzz.log" 2>&1 || status=$?
if [ "$status" -ne 0 ]; then
  tail -n 60 "$out/fuzz.log" >&2
  echo "fuzz-json: the JSON reader failed under the fuzzer (inputs in $out/artifacts/)" >&2
  exit "$status"
fi
grep -E '^(Done|stat::number_of_executed_units)' "$out/fuzz.log" || true
