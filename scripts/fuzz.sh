#!/usr/bin/env bash
# Usage: fuzz.sh [seconds] [harness...]. Builds the libFuzzer harnesses of
# tests/fuzz with clang (build-fuzz/) and runs each in turn for the given time
# (60 s by default), starting from the seed corpus in tests/fuzz/corpus/<name>
# and keeping what they find in build-fuzz/corpus/<name>. A broken invariant
# stops the harness and leaves its input as build-fuzz/crash-*.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
shift || true
build="$root/build-fuzz"
bash "$root/scripts/install-deps.sh" --fuzz
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++ -DZELT_FUZZ=ON \
  -DZELT_BUILD_TESTS=OFF -DZELT_BUILD_BENCH=OFF >/dev/null
harnesses=("$@")
if [ ${#harnesses[@]} -eq 0 ]; then
  for f in "$root"/tests/fuzz/fuzz_*.cpp; do harnesses+=("$(basename "$f" .cpp)"); done
fi
cmake --build "$build" --target "${harnesses[@]}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export ASAN_OPTIONS="detect_leaks=1"
export LSAN_OPTIONS="suppressions=$root/tests/lsan.supp:print_suppressions=0"
status=0
for name in "${harnesses[@]}"; do
  corpus="$build/corpus/$name"
  mkdir -p "$corpus"
  echo "== $name: $seconds s"
  (cd "$build" && "./tests/fuzz/$name" -max_total_time="$seconds" -print_final_stats=1 -max_len=4096 \
    "$corpus" "$root/tests/fuzz/corpus/$name") || status=1
done
exit $status
