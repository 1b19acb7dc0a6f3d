#!/usr/bin/env bash
# Builds everything and starts the main job: Cryostan on the stand-alone
# simulator, with a local registry, option configuration file and install
# folder created under the build folder on first run.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${QUELVO_BUILD_DIR:-$here/build}"
"$here/scripts/build.sh"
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
exec "$build/bin/cryostan" "$@"
