#!/usr/bin/env bash
# Installs everything the project builds, tests and benchmarks with. Idempotent and
# non-interactive: packages already present are skipped, and `apt-get update` runs at most once,
# only when something is missing. This is the only place anything gets installed.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

packages=(
  # toolchain and build
  g++ cmake ninja-build ccache pkg-config make
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev clang-format
  # libraries
  libgrpc++-dev protobuf-compiler-grpc libprotobuf-dev protobuf-compiler grpc-proto
  unixodbc unixodbc-dev odbcinst
  libflatbuffers-dev nlohmann-json3-dev libre2-dev libfmt-dev libssl-dev
  libcpp-httplib-dev libgoogle-perftools-dev google-perftools
  # metrics text checked by promtool (from the prometheus package)
  prometheus
  # databases and ODBC drivers for tests, benchmarks and the demo
  libsqliteodbc sqlite3 odbc-postgresql postgresql odbc-mariadb mariadb-server
  # independent verification (Arrow reader, gRPC client) and time measurements
  nodejs time
)
# Debian's nodejs has npm apart; other Node.js builds bring it along and conflict with it.
command -v npm >/dev/null 2>&1 || packages+=(npm)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  echo "install-deps: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
else
  echo "install-deps: all Debian packages present"
fi

# Node packages for the tests that read our output with independent implementations.
for dir in tests/e2e; do
  if [ -f "$root/$dir/package-lock.json" ]; then
    if [ ! -d "$root/$dir/node_modules" ] || [ "$root/$dir/package-lock.json" -nt "$root/$dir/node_modules" ]; then
      (cd "$root/$dir" && npm ci --no-audit --no-fund --loglevel=error && touch node_modules)
    fi
  fi
done
