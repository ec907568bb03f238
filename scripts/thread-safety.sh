#!/usr/bin/env bash
# Clang's thread-safety analysis (-Wthread-safety) over every translation unit of the tree, its
# findings as errors. The analysis runs in the front end, so each source is only parsed
# (-fsyntax-only): nothing is compiled to code or linked, and only the generated protobuf headers
# the sources include are made first. The sources are parsed in the unity batches CI builds in:
# the headers are then read once per batch, not once per source (less than half the CPU time),
# and the analysis, which looks at one function at a time, sees the same code.
#   scripts/thread-safety.sh [BUILD_DIR]   (default build-clang; JOBS=n for the parallel parses)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-build-clang}"
jobs="${JOBS:-$(nproc)}"

# Nothing to cache: a parse leaves no object behind.
export CCACHE_DISABLE=1
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_PROJECT_INCLUDE="$root/cmake/ThreadSafetyCheck.cmake" -DORBIQ_WERROR=ON \
  -DORBIQ_EMBED_BUILD_INFO=OFF -DORBIQ_UNITY_BUILD=ON >/dev/null
# Every C++ object of the tree but the generated protobuf code (not ours to annotate) and the
# layer probes (some must fail: tests/layers builds them on purpose).
mapfile -t objects < <(ninja -C "$build" -t targets all |
  sed -n 's/^\([^:]*\.o\): CXX_COMPILER.*/\1/p' | grep -v -e '\.pb\.cc\.o$' -e '^tests/layers/')
echo "thread-safety: ${#objects[@]} translation units"
# Every finding at once, not only the first failing source's.
ninja -C "$build" -j "$jobs" -k 0 "${objects[@]}"
