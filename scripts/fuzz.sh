#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer) in build-fuzz/ (or $QUELVO_FUZZ_BUILD_DIR) and
# runs every target over its corpus:
#   scripts/fuzz.sh [seconds]   each target that long (default 60); new inputs
#                               go to build-fuzz/fuzz/work/<target>, crashers
#                               to build-fuzz/fuzz/<target>-crash-...
#   scripts/fuzz.sh --smoke     each corpus input once (CI: a crasher that
#                               comes back fails)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

mode=time
seconds=60
if [ "${1:-}" = "--smoke" ]; then
  mode=smoke
elif [ -n "${1:-}" ]; then
  seconds="$1"
fi

dir="${QUELVO_FUZZ_BUILD_DIR:-build-fuzz}"
flags="-fsanitize=address,undefined,fuzzer-no-link -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
cmake -S . -B "$dir" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUELVO_BUILD_TESTS=OFF -DQUELVO_BUILD_BENCH=OFF \
  -DQUELVO_BUILD_FUZZ=ON -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" > /dev/null
# The pump library too: no target fuzzes it, but it must keep linking sanitized.
cmake --build "$dir" --target fuzz_all turbex --parallel "${QUELVO_JOBS:-4}"

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export QT_QPA_PLATFORM=offscreen LANG=C.UTF-8 LC_ALL=C.UTF-8 TZ=UTC
failed=0
for corpus in fuzz/corpus/*/; do
  name="$(basename "$corpus")"
  target="$dir/fuzz/$name"
  if [ "$mode" = smoke ]; then
    echo "fuzz: $name over its corpus"
    "$target" -runs=0 "$corpus" > "$dir/fuzz/$name.log" 2>&1 || { failed=1; tail -30 "$dir/fuzz/$name.log"; }
  else
    work="$dir/fuzz/work/$name"
    mkdir -p "$work"
    echo "fuzz: $name for $seconds s"
    "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -artifact_prefix="$dir/fuzz/$name-" "$work" "$corpus" > "$dir/fuzz/$name.log" 2>&1 ||
      { failed=1; tail -30 "$dir/fuzz/$name.log"; }
  fi
done
if [ "$failed" -ne 0 ]; then
  echo "fuzz: a target failed (logs in $dir/fuzz/)"
  exit 1
fi
echo "fuzz: every target passed"
