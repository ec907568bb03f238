#!/usr/bin/env bash
# A throwaway PostgreSQL cluster for tests, benchmarks and the demo: a data folder under /tmp,
# a Unix socket in that folder and a loopback TCP port with password login.
#
#   eval "$(scripts/start-postgres.sh start)"   starts it (or reuses a running one) and prints
#                                               the ORBIQ_PG_* variables to export
#   scripts/start-postgres.sh stop              stops it and removes its folder
#
# Settings (environment): ORBIQ_PG_DIR, ORBIQ_PG_PORT, ORBIQ_PG_USER, ORBIQ_PG_PASSWORD,
# ORBIQ_PG_DATABASE. The password only guards this throwaway cluster on loopback.
set -euo pipefail

dir="${ORBIQ_PG_DIR:-/tmp/orbiq-pg-$(id -u)}"
port="${ORBIQ_PG_PORT:-54329}"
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
VARS
}

start() {
  if [ -f "$dir/data/postmaster.pid" ] && as_owner "$bindir/pg_ctl" -D "$dir/data" status >/dev/null 2>&1; then
    exports 0
    return
  fi
  rm -rf "$dir"
  mkdir -p "$dir"
  if [ "$(id -u)" -eq 0 ]; then chown postgres:postgres "$dir"; fi
  as_owner "$bindir/initdb" -D "$dir/data" -U postgres --auth-local=trust \
    --auth-host=scram-sha-256 -E UTF8 --locale=C.UTF-8 >"$dir/initdb.log" 2>&1 \
    || { cat "$dir/initdb.log" >&2; exit 1; }
  as_owner "$bindir/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 \
    -o "-k $dir -p $port -c listen_addresses=127.0.0.1 -c fsync=off -c max_connections=200" \
    start >&2 || { cat "$dir/server.log" >&2; exit 1; }
  as_owner "$bindir/psql" -h "$dir" -p "$port" -U postgres -d postgres -v ON_ERROR_STOP=1 -q \
    -c "CREATE ROLE \"$user\" LOGIN PASSWORD '$password'" \
    -c "CREATE DATABASE \"$database\" OWNER \"$user\"" >&2
  exports 1
}

stop() {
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
