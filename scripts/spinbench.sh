#!/usr/bin/env bash
# Builds everything and starts Spinbench, the turbo-pump front panel, against
# the pump controller stand-in on a pseudo-terminal:
#   scripts/spinbench.sh [v70|v81]
# Its registry, TURBEX.INI and option configuration file live under
# build/run-spinbench (created on first run); the real pump library of the
# build folder carries the traffic. Set QUELVO_SKIP_BUILD=1 to start without
# building first.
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
"$build/bin/spinbench"
