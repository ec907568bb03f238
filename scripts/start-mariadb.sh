#!/usr/bin/env bash
# A throwaway MariaDB server for tests, benchmarks and the demo: a data folder of its own under
# the temporary directory, a Unix socket in that folder and a loopback TCP port with password
# login.
#
#   eval "$(scripts/start-mariadb.sh start)"   starts it (or reuses the running one that
#                                              ORBIQ_MARIADB_DIR names) and prints the
#                                              ORBIQ_MARIADB_* variables to export,
#                                              ORBIQ_MARIADB_DIR among them
#   scripts/start-mariadb.sh stop              stops the one ORBIQ_MARIADB_DIR names and
#                                              removes it
#
# Settings (environment): ORBIQ_MARIADB_DIR (default: a new folder for every start),
# ORBIQ_MARIADB_PORT (default: a free port), ORBIQ_MARIADB_USER, ORBIQ_MARIADB_PASSWORD,
# ORBIQ_MARIADB_DATABASE. So two runs on one machine never share, or stop, each other's server
# unless told to. The password only guards this throwaway server on loopback.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

dir="${ORBIQ_MARIADB_DIR:-}"
port="${ORBIQ_MARIADB_PORT:-}"
user="${ORBIQ_MARIADB_USER:-orbiq}"
password="${ORBIQ_MARIADB_PASSWORD:-orbiq-test}"
database="${ORBIQ_MARIADB_DATABASE:-orbiq}"
# The folder's files; set again once a new folder is made.
paths() {
  socket="$dir/mysqld.sock"
  pidfile="$dir/mysqld.pid"
}
paths

server="$(command -v mariadbd || ls /usr/sbin/mariadbd 2>/dev/null || true)"
if [ -z "$server" ] || ! command -v mariadb-install-db >/dev/null; then
  echo "start-mariadb: no MariaDB server found; run scripts/install-deps.sh" >&2
  exit 1
fi

# ORBIQ_MARIADB_STARTED tells the caller whether this call started the server (and should
# stop it).
exports() {
  cat <<VARS
export ORBIQ_MARIADB_STARTED=$1
export ORBIQ_MARIADB_HOST=127.0.0.1
export ORBIQ_MARIADB_PORT=$port
export ORBIQ_MARIADB_USER=$user
export ORBIQ_MARIADB_PASSWORD=$password
export ORBIQ_MARIADB_DATABASE=$database
export ORBIQ_MARIADB_SOCKET=$socket
export ORBIQ_MARIADB_DIR=$dir
VARS
}

# The server's pid when the one this folder belongs to is running.
running_pid() {
  [ -f "$pidfile" ] || return 1
  local pid
  pid="$(cat "$pidfile" 2>/dev/null || true)"
  [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null && mariadb-admin --no-defaults --socket="$socket" \
    -uroot ping >/dev/null 2>&1 && echo "$pid"
}

client() {
  mariadb --no-defaults --socket="$socket" -uroot "$@"
}

# Starts the server on $port in the background, detached from this shell (its pid goes to the
# pid file), and waits until it answers; fails when it ends first (the port may have been taken
# meanwhile) or does not answer within a minute.
start_server() {
  "$server" --no-defaults "${as_user[@]}" --datadir="$dir/data" --socket="$socket" \
    --pid-file="$pidfile" --port="$port" --bind-address=127.0.0.1 --log-error="$dir/server.log" \
    --skip-name-resolve --innodb-flush-log-at-trx-commit=0 --innodb-doublewrite=0 \
    --innodb-buffer-pool-size=256M --max-connections=300 --character-set-server=utf8mb4 \
    --collation-server=utf8mb4_general_ci --default-time-zone=SYSTEM \
    </dev/null >/dev/null 2>&1 &
  local started=$!
  for _ in $(seq 1 600); do
    if mariadb-admin --no-defaults --socket="$socket" -uroot ping >/dev/null 2>&1; then return 0; fi
    if ! kill -0 "$started" 2>/dev/null; then return 1; fi
    sleep 0.1
  done
  echo "start-mariadb: the server did not answer within a minute" >&2
  kill "$started" 2>/dev/null || true
  return 1
}

start() {
  if [ -n "$dir" ] && running_pid >/dev/null; then
    port="$(client -N -e 'SELECT @@port')"
    exports 0
    return
  fi
  if [ -n "$dir" ]; then
    rm -rf "$dir"
    mkdir -p "$dir"
  else
    dir="$(mktemp -d "${TMPDIR:-/tmp}/orbiq-mariadb.XXXXXX")"
    paths
  fi
  # The server refuses to run as root: as root it runs as the mysql user.
  as_user=()
  if [ "$(id -u)" -eq 0 ]; then
    chown mysql:mysql "$dir"
    as_user=(--user=mysql)
  fi
  mariadb-install-db --no-defaults "${as_user[@]}" --datadir="$dir/data" \
    --auth-root-authentication-method=normal --skip-test-db >"$dir/install.log" 2>&1 \
    || { cat "$dir/install.log" >&2; exit 1; }
  local tries=1
  if [ -z "$port" ]; then tries=5; fi
  local started=0
  for _ in $(seq 1 "$tries"); do
    if [ -z "${ORBIQ_MARIADB_PORT:-}" ]; then port="$("$root/scripts/free-port.sh")"; fi
    if start_server; then started=1; break; fi
  done
  if [ "$started" != 1 ]; then cat "$dir/server.log" >&2; exit 1; fi
  client -e "CREATE DATABASE \`$database\` CHARACTER SET utf8mb4;
    CREATE USER '$user'@'127.0.0.1' IDENTIFIED BY '$password';
    CREATE USER '$user'@'localhost' IDENTIFIED BY '$password';
    GRANT ALL ON \`$database\`.* TO '$user'@'127.0.0.1';
    GRANT ALL ON \`$database\`.* TO '$user'@'localhost';" >&2
  exports 1
}

stop() {
  if [ -z "$dir" ]; then
    echo "start-mariadb: ORBIQ_MARIADB_DIR names no server to stop" >&2
    exit 1
  fi
  local pid
  if pid="$(running_pid)"; then
    mariadb-admin --no-defaults --socket="$socket" -uroot shutdown >&2 || kill "$pid"
    for _ in $(seq 1 600); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
  fi
  rm -rf "$dir"
}

case "${1:-start}" in
  start) start ;;
  stop) stop ;;
  *) echo "usage: $0 start|stop" >&2; exit 2 ;;
esac
