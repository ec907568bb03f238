// Integers as the host receives them from the real plugin, read back by apache-arrow: either side
// of 32 bits, of 2^53 and the 64-bit extremes, as literals, integer columns and expressions, on
// SQLite (whose driver calls INTEGER a 32-bit type but holds 64-bit values), PostgreSQL and
// MariaDB (unsigned too). Every integer becomes a float64: exact up to 2^53, above it the nearest
// float64.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { startPlugin, unary } from './lib/plugin_host.mjs';
import {
  decodeFrames, frameContent, pluginContext, pluginPath, postgresSettings, queryRequest,
} from './lib/odbc_plugin.mjs';
import { mariadbSettings, requireServer } from './lib/databases.mjs';

// Each bound as SQL text and the float64 the frame carries for it.
const BOUNDS = [
  ['2147483647', 2147483647], ['2147483648', 2147483648],
  ['-2147483648', -2147483648], ['-2147483649', -2147483649],
  ['3000000000', 3000000000],
  ['9007199254740992', 2 ** 53], ['9007199254740993', 2 ** 53], ['-9007199254740993', -(2 ** 53)],
  ['9223372036854775807', 2 ** 63], ['-9223372036854775808', -(2 ** 63)],
];
const LITERALS = `SELECT ${BOUNDS.map(([sql], i) => `${sql} AS c${i}`).join(', ')}`;
const WANT_ROW = BOUNDS.map(([, value]) => [value]);
const WANT_COLUMN = [BOUNDS.map(([, value]) => value)];

let plugin;
let clients;
let sqlitePath;

before(async () => {
  plugin = await startPlugin(pluginPath(), { env: { TZ: 'UTC' } });
  clients = plugin.clients();
  sqlitePath = join(plugin.tmpdir, 'integers.db');
  const rows = BOUNDS.map(([sql], i) => `(${i}, ${sql}, ${sql})`).join(',');
  execFileSync('sqlite3', [sqlitePath,
    `CREATE TABLE bounds (id INTEGER PRIMARY KEY, i INTEGER, s SMALLINT); INSERT INTO bounds VALUES ${rows};`]);
});
after(async () => {
  if (plugin) await plugin.stop();
});

// The values of every field of each query's only frame, by refId.
async function fieldValues(context, queries) {
  const resp = await unary(clients.data, 'QueryData', queryRequest(context,
    Object.entries(queries).map(([refId, rawSql]) => ({ refId, rawSql, format: 1 }))));
  const out = {};
  for (const refId of Object.keys(queries)) {
    const [frame] = decodeFrames(resp.responses[refId]);
    for (const field of frame.schema.fields) assert.equal(String(field.type), 'Float64', `${refId}.${field.name}`);
    out[refId] = frameContent(frame).fields.map((f) => f.values);
  }
  return out;
}

test('SQLite: INTEGER literals, columns and expressions keep their 64 bits', async () => {
  const context = pluginContext({ driver: 'SQLite3', settings: [{ name: 'Database', value: sqlitePath }] }, { id: 1 });
  assert.deepEqual(await fieldValues(context, {
    literals: LITERALS,
    column: 'SELECT i FROM bounds ORDER BY id',
    smallint: 'SELECT s FROM bounds ORDER BY id',
    expression: 'SELECT i + 0 FROM bounds ORDER BY id',
    product: 'SELECT 1500000000 * 2 AS p, max(i) AS hi, min(i) AS lo FROM bounds',
  }), {
    literals: WANT_ROW,
    column: WANT_COLUMN,
    smallint: WANT_COLUMN,
    expression: WANT_COLUMN,
    product: [[3000000000], [2 ** 63], [-(2 ** 63)]],
  });
});

test('PostgreSQL: int2, int4 and int8 literals, columns and expressions', async (t) => {
  if (!requireServer(t, 'ORBIQ_PG_PORT')) return;
  const { jsonData, secure } = postgresSettings();
  const column = `unnest(ARRAY[${BOUNDS.map(([sql]) => sql).join(',')}]::int8[]) WITH ORDINALITY u(x, n) ORDER BY n`;
  assert.deepEqual(await fieldValues(pluginContext(jsonData, { id: 2, secure }), {
    literals: LITERALS,
    column: `SELECT x FROM ${column}`,
    expression: `SELECT x + 0 FROM ${column}`,
    narrow: 'SELECT 2147483647::int4 AS i4, (-2147483648)::int4 AS lo, 32767::int2 AS i2, 1500000000::int4 * 2::int8 AS p',
  }), {
    literals: WANT_ROW,
    column: WANT_COLUMN,
    expression: WANT_COLUMN,
    narrow: [[2147483647], [-2147483648], [32767], [3000000000]],
  });
});

test('MariaDB: BIGINT, INT and their UNSIGNED forms', async (t) => {
  if (!requireServer(t, 'ORBIQ_MARIADB_PORT')) return;
  const { jsonData, secure } = mariadbSettings();
  const context = pluginContext(jsonData, { id: 3, secure });
  const rows = BOUNDS.map(([sql], i) => `(${i}, ${sql})`).join(',');
  const setup = await unary(clients.data, 'QueryData', queryRequest(context, [{
    refId: 'S', format: 1,
    rawSql: 'DROP TABLE IF EXISTS e2e_bounds; CREATE TABLE e2e_bounds (id INT PRIMARY KEY, b BIGINT); ' +
      `INSERT INTO e2e_bounds VALUES ${rows}`,
  }]));
  assert.equal(setup.responses.S.error, 'error querying the database: Stmt did not create a result set');
  assert.deepEqual(await fieldValues(context, {
    literals: LITERALS,
    column: 'SELECT b FROM e2e_bounds ORDER BY id',
    expression: 'SELECT b + 0 FROM e2e_bounds ORDER BY id',
    unsigned: 'SELECT CAST(4294967295 AS UNSIGNED) AS u32, 18446744073709551615 AS u64, ' +
      'CAST(-1 AS UNSIGNED) AS wrapped, 1500000000 * 2 AS p',
  }), {
    literals: WANT_ROW,
    column: WANT_COLUMN,
    expression: WANT_COLUMN,
    unsigned: [[4294967295], [2 ** 64], [2 ** 64], [3000000000]],
  });
});
