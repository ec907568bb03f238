#!/usr/bin/env bash
# Builds the instrumented fuzz configuration (clang, libFuzzer, ASan+UBSan) and runs every fuzz
# target (fuzz/*_fuzz.cpp), FUZZ_JOBS of them at a time, each for FUZZ_SECONDS. Each target
# grows its corpus in fuzz/corpus/<target>/ (seeds committed, the rest ignored by git) and uses
# fuzz/<target>.dict when present. Exits non-zero when a target fails, naming its crash input.
#   FUZZ_SECONDS   seconds per target (default 20)
#   FUZZ_JOBS      targets running at once (default: half the cores)
#   FUZZ_TARGETS   space-separated subset of targets (default: all)
#   FUZZ_BUILD     build folder (default build-fuzz)
#   FUZZ_BUILD_JOBS  compile jobs (default: the cores, at most 8)
# Without clang++ there is no libFuzzer: with FUZZ_NEEDS_CLANG=0 the run is then skipped (exit 0)
# instead of failing. Under CI=true the sources are compiled in batches, as in CI's other builds,
# which makes a cold build much shorter.
set -euo pipefail
# The whole script is one block, read before it runs, so editing the file mid-run is harmless.
{
  root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
  seconds="${FUZZ_SECONDS:-20}"
  cores="$(nproc)"
  jobs="${FUZZ_JOBS:-$(( cores / 2 > 0 ? cores / 2 : 1 ))}"
  build="${FUZZ_BUILD:-$root/build-fuzz}"
  fuzz_dir="$root/fuzz"

  if [ -n "${FUZZ_TARGETS:-}" ]; then
    read -r -a targets <<<"$FUZZ_TARGETS"
  else
    targets=()
    for source in "$fuzz_dir"/*_fuzz.cpp; do targets+=("$(basename "$source" .cpp)"); done
  fi

  if ! command -v clang++ >/dev/null 2>&1; then
    if [ "${FUZZ_NEEDS_CLANG:-1}" = 0 ]; then
      echo "fuzzing skipped: no clang++ (libFuzzer needs it)"
      exit 0
    fi
    echo "run-fuzz: clang++ not found (libFuzzer needs it)" >&2
    exit 1
  fi
  build_jobs="${FUZZ_BUILD_JOBS:-$(( cores < 8 ? cores : 8 ))}"
  extra=()
  if [ "${CI:-}" = true ]; then extra+=(-DORBIQ_UNITY_BUILD=ON); fi

  # Warnings do not stop a fuzz run: clang warns where the gcc builds that gate changes do not.
  cmake -S "$root" -B "$build" -G Ninja -DFUZZ=ON -DCMAKE_C_COMPILER=clang \
    -DCMAKE_CXX_COMPILER=clang++ -DORBIQ_SANITIZE=address,undefined -DORBIQ_BUILD_BENCH=OFF \
    -DORBIQ_WERROR=OFF "${extra[@]}"
  cmake --build "$build" -j "$build_jobs" --target "${targets[@]}"

  run="$build/fuzz-runs/$(date +%Y%m%d-%H%M%S)"
  mkdir -p "$run"
  export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1}"
  # The ODBC drivers' own leaks, as in the test suites (the secret mask target loads SQLite's).
  export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$root/tests/lsan.supp}"

  declare -A target_of=()  # pid -> target
  declare -A status_of=()  # target -> exit status
  stop_all() {
    for pid in "${!target_of[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${!target_of[@]}"; do wait "$pid" 2>/dev/null || true; done
  }
  trap 'stop_all; exit 130' INT TERM
  trap stop_all EXIT

  start() {
    local target="$1"
    local corpus="$fuzz_dir/corpus/$target"
    local args=(-max_total_time="$seconds" -timeout=10 -print_final_stats=1
                -artifact_prefix="$run/$target/")
    mkdir -p "$corpus" "$run/$target"
    if [ -f "$fuzz_dir/$target.dict" ]; then args+=(-dict="$fuzz_dir/$target.dict"); fi
    "$build/fuzz/$target" "${args[@]}" "$corpus" >"$run/$target.log" 2>&1 &
    target_of[$!]="$target"
  }

  # Waits for one started fuzzer and records how it ended.
  reap() {
    local pid status=0
    wait -n -p pid "${!target_of[@]}" || status=$?
    status_of[${target_of[$pid]}]=$status
    unset "target_of[$pid]"
  }

  echo "fuzzing ${#targets[@]} targets for ${seconds}s each, $jobs at a time; logs in $run"
  for target in "${targets[@]}"; do
    while [ "${#target_of[@]}" -ge "$jobs" ]; do reap; done
    start "$target"
  done
  while [ "${#target_of[@]}" -gt 0 ]; do reap; done

  failed=0
  printf '%-24s %8s %12s %8s %8s %8s\n' target status runs cov ft corpus
  for target in "${targets[@]}"; do
    log="$run/$target.log"
    done_line="$(grep -E '^#[0-9]+[[:space:]]+DONE' "$log" | tail -n 1 || true)"
    runs="$(sed -n 's/^stat::number_of_executed_units: //p' "$log" | tail -n 1)"
    cov="$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$done_line")"
    ft="$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$done_line")"
    corpus="$(find "$fuzz_dir/corpus/$target" -type f | wc -l)"
    status="${status_of[$target]}"
    printf '%-24s %8s %12s %8s %8s %8s\n' "$target" "$status" "${runs:--}" "${cov:--}" \
      "${ft:--}" "$corpus"
    if [ "$status" != 0 ]; then
      failed=1
      echo "  FAILED: $target (log: $log)"
      for input in "$run/$target"/*; do
        [ -e "$input" ] && echo "  input: $input (keep it in fuzz/regressions/$target/)"
      done
      grep -E '^(==[0-9]+== ?ERROR|SUMMARY|fuzz check failed|.*runtime error)' "$log" | head -n 5 |
        sed 's/^/  /' || true
    fi
  done
  if [ "$failed" = 0 ]; then echo "fuzzing: all ${#targets[@]} targets ran clean"; fi
  exit $failed
}
