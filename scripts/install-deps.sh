#!/usr/bin/env bash
# Installs the Debian 12 packages that building, running and testing need,
# only those that are missing. Uses apt-get as root, through sudo otherwise.
set -euo pipefail

packages=(
  g++ cmake ninja-build pkgconf
  qt6-base-dev qt6-svg-dev qt6-qpa-plugins qt6-translations-l10n libgl-dev fonts-dejavu-core
  zlib1g-dev libcurl4-openssl-dev libssl-dev
  unixodbc-dev odbcinst tdsodbc
  libgtest-dev
  python3 python3-pyftpdlib python3-openssl python3-aiosmtpd unzip zip curl
  vsftpd openssh-server openssh-client openssl
  faketime pigz desktop-file-utils ccache libarchive-tools 7zip
  libssl-dev awscli
  libclang-rt-dev  # FuzzedDataProvider.h: the fuzz corpora replayed by the ordinary tests
)
# scripts/fuzz.sh also needs clang with libFuzzer.
if [ "${1:-}" = "--fuzz" ]; then
  packages+=(clang)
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

# The package manager's locks (a fresh Debian desktop runs its automatic
# upgrades at boot). ZELT_APT_LOCKS (paths separated by ":") replaces the
# list, for the tests.
IFS=: read -r -a apt_locks <<<"${ZELT_APT_LOCKS:-/var/lib/dpkg/lock-frontend:/var/lib/dpkg/lock:/var/lib/apt/lists/lock}"

# Whether a process holds one of those locks (apt and dpkg lock with fcntl,
# which /proc/locks lists by device and inode).
apt_lock_held() {
  [ -r /proc/locks ] || return 1
  local lock inode
  for lock in "${apt_locks[@]}"; do
    inode=$(stat -c %i "$lock" 2>/dev/null) || continue
    if awk -v inode="$inode" '{ for (i = 1; i <= NF; i++) if ($i ~ ":" inode "$") found = 1 } END { exit !found }' \
      /proc/locks; then
      return 0
    fi
  done
  return 1
}

# apt-get that waits up to ten minutes for another apt-get or dpkg to finish
# instead of failing at once, and says so.
apt_get() {
  if apt_lock_held; then
    echo "Waiting for the package manager: another apt-get or dpkg holds its lock (up to 10 minutes)..."
  fi
  as_root apt-get -o DPkg::Lock::Timeout=600 "$@"
}

if [ "${#missing[@]}" -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt_get update -qq
  apt_get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The tests start vsftpd and sshd by themselves on 127.0.0.1; when this script
# is what installed them, they do not stay on as system services.
if [ -d /run/systemd/system ]; then
  for pair in vsftpd:vsftpd openssh-server:ssh; do
    if [[ " ${missing[*]:-} " == *" ${pair%%:*} "* ]]; then
      as_root systemctl disable --now "${pair##*:}" >/dev/null 2>&1 || true
    fi
  done
fi

# The ODBC driver must be registered under the name "FreeTDS".
if ! odbcinst -q -d 2>/dev/null | grep -qx '\[FreeTDS\]'; then
  as_root odbcinst -i -d -f /usr/share/tdsodbc/odbcinst.ini
fi

# The S3 tests run a local S3 server from npm, in tests/s3/node_modules (never
# globally). It needs Node 20 or later; without Node the S3 tests skip.
s3_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/tests/s3"
s3_version=4.0.4
if command -v node >/dev/null 2>&1 && command -v npm >/dev/null 2>&1; then
  installed=$(node -p "require('$s3_dir/node_modules/@20minutes/s3rver/package.json').version" 2>/dev/null || true)
  if [ "$installed" != "$s3_version" ]; then
    echo "Installing the S3 test server (@20minutes/s3rver $s3_version) into $s3_dir"
    npm install --prefix "$s3_dir" --no-package-lock --no-audit --no-fund --no-save \
      "@20minutes/s3rver@$s3_version"
  fi
else
  echo "Node.js (20 or later) and npm are missing: the S3 tests will be skipped."
fi
