#!/usr/bin/env bash
# Builds everything and starts the main job: Cryostan on the stand-alone
# simulator, with a local registry, option configuration file and install
# folder created under the build folder on first run.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${QUELVO_BUILD_DIR:-$here/build}"
"$here/scripts/build.sh"
if [ ! -x "$build/bin/cryostan" ]; then
  echo "Cryostan cannot be started yet: the console program is not built so far."
  echo "Everything that exists was built into $build; run scripts/test.sh for the tests."
  exit 0
fi
# First run: a local registry under the build folder, so the program never
# touches the user's own settings.
export QUELVO_REGISTRY="${QUELVO_REGISTRY:-$build/run/registry}"
export QUELVO_BIN_DIR="$build/bin"
mkdir -p "$QUELVO_REGISTRY" && chmod 700 "$QUELVO_REGISTRY"
exec "$build/bin/cryostan"
