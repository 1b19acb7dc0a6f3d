#!/usr/bin/env bash
# Builds everything and starts Spinbench, the turbo-pump front panel, against
# the pump controller stand-in on a pseudo-terminal:
#   scripts/spinbench.sh [v70|v81]
# Its registry, TURBEX.INI and option configuration file live under
# build/run-spinbench (created on first run); the real pump library of the
# build folder carries the traffic. Set QUELVO_SKIP_BUILD=1 to start without
# building first. The script becomes Spinbench once the stand-in runs, and
# the stand-in ends after Spinbench.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${QUELVO_BUILD_DIR:-$here/build}"
protocol="${1:-v70}"
case "$protocol" in
  v70) type=V70 ;;
  v81) type=V81 ;;
  *) echo "usage: $0 [v70|v81]" >&2; exit 2 ;;
esac
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "$0: no display: Spinbench opens a window. Over ssh, log in with 'ssh -X' to see it" \
    "(without a screen nothing of it can be used)" >&2
  exit 1
fi
if [ "${QUELVO_SKIP_BUILD:-0}" = 1 ]; then
  for program in spinbench pump-standin libturbex.so; do
    if [ ! -e "$build/bin/$program" ]; then
      echo "$0: QUELVO_SKIP_BUILD=1, but $build/bin/$program is not built: run scripts/build.sh first" \
        "(or $0 without QUELVO_SKIP_BUILD=1, which builds)" >&2
      exit 1
    fi
  done
else
  "$here/scripts/build.sh"
fi

run="$build/run-spinbench"
mkdir -p "$run/registry" "$run/run"
chmod 700 "$run" "$run/registry" "$run/run"
export QUELVO_REGISTRY="$run/registry"
export QUELVO_RUNTIME_DIR="$run/run"
export QUELVO_BIN_DIR="$build/bin"

# The stand-in runs until its standard input ends: this script holds the
# writing end, and so does Spinbench once the script has become it (below).
coproc STANDIN { exec "$build/bin/pump-standin" "--protocol=$protocol" 2>/dev/null; }
trap 'kill "${STANDIN_PID:-}" 2>/dev/null || true' EXIT
read -r pty <&"${STANDIN[0]}"

printf '[TURBOPUMP]\r\nPORTNAME=%s\r\n' "$pty" > "$run/TURBEX.INI"
printf '[He3 Turbo Pump Speeds]\r\nPumpControllerType=%s\r\n' "$type" > "$run/He3Option.cfg"
if [ ! -f "$run/registry/HKLM.hive" ]; then
  umask 077
  cat > "$run/registry/HKLM.hive" <<HIVE
QUELVO-REGISTRY 1
[SOFTWARE\\Veltrane\\He3\\Configuration]
"OptionDir"=str:"$build/bin"
"ConfigurationFile"=str:"$run/He3Option.cfg"
HIVE
fi
# The script becomes Spinbench: a signal sent to the script's process is
# Spinbench's own, and the exit code is Spinbench's. Spinbench keeps the
# stand-in's input open as its descriptor 3, so the simulated controller
# ends after Spinbench, however Spinbench ends (a SIGKILL too). Bash keeps
# its coproc's descriptors from the programs it runs (close-on-exec, and so
# is a copy made with >&): the pipe is opened anew through /proc, for reading
# and writing so that the open never waits for a reader.
exec "$build/bin/spinbench" 3<>"/proc/self/fd/${STANDIN[1]}"
