#!/bin/sh
# CPU time of the idle program: started offscreen with its window hidden and a
# settings file of its own (a schedule that never falls due), left alone for
# a while; prints the CPU seconds used and the share of one core.
#
#   bench/idle_cpu.sh [executable] [seconds, default 60]
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
exe=${1:-"$here/build/src/app/zelt-backup"}
seconds=${2:-60}
work=$(mktemp -d)
trap 'kill "$pid" 2>/dev/null || true; rm -rf "$work"' EXIT

cp "$exe" "$work/zelt-backup"
printf '[Parametros]\nSalvar=%s/salva/\n[Agendamento]\nHora0=03:17\n[Backup]\nArquivo0=%s/x.txt\n' \
  "$work" "$work" > "$work/Parametros.ini"
QT_QPA_PLATFORM=offscreen "$work/zelt-backup" 2>/dev/null &
pid=$!
sleep 3  # start-up is not idling
ticks() { awk '{print $14 + $15}' "/proc/$pid/stat"; }
hz=$(getconf CLK_TCK)
before=$(ticks)
sleep "$seconds"
after=$(ticks)
awk -v a="$after" -v b="$before" -v hz="$hz" -v s="$seconds" \
  'BEGIN { cpu = (a - b) / hz; printf "idle CPU: %.2f s in %d s = %.3f %% of one core\n", cpu, s, 100 * cpu / s }'
