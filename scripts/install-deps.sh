#!/usr/bin/env bash
# Installs the Debian 12 packages that building, running and testing need,
# only those that are missing. Uses apt-get as root, through sudo otherwise.
set -euo pipefail

packages=(
  g++ cmake ninja-build pkgconf
  qt6-base-dev qt6-svg-dev qt6-qpa-plugins qt6-translations-l10n libgl-dev fonts-dejavu-core
  zlib1g-dev
  unixodbc-dev odbcinst tdsodbc
  libgtest-dev
  python3 python3-pyftpdlib unzip zip curl
  faketime pigz desktop-file-utils ccache libarchive-tools 7zip
)
# scripts/fuzz.sh also needs clang with libFuzzer.
if [ "${1:-}" = "--fuzz" ]; then
  packages+=(clang libclang-rt-dev)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

if [ "${#missing[@]}" -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  as_root apt-get update -qq
  as_root apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The ODBC driver must be registered under the name "FreeTDS".
if ! odbcinst -q -d 2>/dev/null | grep -qx '\[FreeTDS\]'; then
  as_root odbcinst -i -d -f /usr/share/tdsodbc/odbcinst.ini
fi
