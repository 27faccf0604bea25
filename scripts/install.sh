#!/usr/bin/env bash
# Installs Zelt Backup for the current user, into a folder of its own.
#
#   bash scripts/install.sh              desktop: menu entry, icon, and the program
#                                        starts hidden in the notification area at login
#   bash scripts/install.sh --service    server: a systemd user service, no display
#   bash scripts/install.sh --uninstall  removes the program and its entries; keeps
#                                        Parametros.ini, Backup.log and the backups
# Options:
#   --prefix DIR      install folder (default ~/.local/opt/zelt-backup)
#   --from-build DIR  install what an earlier build in DIR made, without building
#
# The program keeps its settings in Parametros.ini beside the executable; an
# existing one is never overwritten.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
name=zelt-backup

usage() { sed -n '2,14s/^# \{0,1\}//p' "$0"; }
die() {
  echo "install.sh: $*" >&2
  exit 2
}

prefix="$HOME/.local/opt/$name"
mode=desktop
from_build=
while [ $# -gt 0 ]; do
  case $1 in
    --prefix)
      if [ $# -lt 2 ] || [ -z "$2" ]; then die "--prefix needs a folder"; fi
      prefix=$2
      shift 2
      ;;
    --prefix=?*) prefix=${1#--prefix=}; shift ;;
    --from-build)
      if [ $# -lt 2 ] || [ -z "$2" ]; then die "--from-build needs a build folder"; fi
      from_build=$2
      shift 2
      ;;
    --from-build=?*) from_build=${1#--from-build=}; shift ;;
    --service | --uninstall)
      [ "$mode" = desktop ] || die "choose one of --service and --uninstall"
      mode=${1#--}
      shift
      ;;
    -h | --help) usage; exit 0 ;;
    *) usage >&2; die "unknown option: $1" ;;
  esac
done

