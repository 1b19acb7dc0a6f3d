#!/usr/bin/env bash
# The console while the host asks it at the same time as the console asks
# the host: the host stand-in creates the console on the host-coupled
# simulator, its operator asks for 0.4 K, and once the console controls, two
# runs of the same length are compared: without and with a client that polls
# the option through the host (OptionGetTemperature every 10 ms). Each run
# counts the console's calls to the host and samples the console's window
# (a message every 100 ms). A console that cannot serve while it waits for the
# host makes its calls and the host's wait for each other until a time-out.
# Goals: the console's host calls with the poller within 10 % of those
# without it; no poll and no window answer slower than 250 ms (each sample
# includes starting gdbus, some 10 ms; the slowest of a run on a loaded
# machine is the machine's, the 99th percentile the console's).
# Usage: bench/console/host_callback.sh [build-folder] [seconds-per-run]
set -euo pipefail
here="$(cd "$(dirname "$0")/../.." && pwd)"
build="$(cd "${1:-${QUELVO_BUILD_DIR:-$here/build}}" && pwd)"
seconds="${2:-60}"
work="$(mktemp -d)"
trap '[ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT
mkdir -m 700 "$work/registry" "$work/data"
printf '[System]\r\nHardwareType=SIM\r\n' > "$work/Quelvo.cfg"
{
  echo 'QUELVO-REGISTRY 1'
  echo '[SOFTWARE\Veltrane\He3\Configuration]'
  echo "\"OptionDir\"=str:\"$build/bin\""
  echo "\"ConfigurationFile\"=str:\"$work/Quelvo.cfg\""
} > "$work/registry/HKLM.hive"
ln -s "$build/bin/tessaro-standin" "$work/Nivora.exe"

export QUELVO_REGISTRY="$work/registry" XDG_DATA_HOME="$work/data" QT_QPA_PLATFORM=offscreen
dbus-run-session -- bash -s "$build" "$work" "$seconds" <<'EOF' 2>/dev/null
build=$1 work=$2 seconds=$3
"$build/bin/cryostan" --regserver >/dev/null
"$work/Nivora.exe" --call-log="$work/calls.log" &
host_pid=$!
for _ in $(seq 100); do gdbus introspect --session -d org.quelvo.Tessaro.Nivora -o /TessaroTest >/dev/null 2>&1 && break; sleep 0.1; done
host() { gdbus call --session -d org.quelvo.Tessaro.Nivora -o /TessaroTest -m org.quelvo.TessaroTest."$@"; }
ms() { echo $(( $(date +%s%N) / 1000000 )); }
host CreateOption >/dev/null && host OptionInstallEx 7 0 0 "uint64 32768" >/dev/null
for _ in $(seq 120); do grep -q '"State"=dword:40' "$work/registry/HKLM.hive" && break; sleep 1; done
host OperatorSetTemperature 0.4 20.0 0 >/dev/null
win=$(gdbus call --session -d org.quelvo.Window.cHelium_2D3 -o /org/quelvo/windows \
      -m org.quelvo.Windows.FindWindow Helium-3 | sed "s/^('\(.*\)',)$/\1/")
service=${win%%/*} path=/${win#*/}

# Samples one kind of answer until the run ends; prints the time of each (ms).
sample() {
  local end=$1 pause=$2 t; shift 2
  while [ "$(ms)" -lt "$end" ]; do
    t=$(ms); "$@" >/dev/null 2>&1; echo $(( $(ms) - t ))
    sleep "$pause"
  done
}
# Median, 99th percentile and slowest of a file of samples.
spread() { sort -n "$1" | awk '{ v[NR] = $1 } END { if (!NR) { print "none"; exit }
  p = int(NR * 0.99); if (p < 1) p = 1
  printf "median %d, 99 %% %d, slowest %d ms (%d samples)", v[int((NR + 1) / 2)], v[p], v[NR], NR }'; }
window() { gdbus call --session -d "$service" -o "$path" -m org.quelvo.Window.Send "uint32 0" "int64 0" "int64 0"; }

run() {
  local poll=$1 end before after
  before=$(grep -cv '^\(operator\|option\|callback\):' "$work/calls.log")
  end=$(( $(ms) + seconds * 1000 ))
  sample "$end" 0.1 window > "$work/window.$poll" &
  if [ "$poll" = 1 ]; then sample "$end" 0.01 host OptionGetTemperature > "$work/poll" & fi
  wait
  after=$(grep -cv '^\(operator\|option\|callback\):' "$work/calls.log")
  echo "$(( after - before ))"
}
calm=$(run 0)
busy=$(run 1)
echo "console host calls in ${seconds} s: ${calm} without the poller, ${busy} with it"
awk -v a="$busy" -v b="$calm" 'BEGIN { printf "ratio with/without: %.3f (goal: 0.90 to 1.10)\n", (b > 0 ? a / b : 0) }'
echo "window answers without the poller: $(spread "$work/window.0")"
echo "window answers with the poller:    $(spread "$work/window.1")"
echo "polls of the option:               $(spread "$work/poll")"
echo "(goal: none slower than 250 ms; a loaded machine shows in the slowest, not the 99 %)"
host ReleaseOption >/dev/null; host Quit >/dev/null
wait "$host_pid" 2>/dev/null || true
EOF
