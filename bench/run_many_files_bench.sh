#!/bin/sh
# Builds and runs the many-files benchmark: the archive step packing one
# folder tree entry against `tar -cf - | pigz -9` and `zip -9 -r` on the same
# generated tree (10,000 and 100,000 files by default), in alternating rounds.
#
#   bench/run_many_files_bench.sh [build folder] [file counts] [rounds] [threads]
#
# The trees are generated once into $ZELT_BENCH_DIR (default: a folder under
# /tmp; about 1.5 GB at 100,000 files) and kept for later runs; remove them
# with `rm -rf` when done.
set -eu

here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$here/build-bench"}
counts=${2:-10000,100000}
rounds=${3:-2}
threads=${4:-0}
work=${ZELT_BENCH_DIR:-/tmp/zelt-bench-many}

for tool in zip pigz tar; do
  command -v "$tool" >/dev/null || { echo "$tool is needed: apt-get install $tool" >&2; exit 2; }
done

if [ ! -f "$build/build.ninja" ] && [ ! -f "$build/Makefile" ]; then
  cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZELT_BUILD_TESTS=OFF
fi
cmake --build "$build" --target bench_many_files -j2

mkdir -p "$work"
echo "load before: $(uptime)"
"$build/bench/bench_many_files" "$work" "$counts" "$rounds" "$threads"
echo "load after: $(uptime)"
