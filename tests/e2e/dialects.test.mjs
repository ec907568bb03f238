// The time macros of each database's dialect through the real plugin, read back by apache-arrow:
// rows across midnight on SQLite and PostgreSQL, hourly buckets as a time series, epoch filters,
// far time ranges carried from the wire into the SQL exactly, and PostgreSQL's bytea and result
// sets as the host sees them.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { startPlugin, unary } from './lib/plugin_host.mjs';
import {
  decodeFrames, frameContent, pluginContext, pluginPath, postgresSettings, queryRequest,
} from './lib/odbc_plugin.mjs';
import { ALL_BYTES_HEX, frameMeta, requireServer } from './lib/databases.mjs';

// Rows at 22:30, 23:30, 00:30 and 01:30 around midnight; the range is 23:00 to 01:00 UTC.
const ROWS = [
  [1, '2024-03-01 22:30:00'], [2, '2024-03-01 23:30:00'],
  [3, '2024-03-02 00:30:00'], [4, '2024-03-02 01:30:00'],
];
const RANGE = { from: Date.UTC(2024, 2, 1, 23), to: Date.UTC(2024, 2, 2, 1) };
const epoch = (text) => Date.parse(text.replace(' ', 'T') + 'Z') / 1000;

let plugin;
let clients;
let sqlitePath;

before(async () => {
  plugin = await startPlugin(pluginPath(), { env: { TZ: 'UTC' } });
  clients = plugin.clients();
  sqlitePath = join(plugin.tmpdir, 'times.db');
  const values = ROWS.map(([id, text]) => `(${id}, '${text}', '${text.replace(' ', 'T')}Z', ${epoch(text)}, ${id})`).join(',');
  execFileSync('sqlite3', [sqlitePath,
    `CREATE TABLE t (id INTEGER, ts TIMESTAMP, iso TEXT, ep INTEGER, v REAL); INSERT INTO t VALUES ${values};`]);
});
after(async () => {
  if (plugin) await plugin.stop();
});

const sqlite = (extra = {}) => pluginContext({ driver: 'SQLite3', settings: [{ name: 'Database', value: sqlitePath }], ...extra }, { id: extra.dialect ? 2 : 1 });

async function query(context, queries, range = RANGE) {
  const resp = await unary(clients.data, 'QueryData', queryRequest(context, queries, range));
  return resp.responses;
}

test('SQLite: filters return the rows of the range for its own text form and ISO 8601', async () => {
  const responses = await query(sqlite(), [
    { refId: 'own', rawSql: 'SELECT id FROM t WHERE $__timeFilter(ts) ORDER BY id', format: 1 },
    { refId: 'iso', rawSql: 'SELECT id FROM t WHERE $__timeFrom(iso) AND $__timeTo(iso) ORDER BY id', format: 1 },
    { refId: 'epoch', rawSql: 'SELECT id FROM t WHERE $__unixEpochFilter(ep) ORDER BY id', format: 1 },
  ]);
  for (const refId of ['own', 'iso', 'epoch']) {
    assert.deepEqual(frameContent(decodeFrames(responses[refId])[0]).fields[0].values, [2, 3], refId);
  }
});

test('SQLite: hourly buckets in its own text form, grouped', async () => {
  const responses = await query(sqlite(), [{
    refId: 'B', format: 1,
    rawSql: "SELECT $__timeBucket(ts, '1h') AS time, avg(v) AS v FROM t WHERE $__timeFilter(ts) GROUP BY 1 ORDER BY 1",
  }, {
    refId: 'G', format: 1,
    rawSql: 'SELECT $__timeGroup(ts, hour), count(*) AS n FROM t GROUP BY $__timeGroup(ts, hour)',
  }]);
  assert.deepEqual(frameContent(decodeFrames(responses.B)[0]).fields.map((f) => f.values),
    [['2024-03-01 23:00:00', '2024-03-02 00:00:00'], [2, 3]]);
  assert.equal(decodeFrames(responses.G)[0].table.numRows, 4);
});

