#!/usr/bin/env bash
# Idle cost of the console: starts cryostan offscreen on the stand-alone
# simulator (a private registry and session bus), lets it settle, then reports
# its CPU use over a minute and its resident memory.
# Goals: under 1 % of one core, under 80 MB, offscreen and on a screen with a
# window manager (QT_QPA_PLATFORM=xcb DISPLAY=:N bench/console/idle.sh ...).
# Usage: bench/console/idle.sh [build-folder] [settle-seconds] [measure-seconds]
set -euo pipefail
here="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-${QUELVO_BUILD_DIR:-$here/build}}"
settle="${2:-30}"
measure="${3:-60}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -m 700 "$work/registry"
printf '[System]\r\nHardwareType=SIM\r\n' > "$work/Quelvo.cfg"
{
  echo 'QUELVO-REGISTRY 1'
  echo '[SOFTWARE\Veltrane\He3\Configuration]'
  echo "\"OptionDir\"=str:\"$build/bin\""
  echo "\"ConfigurationFile\"=str:\"$work/Quelvo.cfg\""
} > "$work/registry/HKLM.hive"

export QUELVO_REGISTRY="$work/registry" QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
dbus-run-session -- bash -c '
  "$0/bin/cryostan" >/dev/null 2>&1 &
  pid=$!
  sleep "$1"
  ticks() { awk "{print \$14 + \$15}" /proc/$pid/stat; }
  hz=$(getconf CLK_TCK)
  t0=$(ticks); sleep "$2"; t1=$(ticks)
  rss=$(awk "/VmRSS/ {print \$2}" /proc/$pid/status)
  kill $pid
  awk -v a="$t0" -v b="$t1" -v hz="$hz" -v s="$2" -v rss="$rss" "BEGIN {
    cpu = (b - a) / hz / s * 100
    printf \"cryostan idle ($QT_QPA_PLATFORM): CPU %.2f %% of one core over %d s (goal < 1 %%), resident memory %.1f MB (goal < 80 MB)\\n\", cpu, s, rss / 1024 }"
' "$build" "$settle" "$measure"
