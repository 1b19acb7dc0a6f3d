#!/usr/bin/env bash
# Starts or stops a private MariaDB server for the calibration store tests.
#   test_server.sh start <folder> <schema.sql>
#   test_server.sh stop <folder>
# The server gets a fresh data folder, its own socket and a free loopback
# port; <folder>/client.cnf (mode 0600) is the store's option file and
# <folder>/admin.cnf reaches the server as its administrator over the socket.
set -euo pipefail
action="$1"; dir="$2"

stop_server() {
  if [[ -f "$dir/server.pid" ]]; then
    pid="$(cat "$dir/server.pid")"
    if kill "$pid" 2>/dev/null; then
      for _ in $(seq 1 300); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
      kill -9 "$pid" 2>/dev/null || true
    fi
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
mkdir -p "$dir/data"
chmod 700 "$dir"
me="$(id -un)"
socket="$dir/server.sock"
# Unix socket paths are short; fall back to a private temporary folder.
if (( ${#socket} > 100 )); then
  socket="$(mktemp -d)/server.sock"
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
