#!/usr/bin/env bash
# The main job on the embedded default: builds a small SQLite demo database (a few hosts with
# CPU readings over the last hours) and runs a $__timeFilter time-series query through the
# plugin's engine with odbc-query, printing the widened series as text tables.
#   scripts/demo.sh BUILD_DIR
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(cd "${1:-build}" && pwd)"
demo="$root/tools/odbc-query/demo"
tool="$build/tools/odbc-query"

# The demo stores its times in UTC; read them back in UTC too.
export TZ=UTC
data="$build/demo"
mkdir -p "$data"
db="$("$demo/make-demo-db.sh" "$data/metrics.db")"
printf '{"driver":"SQLite3","timeout":"10","settings":[{"name":"Database","value":"%s"}]}\n' \
  "$db" >"$data/settings.json"

echo "Query: $(cat "$demo/query.json")"
echo
# The demo data spans the last six hours.
from="$(date -u -d '-6 hours' +%Y-%m-%dT%H:%M:%SZ)"
to="$(date -u +%Y-%m-%dT%H:%M:%SZ)"
"$tool" --settings "$data/settings.json" --query "$demo/query.json" --from "$from" --to "$to" --table
