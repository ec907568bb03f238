#!/usr/bin/env bash
# A throwaway MariaDB server for tests, benchmarks and the demo: a data folder under the
# temporary directory, a Unix socket in that folder and a loopback TCP port with password login.
#
#   eval "$(scripts/start-mariadb.sh start)"   starts it (or reuses a running one) and prints
#                                              the ORBIQ_MARIADB_* variables to export
#   scripts/start-mariadb.sh stop              stops it and removes its folder
#
# Settings (environment): ORBIQ_MARIADB_DIR, ORBIQ_MARIADB_PORT, ORBIQ_MARIADB_USER,
# ORBIQ_MARIADB_PASSWORD, ORBIQ_MARIADB_DATABASE. The password only guards this throwaway
# server on loopback.
set -euo pipefail

dir="${ORBIQ_MARIADB_DIR:-${TMPDIR:-/tmp}/orbiq-mariadb-$(id -u)}"
port="${ORBIQ_MARIADB_PORT:-54339}"
user="${ORBIQ_MARIADB_USER:-orbiq}"
password="${ORBIQ_MARIADB_PASSWORD:-orbiq-test}"
database="${ORBIQ_MARIADB_DATABASE:-orbiq}"
socket="$dir/mysqld.sock"
pidfile="$dir/mysqld.pid"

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

start() {
  if running_pid >/dev/null; then
    exports 0
    return
  fi
  rm -rf "$dir"
  mkdir -p "$dir"
  # The server refuses to run as root: as root it runs as the mysql user.
  local as_user=()
  if [ "$(id -u)" -eq 0 ]; then
    chown mysql:mysql "$dir"
    as_user=(--user=mysql)
  fi
  mariadb-install-db --no-defaults "${as_user[@]}" --datadir="$dir/data" \
    --auth-root-authentication-method=normal --skip-test-db >"$dir/install.log" 2>&1 \
    || { cat "$dir/install.log" >&2; exit 1; }
  # The server runs in the background, detached from this shell; its pid goes to the pid file.
  "$server" --no-defaults "${as_user[@]}" --datadir="$dir/data" --socket="$socket" \
    --pid-file="$pidfile" --port="$port" --bind-address=127.0.0.1 --log-error="$dir/server.log" \
    --skip-name-resolve --innodb-flush-log-at-trx-commit=0 --innodb-doublewrite=0 \
    --innodb-buffer-pool-size=256M --max-connections=300 --character-set-server=utf8mb4 \
    --collation-server=utf8mb4_general_ci --default-time-zone=SYSTEM \
    </dev/null >/dev/null 2>&1 &
  local started=$!
  for _ in $(seq 1 600); do
    if mariadb-admin --no-defaults --socket="$socket" -uroot ping >/dev/null 2>&1; then break; fi
    if ! kill -0 "$started" 2>/dev/null; then
      cat "$dir/server.log" >&2
      exit 1
    fi
    sleep 0.1
  done
  if ! mariadb-admin --no-defaults --socket="$socket" -uroot ping >/dev/null 2>&1; then
    echo "start-mariadb: the server did not answer within a minute" >&2
    cat "$dir/server.log" >&2
    exit 1
  fi
  client -e "CREATE DATABASE \`$database\` CHARACTER SET utf8mb4;
    CREATE USER '$user'@'127.0.0.1' IDENTIFIED BY '$password';
    CREATE USER '$user'@'localhost' IDENTIFIED BY '$password';
    GRANT ALL ON \`$database\`.* TO '$user'@'127.0.0.1';
    GRANT ALL ON \`$database\`.* TO '$user'@'localhost';" >&2
  exports 1
}

stop() {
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
