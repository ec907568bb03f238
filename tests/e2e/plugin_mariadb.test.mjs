// The real plugin on the test MariaDB server through MariaDB Connector/ODBC, read back by
// apache-arrow: health, values users store (unsigned extremes, zero dates, TIME beyond a day,
// BLOB bytes), the MySQL dialect's filters and hourly buckets as a time series, result sets.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { startPlugin, unary } from './lib/plugin_host.mjs';
import { decodeFrames, frameContent, pluginContext, pluginPath, queryRequest } from './lib/odbc_plugin.mjs';
import { ALL_BYTES_HEX, frameMeta, mariadbSettings, requireServer } from './lib/databases.mjs';

const RANGE = { from: Date.UTC(2024, 2, 1, 23), to: Date.UTC(2024, 2, 2, 1) };

let plugin;
let clients;
let context;

before(async () => {
  plugin = await startPlugin(pluginPath(), { env: { TZ: 'UTC' } });
  clients = plugin.clients();
  const { jsonData, secure } = mariadbSettings();
  context = pluginContext(jsonData, { id: 30, secure });
});
after(async () => {
  if (plugin) await plugin.stop();
});

async function query(queries, range = RANGE) {
  const resp = await unary(clients.data, 'QueryData', queryRequest(context, queries, range));
  return resp.responses;
}

const single = (responses, refId) => {
  assert.equal(responses[refId].error, '', `${refId}: ${responses[refId].error}`);
  return decodeFrames(responses[refId])[0];
};

test('CheckHealth answers for MariaDB', async (t) => {
  if (!requireServer(t, 'ORBIQ_MARIADB_PORT')) return;
  assert.deepEqual(await unary(clients.diagnostics, 'CheckHealth', { pluginContext: context }),
    { status: 'OK', message: 'Data source is working', jsonDetails: Buffer.alloc(0) });
});

test('values as users store them', async (t) => {
  if (!requireServer(t, 'ORBIQ_MARIADB_PORT')) return;
  const setup = [
    'DROP TABLE IF EXISTS e2e_values',
    'CREATE TABLE e2e_values (id INT, iu INT UNSIGNED, biu BIGINT UNSIGNED, dt DATETIME, t TIME, b BLOB)',
    "SET STATEMENT sql_mode='' FOR INSERT INTO e2e_values VALUES (1, 4294967295, 18446744073709551615, '2024-03-01 10:00:00', '838:59:59', (SELECT group_concat(char(seq) ORDER BY seq SEPARATOR '') FROM seq_0_to_255)), (2, 0, 9007199254740993, '0000-00-00 00:00:00', '-01:00:00', x'00ff')",
  ];
  for (const sql of setup) {
    const responses = await query([{ refId: 'S', rawSql: sql, format: 1 }]);
    // Statements without a result set answer with that error; anything else is a failure.
    assert.ok(['', 'error querying the database: Stmt did not create a result set'].includes(responses.S.error), responses.S.error);
  }
  const frame = single(await query([{ refId: 'V', rawSql: 'SELECT iu, biu, dt, t, b FROM e2e_values ORDER BY id', format: 1 }]), 'V');
  assert.deepEqual(frameContent(frame).fields.map((f) => [f.name, f.values]), [
    ['iu', [4294967295, 0]],
    // Above 2^53 the nearest float64.
    ['biu', [18446744073709551616, 9007199254740992]],
    // The zero date is null (its slot holds 0, as frameContent reads raw times).
    ['dt', [Date.UTC(2024, 2, 1, 10), 0]],
    ['t', [Date.UTC(1970, 1, 4, 22, 59, 59), Date.UTC(1969, 11, 31, 23)]],
    ['b', [ALL_BYTES_HEX, '\\x00ff']],
  ]);
  assert.deepEqual([0, 1].map((row) => frame.table.getChild('dt').isValid(row)), [true, false]);
  assert.deepEqual(frameMeta(frame).notices,
    [{ severity: 'warning', text: '1 values of column "dt" could not be converted and are null' }]);
});

test('the MySQL dialect: DATETIME and TIMESTAMP across midnight, hourly buckets as a time series', async (t) => {
  if (!requireServer(t, 'ORBIQ_MARIADB_PORT')) return;
  const rows = [[1, '2024-03-01 22:30:00'], [2, '2024-03-01 23:30:00'], [3, '2024-03-02 00:30:00'], [4, '2024-03-02 01:30:00']];
  const setup = [
    'DROP TABLE IF EXISTS e2e_times',
    'CREATE TABLE e2e_times (id INT, dt DATETIME, ts TIMESTAMP NULL, ep BIGINT, v DOUBLE, INDEX (dt), INDEX (ts))',
    `INSERT INTO e2e_times VALUES ${rows.map(([id, text]) => `(${id}, '${text}', CONVERT_TZ('${text}', '+00:00', @@session.time_zone), ${Date.parse(text.replace(' ', 'T') + 'Z') / 1000}, ${id})`).join(',')}`,
  ];
  for (const sql of setup) await query([{ refId: 'S', rawSql: sql, format: 1 }]);
  const responses = await query([
    { refId: 'dt', rawSql: 'SELECT id FROM e2e_times WHERE $__timeFilter(dt) ORDER BY id', format: 1 },
    { refId: 'ts', rawSql: 'SELECT id FROM e2e_times WHERE $__timeFrom(ts) AND $__timeTo(ts) ORDER BY id', format: 1 },
    { refId: 'ep', rawSql: 'SELECT id FROM e2e_times WHERE $__unixEpochFilter(ep) ORDER BY id', format: 1 },
    { refId: 'B', rawSql: "SELECT $__timeBucket(dt, '1h') AS time, avg(v) AS v FROM e2e_times WHERE $__timeFilter(dt) GROUP BY 1 ORDER BY 1" },
    { refId: 'G', rawSql: 'SELECT $__timeGroup(ts, hour), count(*) AS n FROM e2e_times GROUP BY $__timeGroup(ts, hour)', format: 1 },
  ]);
  for (const refId of ['dt', 'ts', 'ep']) {
    assert.deepEqual(frameContent(single(responses, refId)).fields[0].values, [2, 3], refId);
  }
  assert.deepEqual(frameContent(single(responses, 'B')).fields.map((f) => f.values),
    [[Date.UTC(2024, 2, 1, 23), Date.UTC(2024, 2, 2, 0)], [2, 3]]);
  assert.equal(single(responses, 'G').table.numRows, 4);
});

test('result sets: equal columns appended, other columns not read', async (t) => {
  if (!requireServer(t, 'ORBIQ_MARIADB_PORT')) return;
  const responses = await query([
    { refId: 'same', rawSql: 'SELECT 1 AS a; SELECT 2 AS a', format: 1 },
    { refId: 'other', rawSql: 'SELECT 1 AS a; SELECT 2 AS b, 3 AS c', format: 1 },
  ]);
  assert.deepEqual(frameContent(single(responses, 'same')).fields[0].values, [1, 2]);
  const other = single(responses, 'other');
  assert.deepEqual(frameContent(other).fields.map((f) => [f.name, f.values]), [['a', [1]]]);
  assert.deepEqual(frameMeta(other).notices, [{ severity: 'warning', text: '1 further result sets with other columns were not read' }]);
});