# The install folder, absolute and without trailing slashes. Its path goes into
# desktop entries and a unit file, so control characters are refused.
case $prefix in /*) ;; *) prefix="$PWD/$prefix" ;; esac
while [ "${prefix%/}" != "$prefix" ] && [ "$prefix" != / ]; do prefix=${prefix%/}; done
case $prefix in *[[:cntrl:]]*) die "the install folder must not hold control characters" ;; esac
if [ "$mode" = service ]; then
  case $prefix in
    *\\* | *\"*) die "systemd refuses a command whose path holds \\ or \"; choose another --prefix" ;;
  esac
fi

# Where the XDG base directory rules put a user's data and configuration: a
# variable that is unset, empty or not absolute counts as unset.
xdg_dir() {
  case ${1:-} in /*) printf '%s' "$1" ;; *) printf '%s' "$2" ;; esac
}
data_home=$(xdg_dir "${XDG_DATA_HOME:-}" "$HOME/.local/share")
config_home=$(xdg_dir "${XDG_CONFIG_HOME:-}" "$HOME/.config")

exe="$prefix/$name"
ini="$prefix/Parametros.ini"
apps_dir="$data_home/applications"
icons_dir="$data_home/icons/hicolor"
desktop_file="$apps_dir/$name.desktop"
autostart_file="$config_home/autostart/$name.desktop"
unit_dir="$config_home/systemd/user"
unit_file="$unit_dir/$name.service"
icon_sizes=(16 22 24 32 48 64 128 256)

user=$(id -un)

# --- helpers -----------------------------------------------------------------

# Writes standard input to a file through a temporary file beside it and a
# rename, so a reader never sees half a file and a running program's
# executable can be replaced.
write_file() {
  local target=$1 perms=$2 tmp
  mkdir -p "$(dirname "$target")"
  tmp=$(mktemp "$(dirname "$target")/.$name.XXXXXX")
  if cat >"$tmp" && chmod "$perms" "$tmp" && mv -f "$tmp" "$target"; then return 0; fi
  rm -f "$tmp"
  return 1
}

# The executable's path as one argument of a desktop entry's Exec key: quoted,
# with the characters that quoting reserves escaped, then escaped again as a
# desktop entry string, and "%" doubled.
desktop_exec() {
  local s=$1
  s=${s//\\/\\\\}
  s=${s//\"/\\\"}
  s=${s//\`/\\\`}
  s=${s//\$/\\\$}
  s="\"$s\""
  s=${s//\\/\\\\}
  printf '%s' "${s//%/%%}"
}

# The executable's path as the quoted command of a unit file's ExecStart:
# systemd takes "$" there as it stands and "%%" for "%".
unit_exec() {
  printf '"%s"' "${1//%/%%}"
}

# Whether this user's systemd instance answers (not in a container without systemd).
user_systemd_runs() {
  command -v systemctl >/dev/null 2>&1 && systemctl --user show-environment >/dev/null 2>&1
}

# Whether a process runs the installed executable (also one replaced since).
program_running() {
  local p target
  for p in /proc/[0-9]*; do
    target=$(readlink "$p/exe" 2>/dev/null) || continue
    if [ "$target" = "$exe" ] || [ "$target" = "$exe (deleted)" ]; then return 0; fi
  done
  return 1
}

removed() {
  if [ -e "$1" ] || [ -L "$1" ]; then
    rm -f "$1"
    echo "Removed $1"
  fi
}

remove_desktop_entries() {
  removed "$desktop_file"
  removed "$autostart_file"
  local size
  for size in "${icon_sizes[@]}"; do removed "$icons_dir/${size}x${size}/apps/$name.png"; done
}

remove_service() {
  [ -e "$unit_file" ] || [ -L "$unit_file" ] || return 0
  if user_systemd_runs; then
    systemctl --user disable --now "$name.service" || true
  fi
  removed "$unit_file"
  # Left by an enable done while systemd was not answering us.
  removed "$unit_dir/default.target.wants/$name.service"
  if user_systemd_runs; then systemctl --user daemon-reload || true; fi
}

# --- uninstall -----------------------------------------------------------------

if [ "$mode" = uninstall ]; then
  remove_service
  remove_desktop_entries
  running=no
  if [ -e "$exe" ] && program_running; then running=yes; fi
  removed "$exe"
  # The lock of a program that ended without letting go of it (killed, or
  # stopped as a service); a running program keeps its own.
  if [ "$running" = no ]; then rm -f "$prefix/Parametros.ini.lock"; fi
  if rmdir "$prefix" 2>/dev/null; then echo "Removed $prefix"; fi
  if [ -d "$prefix" ]; then
    echo "Kept $prefix: Parametros.ini, Backup.log and the backups stay."
  fi
  if [ "$running" = yes ]; then
    echo "Zelt Backup is still running; choose \"Fechar\" in its tray menu to end it."
  fi
  exit 0
fi

# --- build -------------------------------------------------------------------

if [ -z "$from_build" ]; then
  from_build="$root/build-release"
  bash "$root/scripts/configure.sh" "$from_build" -DCMAKE_BUILD_TYPE=Release \
    -DZELT_BUILD_TESTS=OFF -DZELT_BUILD_BENCH=OFF
  cmake --build "$from_build" --target "$name" "$name-icons"
fi
built_exe="$from_build/src/app/$name"
icon_tool="$from_build/src/app/$name-icons"
for f in "$built_exe" "$icon_tool"; do
  [ -x "$f" ] || die "no executable $f (build the targets $name and $name-icons first)"
done

# --- the program and its settings ----------------------------------------------

if [ "$(id -u)" -eq 0 ] && [ -n "${SUDO_USER:-}" ]; then
  echo "Note: installing for root (HOME=$HOME). Run without sudo to install for $SUDO_USER."
fi

was_running=no
if [ -e "$exe" ] && program_running; then was_running=yes; fi
write_file "$exe" 755 <"$built_exe"
echo "Installed $exe"
# Created once, readable by its owner only (it may hold a password); an
# existing file, edited or not, is left as it is.
if (set -C && umask 077 && : >"$ini") 2>/dev/null; then
  echo "Created $ini"
else
  echo "Kept $ini"
fi

# --- desktop -------------------------------------------------------------------

desktop_entry() {
  cat <<EOF
[Desktop Entry]
Type=Application
Version=1.4
Name=Zelt Backup
GenericName=Backup
Comment=Cópias de segurança do banco de dados SQL Server e de arquivos, nos horários marcados
Keywords=backup;cópia;restore;SQL Server;FTP;
Exec=$(desktop_exec "$exe")
Icon=$name
Terminal=false
StartupNotify=false
Categories=Utility;Archiving;
EOF
}

if [ "$mode" = desktop ]; then
  remove_service
  "$icon_tool" "$icons_dir" >/dev/null
  touch "$icons_dir" # tells icon caches that the theme changed
  echo "Installed the icon in $icons_dir (${icon_sizes[*]} px)"
  desktop_entry | write_file "$desktop_file" 644
  echo "Installed $desktop_file"
  # Started hidden in the notification area at every login, a few seconds late
  # so that the panel is usually there first.
  {
    desktop_entry
    echo "X-GNOME-Autostart-enabled=true"
    echo "X-GNOME-Autostart-Delay=10"
  } | write_file "$autostart_file" 644
  echo "Installed $autostart_file"
  echo
  echo "Zelt Backup starts at every login, hidden in the notification area."
  if [ "$was_running" = yes ]; then
    echo "The running Zelt Backup keeps the old version: choose \"Fechar\" in its tray menu and start it again."
  else
    echo "Start it now from the applications menu (Zelt Backup) or with: \"$exe\" &"
  fi
  exit 0
fi

# --- service -------------------------------------------------------------------

started_at_login=no
if [ -e "$autostart_file" ]; then started_at_login=$was_running; fi
remove_desktop_entries
write_file "$unit_file" 644 <<EOF
[Unit]
Description=Zelt Backup: scheduled backups of a SQL Server database and files

[Service]
Type=simple
ExecStart=$(unit_exec "$exe")
# No display: the program runs on Qt's offscreen platform and says so.
UnsetEnvironment=DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM
Restart=on-failure
RestartSec=10
StandardOutput=journal
StandardError=journal
SyslogIdentifier=$name

[Install]
WantedBy=default.target
EOF
echo "Installed $unit_file"
echo
if user_systemd_runs; then
  systemctl --user daemon-reload
  systemctl --user enable "$name.service"
  systemctl --user restart "$name.service"
  echo "The service $name is enabled and running."
  echo "Its messages: journalctl --user -u $name"
else
  echo "systemd is not running for this user here (a container?): the unit is installed but could not be started."
  echo "Where systemd runs, start it with: systemctl --user enable --now $name.service"
fi
if [ "$started_at_login" = yes ]; then
  echo "The Zelt Backup started at login still runs: choose \"Fechar\" in its tray menu so that only the service runs."
fi
if [ -e "/var/lib/systemd/linger/$user" ]; then
  echo "Lingering is on for $user: the service runs without a login and starts at boot."
else
  echo "To keep it running without a login and start it at boot, run once (as root, or with sudo):"
  echo "  loginctl enable-linger $user"
fi
exit 0
