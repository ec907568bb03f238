// SQL TIME values as the host receives them: odbc-query runs a query through the plugin's engine
// (the factory, the ODBC adapter, row conversion) and writes each frame's Arrow IPC file, which
// the apache-arrow reader decodes. A time of day arrives as that time on 1970-01-01 in the
// process's zone (UTC here), beside dates and timestamps read under the same rule.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
if (!existsSync(join(here, 'node_modules', 'apache-arrow'))) {
  throw new Error(`${here}/node_modules is missing: run scripts/install-deps.sh (npm ci in tests/e2e)`);
}
const { tableFromIPC, Type, TimeUnit } = await import('apache-arrow');

const tool = join(process.env.ORBIQ_BUILD_DIR ?? '', 'tools', 'odbc-query');
if (!existsSync(tool)) {
  throw new Error(`odbc-query is not built at ${tool} (set ORBIQ_BUILD_DIR to a build folder)`);
}

const seconds = (h, m, s) => BigInt((h * 3600 + m * 60 + s) * 1e9);
const day = (y, mo, d) => BigInt(Date.UTC(y, mo - 1, d)) * 1000000n;

// Runs one table-format query on a data source and returns the decoded frame of query A.
function queryArrow(settings, secure, sql) {
  const dir = mkdtempSync(join(tmpdir(), 'orbiq-time-of-day-'));
  try {
    writeFileSync(join(dir, 'settings.json'), JSON.stringify(settings));
    writeFileSync(join(dir, 'secure.json'), JSON.stringify(secure));
    writeFileSync(join(dir, 'query.json'), JSON.stringify({ rawSql: sql, format: 1 }));
    const out = execFileSync(tool, ['--settings', join(dir, 'settings.json'), '--secure', join(dir, 'secure.json'),
      '--query', join(dir, 'query.json'), '--arrow', dir], { env: { ...process.env, TZ: 'UTC' } });
    const response = JSON.parse(out.toString());
    assert.equal(response.results.A.error, undefined, response.results.A.error);
    return tableFromIPC(readFileSync(join(dir, 'A-0.arrow')));
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

// Every column is a nullable nanosecond timestamp ("time"); the values as int64 nanoseconds.
function timeColumns(table) {
  const out = {};
  for (const field of table.schema.fields) {
    assert.equal(field.type.typeId, Type.Timestamp, field.name);
    assert.equal(field.type.unit, TimeUnit.NANOSECOND, field.name);
    assert.equal(field.nullable, true, field.name);
    assert.equal(field.metadata.get('tstype'), 'time', field.name);
    const column = table.getChild(field.name);
    out[field.name] = Array.from({ length: column.length },
      (_, i) => (column.isValid(i) ? column.data[0].values[i] : null));
  }
  return out;
}

test('a SQLite TIME column arrives as times on 1970-01-01', () => {
  const dir = mkdtempSync(join(tmpdir(), 'orbiq-time-of-day-db-'));
  try {
    const db = join(dir, 'times.db');
    execFileSync('sqlite3', [db], {
      input: 'CREATE TABLE t (id INTEGER, tm TIME, dt DATE, ts TIMESTAMP);' +
        "INSERT INTO t VALUES (1, '09:00:00', '2024-03-01', '2024-03-01 09:00:00')," +
        "(2, '23:59:58', NULL, NULL), (3, NULL, NULL, NULL);",
    });
    const table = queryArrow({ driver: 'SQLite3', settings: [{ name: 'Database', value: db }] }, {},
      'SELECT tm, dt, ts FROM t ORDER BY id');
    assert.deepEqual(timeColumns(table), {
      tm: [seconds(9, 0, 0), seconds(23, 59, 58), null],
      dt: [day(2024, 3, 1), null, null],
      ts: [day(2024, 3, 1) + seconds(9, 0, 0), null, null],
    });
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});

const pgMissing = process.env.ORBIQ_PG_PORT ? false : 'ORBIQ_PG_PORT is not set';
if (pgMissing && process.env.CI === 'true') throw new Error(`${pgMissing} in CI`);

test('a PostgreSQL time arrives as a time on 1970-01-01', { skip: pgMissing }, () => {
  const env = process.env;
  const settings = {
    driver: 'PostgreSQL Unicode',
    settings: [['Server', env.ORBIQ_PG_HOST], ['Port', env.ORBIQ_PG_PORT], ['Database', env.ORBIQ_PG_DATABASE],
      ['Uid', env.ORBIQ_PG_USER], ['CommLog', '0'], ['Debug', '0']].map(([name, value]) => ({ name, value }))
      .concat([{ name: 'Pwd', secure: true }]),
  };
  const table = queryArrow(settings, { Pwd: env.ORBIQ_PG_PASSWORD },
    "SELECT tm, dt FROM (VALUES ('09:00:00'::time, '2024-03-01'::date), ('23:59:58'::time, NULL), " +
    '(NULL, NULL)) AS v(tm, dt)');
  assert.deepEqual(timeColumns(table), {
    tm: [seconds(9, 0, 0), seconds(23, 59, 58), null],
    dt: [day(2024, 3, 1), null, null],
  });
});
