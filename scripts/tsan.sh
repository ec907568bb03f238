#!/usr/bin/env bash
# Builds the test binaries that exercise threads under ThreadSanitizer and runs their suites: the
# binaries of the target concurrency_tests and the CTest label "concurrency", both declared where
# the suites are registered (orbiq_test's CONCURRENCY files, cmake/OrbiqTargets.cmake).
#   scripts/tsan.sh [BUILD_DIR]   (default build-tsan; JOBS=n for the build, default all cores)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-build-tsan}"
jobs="${JOBS:-$(nproc)}"
flags=()
if [ "${CI:-}" = true ]; then flags+=(-DORBIQ_WERROR=ON -DORBIQ_UNITY_BUILD=ON); fi

cmake -S "$root" -B "$build" -G Ninja -DORBIQ_SANITIZE=thread -DORBIQ_BUILD_BENCH=OFF "${flags[@]}"
cmake --build "$build" -j "$jobs" --target concurrency_tests
bash "$root/scripts/run-tests.sh" "$build" -L concurrency
