#!/usr/bin/env bash
# A throwaway PostgreSQL cluster for tests, benchmarks and the demo: a data folder of its own
# under the temporary directory, a Unix socket in that folder and a loopback TCP port with
# password login.
#
#   eval "$(scripts/start-postgres.sh start)"   starts it (or reuses the running one that
#                                               ORBIQ_PG_DIR names) and prints the ORBIQ_PG_*
#                                               variables to export, ORBIQ_PG_DIR among them
#   scripts/start-postgres.sh stop              stops the one ORBIQ_PG_DIR names and removes it
#
# Settings (environment): ORBIQ_PG_DIR (default: a new folder for every start), ORBIQ_PG_PORT
# (default: a free port), ORBIQ_PG_USER, ORBIQ_PG_PASSWORD, ORBIQ_PG_DATABASE. So two runs on one
# machine never share, or stop, each other's server unless told to. The password only guards
# this throwaway cluster on loopback.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

dir="${ORBIQ_PG_DIR:-}"
port="${ORBIQ_PG_PORT:-}"
user="${ORBIQ_PG_USER:-orbiq}"
password="${ORBIQ_PG_PASSWORD:-orbiq-test}"
database="${ORBIQ_PG_DATABASE:-orbiq}"

bindir="$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)"
if [ -z "$bindir" ]; then
  echo "start-postgres: no PostgreSQL server found; run scripts/install-deps.sh" >&2
  exit 1
fi

# The server refuses to run as root: run it as the postgres user then.
as_owner() {
  if [ "$(id -u)" -eq 0 ]; then
    runuser -u postgres -- "$@"
  else
    "$@"
  fi
}

# ORBIQ_PG_STARTED tells the caller whether this call started the server (and should stop it).
exports() {
  cat <<VARS
export ORBIQ_PG_STARTED=$1
export ORBIQ_PG_HOST=127.0.0.1
export ORBIQ_PG_PORT=$port
export ORBIQ_PG_USER=$user
export ORBIQ_PG_PASSWORD=$password
export ORBIQ_PG_DATABASE=$database
export ORBIQ_PG_SOCKET_DIR=$dir
export ORBIQ_PG_DIR=$dir
VARS
}

# Starts the server on $port; fails when it cannot (the port may have been taken meanwhile).
start_server() {
  as_owner "$bindir/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 \
    -o "-k $dir -p $port -c listen_addresses=127.0.0.1 -c fsync=off -c max_connections=400" \
    start >/dev/null 2>&1
}

start() {
  if [ -n "$dir" ] && [ -f "$dir/data/postmaster.pid" ] &&
    as_owner "$bindir/pg_ctl" -D "$dir/data" status >/dev/null 2>&1; then
    # The running server's port is the fourth line of its pid file.
    port="$(sed -n 4p "$dir/data/postmaster.pid")"
    exports 0
    return
  fi
  if [ -n "$dir" ]; then
    rm -rf "$dir"
    mkdir -p "$dir"
  else
    dir="$(mktemp -d "${TMPDIR:-/tmp}/orbiq-pg.XXXXXX")"
  fi
  if [ "$(id -u)" -eq 0 ]; then chown postgres:postgres "$dir"; fi
  as_owner "$bindir/initdb" -D "$dir/data" -U postgres --auth-local=trust \
    --auth-host=scram-sha-256 -E UTF8 --locale=C.UTF-8 >"$dir/initdb.log" 2>&1 \
    || { cat "$dir/initdb.log" >&2; exit 1; }
  local tries=1
  if [ -z "$port" ]; then tries=5; fi
  local started=0
  for _ in $(seq 1 "$tries"); do
    if [ -z "${ORBIQ_PG_PORT:-}" ]; then port="$("$root/scripts/free-port.sh")"; fi
    if start_server; then started=1; break; fi
  done
  if [ "$started" != 1 ]; then cat "$dir/server.log" >&2; exit 1; fi
  as_owner "$bindir/psql" -h "$dir" -p "$port" -U postgres -d postgres -v ON_ERROR_STOP=1 -q \
    -c "CREATE ROLE \"$user\" LOGIN PASSWORD '$password'" \
    -c "CREATE DATABASE \"$database\" OWNER \"$user\"" >&2
  exports 1
}

stop() {
  if [ -z "$dir" ]; then
    echo "start-postgres: ORBIQ_PG_DIR names no cluster to stop" >&2
    exit 1
  fi
  if [ -d "$dir/data" ]; then
    as_owner "$bindir/pg_ctl" -D "$dir/data" -m fast -w stop >&2 || true
  fi
  rm -rf "$dir"
}

case "${1:-start}" in
  start) start ;;
  stop) stop ;;
  *) echo "usage: $0 start|stop" >&2; exit 2 ;;
esac
