#!/usr/bin/env bash
# Builds everything and starts the main job: Cryostan on the stand-alone
# simulator, with a local registry, option configuration file and install
# folder created under the build folder on first run. Set QUELVO_SKIP_BUILD=1
# to start at once on what is built already (a restart after a crash).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${QUELVO_BUILD_DIR:-$here/build}"
# The console opens windows: without a display it would end with Qt's advice
# to reinstall it.
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "$0: no display: the console opens windows. Over ssh, log in with 'ssh -X' to see them;" \
    "without any screen, QT_QPA_PLATFORM=offscreen $0 runs it with no window to see (Ctrl+C ends it)" >&2
  exit 1
fi
if [ "${QUELVO_SKIP_BUILD:-0}" = 1 ]; then
  if [ ! -x "$build/bin/cryostan" ]; then
    echo "$0: QUELVO_SKIP_BUILD=1, but nothing is built in $build: run scripts/build.sh first" \
      "(or $0 without QUELVO_SKIP_BUILD=1, which builds)" >&2
    exit 1
  fi
else
  "$here/scripts/build.sh"
fi
run="$build/run"
# A local registry under the build folder, so the program never touches the
# user's own settings.
export QUELVO_REGISTRY="${QUELVO_REGISTRY:-$run/registry}"
hive="$QUELVO_REGISTRY/HKLM.hive"
if [ ! -f "$hive" ]; then
  mkdir -p "$QUELVO_REGISTRY" "$run"
  chmod 700 "$QUELVO_REGISTRY" "$run"
  cfg="$run/Quelvo.cfg"
  if [ ! -f "$cfg" ]; then
    printf '[Version Information]\r\nConfigFileID=Stand-alone simulator\r\n[System]\r\nHardwareType=SIM\r\nDebug=0\r\n' > "$cfg"
    chmod 600 "$cfg"
  fi
  quote() { local s=${1//\\/\\\\}; printf '"%s"' "${s//\"/\\\"}"; }
  {
    echo 'QUELVO-REGISTRY 1'
    echo '[SOFTWARE\Veltrane\He3\Configuration]'
    echo "\"OptionDir\"=str:$(quote "$build/bin")"
    echo "\"ConfigurationFile\"=str:$(quote "$cfg")"
  } > "$hive"
  chmod 600 "$hive"
  echo "First run: registry in $QUELVO_REGISTRY, configuration file $cfg"
fi
# The console's set points come back to it over the session bus on the host
# bus and a CAN module: without one, it gets a private bus of its own.
. "$here/scripts/session-bus.sh"
quelvo_run_on_a_session_bus "$build/bin/cryostan" "$@"
