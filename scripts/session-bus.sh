# Sourced by the scripts that start a program whose work needs the D-Bus
# session bus: window messages and automation between the programs travel
# over it (on the host bus and a first-generation CAN module every set point
# comes back to the console that way). A terminal without one (an ssh login,
# a bare X server) gets a private bus that lives as long as the program.
#
#   quelvo_run_on_a_session_bus PROGRAM [ARGUMENTS...]
#
# With a reachable bus it becomes PROGRAM (exec). Without one it starts a
# private bus, says so on standard error with the address other programs
# need to reach it, runs PROGRAM on it, ends the bus once PROGRAM has ended
# and exits with PROGRAM's exit code. The bus is out of the terminal's reach:
# Ctrl+C, a hang-up or SIGTERM go to the program, which decides how to end
# (the console shuts the insert down first), and the bus stays until it has.
# Should this script be killed outright, its bus ends with it.

quelvo_session_bus_reachable() {
  dbus-send --session --dest=org.freedesktop.DBus --type=method_call --print-reply --reply-timeout=5000 \
    /org/freedesktop/DBus org.freedesktop.DBus.GetId >/dev/null 2>&1
}

quelvo_run_on_a_session_bus() {
  # Without the client there is no asking: the program tells what it lacks.
  if ! command -v dbus-send >/dev/null 2>&1 || quelvo_session_bus_reachable; then
    exec "$@"
  fi
  local why="DBUS_SESSION_BUS_ADDRESS is not set"
  if [ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
    why="the session bus $DBUS_SESSION_BUS_ADDRESS cannot be reached"
  fi
  local name
  name=$(basename "$1")
  if ! command -v dbus-daemon >/dev/null 2>&1 || ! command -v setpriv >/dev/null 2>&1; then
    echo "$0: no session bus ($why), and no dbus-daemon to start one (scripts/install-deps.sh installs it):" \
      "$name starts without one and says what it lacks" >&2
    exec "$@"
  fi
  # A session of its own keeps the terminal's signals away from the bus;
  # the parent-death signal ends it with this script, however that ends.
  coproc QUELVO_BUS {
    exec setsid setpriv --pdeathsig TERM dbus-daemon --session --nofork --nopidfile --print-address=1 2>/dev/null
  }
  local address=""
  read -r -t 10 address <&"${QUELVO_BUS[0]}" || true
  if [ -z "$address" ]; then
    echo "$0: no session bus ($why), and the private one did not start: $name starts without one and says" \
      "what it lacks" >&2
    exec "$@"
  fi
  echo "$0: no session bus ($why): started a private one for $name, which ends with it. Other programs" \
    "reach $name with DBUS_SESSION_BUS_ADDRESS='$address' in their environment." >&2
  export DBUS_SESSION_BUS_ADDRESS="$address"
  local bus=$QUELVO_BUS_PID
  # Caught (not ignored, which the program would inherit): the script waits
  # for the program, whatever it does with the signal.
  trap ':' INT TERM HUP
  local status=0
  "$@" || status=$?
  kill "$bus" 2>/dev/null || true
  wait "$bus" 2>/dev/null || true
  exit "$status"
}
