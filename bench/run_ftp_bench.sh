#!/bin/sh
# Builds and runs the download benchmark: our FTP client against curl in
# active mode, one file from a local pyftpdlib server, alternating rounds.
#
#   bench/run_ftp_bench.sh [build folder] [file MiB] [rounds]
#
# The file is generated once into $ZELT_BENCH_DIR (default: a folder under
# /tmp) and kept for later runs; remove it with `rm -rf` when done.
set -eu

here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$here/build-bench"}
mib=${2:-512}
rounds=${3:-5}
work=${ZELT_BENCH_DIR:-/tmp/zelt-bench-ftp}

command -v curl >/dev/null || { echo "curl is needed: apt-get install curl" >&2; exit 2; }
/usr/bin/python3 -c 'import pyftpdlib' 2>/dev/null ||
  { echo "pyftpdlib is needed: apt-get install python3-pyftpdlib" >&2; exit 2; }

if [ ! -f "$build/build.ninja" ] && [ ! -f "$build/Makefile" ]; then
  cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZELT_BUILD_TESTS=OFF
fi
cmake --build "$build" --target bench_ftp_download -j2

mkdir -p "$work"
"$build/bench/bench_ftp_download" "$work" "$mib" "$rounds"
