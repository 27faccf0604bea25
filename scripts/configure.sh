#!/usr/bin/env bash
# Usage: configure.sh BUILD_DIR [extra cmake options]. Installs what is missing,
# then configures the project into BUILD_DIR.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$1
shift
bash "$root/scripts/install-deps.sh"
launcher=()
# A compiler cache where one is installed: rebuilds of unchanged files are free.
if command -v ccache >/dev/null 2>&1; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi
cmake -S "$root" -B "$build" -G Ninja "${launcher[@]}" "$@" >/dev/null
