#!/bin/sh
# Builds and runs the archive benchmark: our archive step against Info-ZIP
# `zip -9` on the same generated input (a 320 MiB database backup of
# structured pages plus 300 mixed files), in alternating rounds.
#
#   bench/run_archive_bench.sh [build folder] [database MiB] [mixed files] [threads] [rounds]
#
# The input is generated once into $ZELT_BENCH_DIR (default: a folder under
# /tmp) and kept for later runs; remove it with `rm -rf` when done.
set -eu

here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$here/build-bench"}
db_mib=${2:-320}
mixed=${3:-300}
threads=${4:-0}
rounds=${5:-3}
work=${ZELT_BENCH_DIR:-/tmp/zelt-bench-archive}

command -v zip >/dev/null || { echo "zip (Info-ZIP) is needed: apt-get install zip" >&2; exit 2; }

if [ ! -f "$build/build.ninja" ] && [ ! -f "$build/Makefile" ]; then
  cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZELT_BUILD_TESTS=OFF
fi
cmake --build "$build" --target bench_archive -j2

mkdir -p "$work"
"$build/bench/bench_archive" "$work" "$db_mib" "$mixed" "$threads" "$rounds"
