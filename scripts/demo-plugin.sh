#!/usr/bin/env bash
# The demo through the real plugin process: lays out the plugin's folder (build/dist/) and a
# small SQLite demo database (a few hosts with CPU readings over the last hours), then
# plugin-host starts the plugin from that folder as the host does, runs a health check and a
# bucketed, filled time-series query, prints the widened series as text tables with a chart per
# series, and shuts the plugin down.
#   scripts/demo-plugin.sh BUILD_DIR
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(cd "${1:-build}" && pwd)"
demo="$root/tools/odbc-query/demo"

cmake --build "$build" --target dist plugin-host >/dev/null

# The demo stores its times in UTC; read them back in UTC too.
export TZ=UTC
data="$build/demo"
mkdir -p "$data"
db="$("$demo/make-demo-db.sh" "$data/metrics.db")"
printf '{"driver":"SQLite3","timeout":"10","settings":[{"name":"Database","value":"%s"}]}\n' \
  "$db" >"$data/settings.json"

echo "Plugin folder: $build/dist/"
echo "Query: $(cat "$demo/query.json")"
echo
# The demo data spans the last six hours.
from="$(date -u -d '-6 hours' +%Y-%m-%dT%H:%M:%SZ)"
to="$(date -u +%Y-%m-%dT%H:%M:%SZ)"
"$build/tools/plugin-host" --plugin "$build/dist" --settings "$data/settings.json" \
  health query --query "$demo/query.json" --from "$from" --to "$to" --plot
