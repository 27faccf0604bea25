#!/usr/bin/env bash
# Usage: configure.sh BUILD_DIR [extra cmake options]. Installs what is missing,
# then configures the project into BUILD_DIR.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$1
shift
bash "$root/scripts/install-deps.sh"
cmake -S "$root" -B "$build" -G Ninja "$@" >/dev/null
