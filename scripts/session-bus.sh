# Sourced by the scripts that start a program whose work needs the D-Bus
# session bus: window messages and automation between the programs travel
# over it (on the host bus and a first-generation CAN module every set point
# comes back to the console that way). A terminal without one (an ssh login,
# a bare X server) gets a private bus that lives as long as the program.
#
#   quelvo_run_on_a_session_bus PROGRAM [ARGUMENTS...]
#
# The script becomes PROGRAM (exec), with or without a bus of its own: a
# signal sent to the script's process (a lab script's kill, a pid file, a
# supervisor that signals only its own child, a terminal's Ctrl+C) is
# PROGRAM's own, received once, and the exit code is PROGRAM's. Without a
# reachable bus it first starts a private one and says so on standard error
# with the address other programs need to reach it. That bus runs in a
# session of its own, out of the terminal's reach: Ctrl+C, a hang-up or
# SIGTERM go to the program, which decides how to end (the console shuts the
# insert down first), and the bus stays until it has. Its parent-death
# signal, which outlives this script's exec, ends the bus once the program's
# process has ended, however that ends (a SIGKILL too).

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
  # the parent-death signal ends it with this process, however that ends.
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
  # The program needs neither end of the bus's pipes.
  exec {QUELVO_BUS[0]}<&- {QUELVO_BUS[1]}>&-
  exec "$@"
}
