#!/usr/bin/env bash
# Runs the CTest suites of a build folder with the services they need.
#   scripts/run-tests.sh BUILD_DIR [ctest arguments...]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(cd "${1:?usage: run-tests.sh BUILD_DIR [ctest args]}" && pwd)"
shift

# Each server is stopped on the way out only when this run started it.
stop_services() {
  if [ "${ORBIQ_MARIADB_STARTED:-0}" = 1 ]; then "$root/scripts/start-mariadb.sh" stop; fi
  if [ "${ORBIQ_PG_STARTED:-0}" = 1 ]; then "$root/scripts/start-postgres.sh" stop; fi
}
trap stop_services EXIT

eval "$("$root/scripts/start-postgres.sh" start)"
eval "$("$root/scripts/start-mariadb.sh" start)"

# ORBIQ_TEST_JOBS: suites at once (default: one per core).
ctest --test-dir "$build" --output-on-failure --timeout 300 -j "${ORBIQ_TEST_JOBS:-$(nproc)}" "$@"
