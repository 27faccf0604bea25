#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test through CTest.
# With --sanitize the same suite runs in an AddressSanitizer + UBSan build.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build"
opts=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DZELT_SANITIZE=OFF)
select=()
if [ "${1:-}" = "--sanitize" ]; then
  build="$root/build-asan"
  opts=(-DCMAKE_BUILD_TYPE=Debug -DZELT_SANITIZE=ON -DZELT_BUILD_BENCH=OFF)
  export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0"
  export LSAN_OPTIONS="suppressions=$root/tests/lsan.supp:print_suppressions=0"
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
  # The encrypted archives of gigabytes run in the plain pass only.
  select=(-LE huge)
fi
bash "$root/scripts/configure.sh" "$build" "${opts[@]}"
cmake --build "$build" -j "$(nproc)"
export QT_QPA_PLATFORM=offscreen
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" "${select[@]}"
