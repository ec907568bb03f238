#!/usr/bin/env bash
# Takes the server of a throwaway cluster (made by scripts/start-postgres.sh) away and brings it
# back with the same options, for tests of what happens while the database is gone.
#   tests/support/pg-server.sh stop|start      (ORBIQ_PG_DIR names the cluster's folder)
set -euo pipefail
dir="${ORBIQ_PG_DIR:?ORBIQ_PG_DIR names the cluster folder}"
bindir="$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)"

# The server refuses to run as root: run it as the postgres user then.
as_owner() {
  if [ "$(id -u)" -eq 0 ]; then
    runuser -u postgres -- "$@"
  else
    "$@"
  fi
}

case "${1:-}" in
  stop)
    # The server's own record of its command line, for the start that follows.
    cp "$dir/data/postmaster.opts" "$dir/restart.opts"
    as_owner "$bindir/pg_ctl" -D "$dir/data" -m fast -w stop >/dev/null
    ;;
  start)
    # The options after the program and its -D, as the server wrote them (already quoted).
    opts="$(sed -e 's/^[^ ]* "-D" "[^"]*" //' "$dir/restart.opts")"
    as_owner "$bindir/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 -o "$opts" start \
      >/dev/null
    ;;
  *) echo "usage: $0 stop|start" >&2; exit 2 ;;
esac
