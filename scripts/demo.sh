#!/usr/bin/env bash
# The main job on the embedded default: builds a small SQLite demo database (a few hosts with
# metrics over the last hours) and runs a time-series query through the plugin's engine with
# odbc-query, printing the widened series.
#   scripts/demo.sh BUILD_DIR
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(cd "${1:-build}" && pwd)"
tool="$build/tools/odbc-query"
if [ ! -x "$tool" ]; then
  echo "demo: $tool is not built yet" >&2
  exit 1
fi
echo "demo: not wired yet" >&2
exit 1
