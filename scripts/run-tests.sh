#!/usr/bin/env bash
# Runs the CTest suites of a build folder with the services they need.
#   scripts/run-tests.sh BUILD_DIR [ctest arguments...]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(cd "${1:?usage: run-tests.sh BUILD_DIR [ctest args]}" && pwd)"
shift

eval "$("$root/scripts/start-postgres.sh" start)"
if [ "$ORBIQ_PG_STARTED" = 1 ]; then trap '"$root/scripts/start-postgres.sh" stop' EXIT; fi

ctest --test-dir "$build" --output-on-failure --timeout 300 -j "$(nproc)" "$@"
