#!/usr/bin/env bash
# Starts or stops a private MariaDB server for the calibration store tests.
#   test_server.sh start <runs folder> <schema.sql>
#   test_server.sh stop <runs folder>
# Each test run (one ctest process, this script's parent, whose pid the tests
# find as their own parent's) gets a server of its own in
# <runs folder>/run-<ctest pid>: a fresh data folder, its own socket and a
# free loopback port, so two runs in one build folder never meet.
# <run folder>/client.cnf (mode 0600) is the store's option file and
# <run folder>/admin.cnf reaches the server as its administrator over the
# socket. A stop ends only the server this run started.
set -euo pipefail
action="$1"; runs="$2"
dir="$runs/run-$PPID"

# The server of this run's folder: its pid file names it, and the process
# still runs on that data folder (a pid left by an earlier run may name
# another process by now).
our_server() {
  [[ -f "$dir/server.pid" ]] || return 1
  pid="$(cat "$dir/server.pid")"
  [[ "$pid" =~ ^[0-9]+$ ]] || return 1
  tr '\0' '\n' <"/proc/$pid/cmdline" 2>/dev/null | grep -qxF -- "--datadir=$dir/data"
}

stop_server() {
  if our_server; then
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 1 300); do our_server || break; sleep 0.1; done
    if our_server; then kill -9 "$pid" 2>/dev/null || true; fi
  fi
  # A socket too long for the run folder lives in a temporary folder of its own.
  if [[ -f "$dir/socket.dir" ]]; then
    rm -rf -- "$(cat "$dir/socket.dir")"
  fi
}

if [[ "$action" == stop ]]; then
  stop_server
  rm -rf "$dir"
  exit 0
fi

schema="$3"
stop_server
rm -rf "$dir"
mkdir -p "$runs" "$dir/data"
chmod 700 "$dir"
me="$(id -un)"
socket="$dir/server.sock"
# Unix socket paths are short; fall back to a private temporary folder.
if (( ${#socket} > 100 )); then
  socket_dir="$(mktemp -d)"
  echo "$socket_dir" >"$dir/socket.dir"
  socket="$socket_dir/server.sock"
fi

mariadb-install-db --no-defaults --datadir="$dir/data" --user="$me" --auth-root-authentication-method=normal \
  --skip-test-db >"$dir/install.log" 2>&1 || { cat "$dir/install.log" >&2; exit 1; }

port_in_use() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

for attempt in 1 2 3 4 5; do
  port=$(( 20000 + (RANDOM * 7 + $$ + attempt) % 40000 ))
  port_in_use "$port" && continue
  mariadbd --no-defaults --datadir="$dir/data" --user="$me" --socket="$socket" --port="$port" \
    --bind-address=127.0.0.1 --pid-file="$dir/server.pid" --skip-name-resolve --skip-log-bin \
    --performance-schema=OFF --innodb-buffer-pool-size=16M --innodb-log-file-size=8M \
    --max-connections=40 --log-error="$dir/server.log" </dev/null >/dev/null 2>&1 &
  spid=$!
  up=0
  for _ in $(seq 1 300); do
    if mariadb-admin --no-defaults --socket="$socket" -uroot ping >/dev/null 2>&1; then up=1; break; fi
    kill -0 "$spid" 2>/dev/null || break
    sleep 0.1
  done
  if (( up )); then
    echo "$spid" >"$dir/server.pid"
    break
  fi
  kill "$spid" 2>/dev/null || true
  wait "$spid" 2>/dev/null || true
done
if [[ ! -f "$dir/server.pid" ]]; then
  echo "MariaDB test server did not start:" >&2
  cat "$dir/server.log" >&2 || true
  exit 1
fi

mariadb --no-defaults --socket="$socket" -uroot -e 'CREATE DATABASE ThermCalDB'
mariadb --no-defaults --socket="$socket" -uroot ThermCalDB <"$schema"
mariadb --no-defaults --socket="$socket" -uroot <<SQL
CREATE USER 'ThermCalibrator'@'127.0.0.1' IDENTIFIED BY 'tromvik';
CREATE USER 'ThermCalibrator'@'localhost' IDENTIFIED BY 'tromvik';
GRANT SELECT, INSERT ON ThermCalDB.* TO 'ThermCalibrator'@'127.0.0.1';
GRANT SELECT, INSERT ON ThermCalDB.* TO 'ThermCalibrator'@'localhost';
SQL

umask 077
cat >"$dir/client.cnf" <<CNF
[client]
host=127.0.0.1
port=$port
user=ThermCalibrator
password=tromvik
database=ThermCalDB
CNF
cat >"$dir/admin.cnf" <<CNF
[client]
socket=$socket
user=root
CNF
chmod 600 "$dir/client.cnf" "$dir/admin.cnf"
