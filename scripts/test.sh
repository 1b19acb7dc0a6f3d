#!/usr/bin/env bash
# Builds everything and runs every test under a private D-Bus session bus.
# The test executables pin offscreen Qt, locale, time zone and the install
# folder themselves. Extra arguments go to ctest (e.g. -R Registry).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${QUELVO_BUILD_DIR:-$here/build}"
"$here/scripts/build.sh"
export QT_QPA_PLATFORM=offscreen
export LANG=C.UTF-8 LC_ALL=C.UTF-8 TZ=UTC
unset DBUS_SESSION_BUS_ADDRESS
exec dbus-run-session -- ctest --test-dir "$build" --output-on-failure \
  --parallel "$(nproc)" --timeout 300 "$@"
