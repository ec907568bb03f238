// Counts the statements that run on the test PostgreSQL (scripts/run-tests.sh, ORBIQ_PG_*), read
// from pg_stat_activity through the psql client: an observer beside the plugin, not through it.
//
//   const running = await activeStatements('pg_sleep(30) /* storm-42 */');
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';

// The active statements whose text contains `marker` (the query of this count excepted).
export async function activeStatements(marker) {
  const env = process.env;
  const quoted = marker.replaceAll("'", "''");
  const { stdout } = await promisify(execFile)('psql', [
    '-h', env.ORBIQ_PG_HOST || '127.0.0.1', '-p', env.ORBIQ_PG_PORT, '-U', env.ORBIQ_PG_USER || 'orbiq',
    '-d', env.ORBIQ_PG_DATABASE || 'orbiq', '-At', '-c',
    `SELECT count(*) FROM pg_stat_activity WHERE state = 'active' AND pid <> pg_backend_pid() AND position('${quoted}' in query) > 0`,
  ], { env: { ...env, PGPASSWORD: env.ORBIQ_PG_PASSWORD || 'orbiq-test' } });
  return Number(stdout.trim());
}

// Skips the test (fails it under CI=true) when the suite runs without the test PostgreSQL.
export function requirePostgres(t) {
  if (process.env.ORBIQ_PG_PORT) return true;
  if (process.env.CI === 'true') throw new Error('ORBIQ_PG_PORT is not set: run the suite through scripts/run-tests.sh');
  t.skip('ORBIQ_PG_PORT is not set');
  return false;
}
