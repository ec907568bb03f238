#!/usr/bin/env bash
# Creates the demo SQLite database: three hosts with a CPU reading every 10 minutes over the
# last six hours (UTC); host "db" misses every third reading, so the widened series show gaps.
#   tools/odbc-query/demo/make-demo-db.sh [DB_FILE]   (default: /tmp/orbiq-odbc-demo.db)
set -euo pipefail
db="${1:-/tmp/orbiq-odbc-demo.db}"
rm -f "$db"
sqlite3 "$db" <<'SQL'
CREATE TABLE metrics (ts TIMESTAMP NOT NULL, host TEXT NOT NULL, cpu REAL NOT NULL);
WITH RECURSIVE step(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM step WHERE n < 35),
     hosts(host, base) AS (VALUES ('web-1', 20.0), ('web-2', 35.0), ('db', 50.0))
INSERT INTO metrics (ts, host, cpu)
SELECT strftime('%Y-%m-%d %H:%M:00', 'now', printf('-%d minutes', 360 - n * 10)),
       host, round(base + 10 * ((n * 7 + length(host) * 3) % 10) / 10.0, 1)
FROM step, hosts
WHERE NOT (host = 'db' AND n % 3 = 2);
SQL
echo "$db"
