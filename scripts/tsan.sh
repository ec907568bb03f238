#!/usr/bin/env bash
# Builds the suites that exercise threads under ThreadSanitizer and runs their concurrency tests
# (test names containing "Concurren").
#   scripts/tsan.sh BUILD_DIR
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-build-tsan}"
flags=()
if [ "${CI:-}" = true ]; then flags+=(-DORBIQ_WERROR=ON -DORBIQ_UNITY_BUILD=ON); fi

cmake -S "$root" -B "$build" -G Ninja -DORBIQ_SANITIZE=thread -DORBIQ_BUILD_BENCH=OFF "${flags[@]}"
available="$(ninja -C "$build" -t targets all)"
targets=()
for t in test_core test_observability_log test_backend test_observability_tracing test_backend_grpcplugin \
         test_sqldb test_odbc_sqlite test_sqlengine test_sqlengine_sqlite test_observability_metrics \
         test_backend_instancemgmt test_backend_adapters test_backend_serve test_backend_standalone \
         test_tools_plugin_host; do
  if grep -q "^$t:" <<<"$available"; then targets+=("$t"); fi
done
cmake --build "$build" -j "$(nproc)" --target "${targets[@]}"
bash "$root/scripts/run-tests.sh" "$build" -R Concurren
