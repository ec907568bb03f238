#!/usr/bin/env bash
# Prints a loopback TCP port that nothing listens on, picked at random from 20000-59999, so that
# servers of runs beside each other on one machine do not meet. A server that then fails to bind
# it (another run took it in between) is started again on another.
#   scripts/free-port.sh
set -euo pipefail
for _ in $(seq 1 200); do
  port=$((20000 + RANDOM % 40000))
  # A connection that succeeds means someone listens there.
  if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
    echo "$port"
    exit 0
  fi
done
echo "free-port: no free port found" >&2
exit 1