// The wire's milliseconds reach the SQL as they are, whatever the year; SQLite's dialect keeps
// its literals within the years its date functions know.
test('far time ranges are written exactly (generic) and as valid SQL (SQLite)', async () => {
  const cases = [
    ['0001-01-01T00:00:00Z', '0001-12-31T23:59:59Z'],
    ['1677-09-21T00:00:00Z', '2262-04-12T00:00:00Z'],
    ['9999-01-01T00:00:00Z', '9999-12-31T23:59:59Z'],
  ];
  const sql = 'SELECT count(*) AS n FROM t WHERE $__timeFilter(ts) OR 1';
  for (const [from, to] of cases) {
    const range = { from: Date.parse(from), to: Date.parse(to) };
    const generic = await query(sqlite({ dialect: 'generic' }), [{ refId: 'A', rawSql: sql, format: 1 }], range);
    assert.equal(frameMeta(decodeFrames(generic.A)[0]).executedQueryString,
      `SELECT count(*) AS n FROM t WHERE ts >= '${from}' AND ts <= '${to}' OR 1`);
  }
  // The largest millisecond counts of the wire.
  const widest = { from: '-9223372036854775808', to: '9223372036854775807' };
  const generic = await query(sqlite({ dialect: 'generic' }), [{ refId: 'A', rawSql: sql, format: 1 }], widest);
  assert.equal(frameMeta(decodeFrames(generic.A)[0]).executedQueryString,
    "SELECT count(*) AS n FROM t WHERE ts >= '-292275055-05-16T16:47:04Z' AND ts <= '292278994-08-17T07:12:55Z' OR 1");
  const own = await query(sqlite(), [{ refId: 'A', rawSql: 'SELECT id FROM t WHERE $__timeFilter(ts) ORDER BY id', format: 1 }], widest);
  assert.deepEqual(frameContent(decodeFrames(own.A)[0]).fields[0].values, [1, 2, 3, 4]);
  assert.match(frameMeta(decodeFrames(own.A)[0]).executedQueryString, /julianday\('0001-01-01 00:00:00'\) AND julianday\('9999-12-31 23:59:59.999'\)/);
});

test('PostgreSQL: timestamp and timestamptz across midnight, hourly buckets as a time series', async (t) => {
  if (!requireServer(t, 'ORBIQ_PG_PORT')) return;
  const { jsonData, secure } = postgresSettings();
  const context = pluginContext(jsonData, { id: 10, secure });
  const rows = ROWS.map(([id, text]) => `(${id}, timestamp '${text}', timestamptz '${text}+00', ${epoch(text)}, ${id}.0)`).join(',');
  const from = `(VALUES ${rows}) AS t(id, ts, tz, ep, v)`;
  const responses = await query(context, [
    { refId: 'ts', rawSql: `SELECT id FROM ${from} WHERE $__timeFilter(ts) ORDER BY id`, format: 1 },
    { refId: 'tz', rawSql: `SELECT id FROM ${from} WHERE $__timeFrom(tz) AND $__timeTo(tz) ORDER BY id`, format: 1 },
    { refId: 'ep', rawSql: `SELECT id FROM ${from} WHERE $__unixEpochFilter(ep) ORDER BY id`, format: 1 },
    { refId: 'B', rawSql: `SELECT $__timeBucket(tz, '1h') AS time, avg(v) AS v FROM ${from} WHERE $__timeFilter(tz) GROUP BY 1 ORDER BY 1` },
    { refId: 'G', rawSql: `SELECT $__timeGroup(ts, hour), count(*) AS n FROM ${from} GROUP BY $__timeGroup(ts, hour)`, format: 1 },
  ]);
  for (const refId of ['ts', 'tz', 'ep']) {
    assert.deepEqual(frameContent(decodeFrames(responses[refId])[0]).fields[0].values, [2, 3], refId);
  }
  assert.deepEqual(frameContent(decodeFrames(responses.B)[0]).fields.map((f) => f.values),
    [[Date.UTC(2024, 2, 1, 23), Date.UTC(2024, 2, 2, 0)], [2, 3]]);
  assert.equal(decodeFrames(responses.G)[0].table.numRows, 4);
});

test('PostgreSQL: bytea as hex text, result sets only with the first set\'s columns', async (t) => {
  if (!requireServer(t, 'ORBIQ_PG_PORT')) return;
  const { jsonData, secure } = postgresSettings();
  const context = pluginContext(jsonData, { id: 11, secure });
  const responses = await query(context, [
    { refId: 'bin', format: 1, rawSql: "SELECT string_agg(decode(lpad(to_hex(b), 2, '0'), 'hex'), ''::bytea ORDER BY b) AS bin, decode('deadbeef00ff', 'hex') AS short FROM generate_series(0, 255) b" },
    { refId: 'same', format: 1, rawSql: 'SELECT g AS a FROM generate_series(1,3) g; SELECT g*100 AS a FROM generate_series(1,2) g' },
    { refId: 'other', format: 1, rawSql: 'SELECT 1 AS a; SELECT 2 AS b' },
  ]);
  assert.deepEqual(frameContent(decodeFrames(responses.bin)[0]).fields.map((f) => f.values), [[ALL_BYTES_HEX], ['\\xdeadbeef00ff']]);
  assert.deepEqual(frameContent(decodeFrames(responses.same)[0]).fields[0].values, [1, 2, 3, 100, 200]);
  const other = decodeFrames(responses.other)[0];
  assert.deepEqual(frameContent(other).fields.map((f) => [f.name, f.values]), [['a', [1]]]);
  assert.deepEqual(frameMeta(other).notices, [{ severity: 'warning', text: '1 further result sets with other columns were not read' }]);
});
