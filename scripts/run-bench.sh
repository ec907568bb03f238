#!/usr/bin/env bash
# Runs every benchmark binary of a build folder with the services it needs; each binary writes
# its Google Benchmark JSON to BUILD_DIR/bench/<binary>.json. The benchmarks create their own
# data on first use.
#   scripts/run-bench.sh BUILD_DIR [benchmark arguments...]
# With ORBIQ_BENCH_PROFILE=1 each binary runs under perf record (DWARF call graphs), which
# writes BUILD_DIR/bench/<binary>.perf.data (read it with: perf report -i <file>).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(cd "${1:?usage: run-bench.sh BUILD_DIR}" && pwd)"
shift

# Each server is stopped on the way out only when this run started it.
stop_services() {
  if [ "${ORBIQ_MARIADB_STARTED:-0}" = 1 ]; then "$root/scripts/start-mariadb.sh" stop; fi
  if [ "${ORBIQ_PG_STARTED:-0}" = 1 ]; then "$root/scripts/start-postgres.sh" stop; fi
}
trap stop_services EXIT
eval "$("$root/scripts/start-postgres.sh" start)"
eval "$("$root/scripts/start-mariadb.sh" start)"
export ORBIQ_BENCH_DATA="$build/bench/data"
mkdir -p "$ORBIQ_BENCH_DATA"

profile=()
if [ "${ORBIQ_BENCH_PROFILE:-0}" = 1 ]; then
  command -v perf >/dev/null || { echo "run-bench: ORBIQ_BENCH_PROFILE=1 needs perf" >&2; exit 1; }
fi

status=0
for binary in "$build"/bench/bench_*; do
  [ -x "$binary" ] && [ -f "$binary" ] || continue
  name="$(basename "$binary")"
  case "$name" in *.json | *.perf.data*) continue ;; esac
  echo "== $name"
  if [ "${ORBIQ_BENCH_PROFILE:-0}" = 1 ]; then
    profile=(perf record --call-graph dwarf -F 250 -o "$build/bench/$name.perf.data" --)
  fi
  "${profile[@]}" "$binary" --benchmark_out="$build/bench/$name.json" \
    --benchmark_out_format=json "$@" || status=1
done
exit $status
