#!/usr/bin/env bash
# Configures and builds everything into ./build (or $QUELVO_BUILD_DIR), on
# $QUELVO_JOBS cores (default: all of them).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${QUELVO_BUILD_DIR:-$here/build}"
"$here/scripts/install-deps.sh"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
cmake --build "$build" --parallel "${QUELVO_JOBS:-$(nproc)}"
