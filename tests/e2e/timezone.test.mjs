// A data source's timezone and queryTimeout through the real plugin, driven by grpc-js, frames
// decoded by apache-arrow, on SQLite; the plugin process runs in New York. Times stored as text
// without an offset are walls of the data source's zone: the filters select the rows whose
// instant lies in the range across Berlin's daylight-saving days, and hourly buckets come back as
// texts of their instants. Bad values of the new keys fail the data source with their own texts,
// and queryTimeout ends a statement that never finishes.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { startPlugin, unary } from './lib/plugin_host.mjs';
import { decodeFrames, frameContent, pluginContext, pluginPath, queryRequest } from './lib/odbc_plugin.mjs';
import { BERLIN_RANGES, BERLIN_ROWS, BERLIN_SPAN, PLUGIN_ZONE, hourOf, idsIn } from './lib/zone_cases.mjs';

let plugin;
let clients;
let database;

// Each wall in SQLite's own form (id) and in ISO 8601 with "T" (id + 100).
const ROWS = BERLIN_ROWS.flatMap((r) => [r, { ...r, id: r.id + 100, wall: r.wall.replace(' ', 'T') }]);

before(async () => {
  plugin = await startPlugin(pluginPath(), { env: { TZ: PLUGIN_ZONE } });
  clients = plugin.clients();
  database = join(plugin.tmpdir, 'zone.db');
  const values = ROWS.map((r) => `(${r.id}, '${r.wall}')`).join(',');
  execFileSync('sqlite3', [database, `CREATE TABLE t (id INTEGER, ts TEXT); CREATE INDEX t_ts ON t(ts); INSERT INTO t VALUES ${values};`]);
});
after(async () => {
  if (plugin) await plugin.stop();
});

const source = (extra, id) => pluginContext({ driver: 'SQLite3', settings: [{ name: 'Database', value: database }], ...extra }, { id });
const berlin = () => source({ timezone: 'Europe/Berlin' }, 1);

async function query(context, queries, range) {
  const resp = await unary(clients.data, 'QueryData', queryRequest(context, queries, range));
  return resp.responses;
}

const column = (response, k) => frameContent(decodeFrames(response)[0]).fields[k].values;

test('the filters select the rows whose instant lies in the range, across both daylight-saving days', async () => {
  for (const range of BERLIN_RANGES) {
    const responses = await query(berlin(), [
      { refId: 'F', format: 1, rawSql: 'SELECT id FROM t WHERE $__timeFilter(ts) ORDER BY id' },
      { refId: 'H', format: 1, rawSql: 'SELECT id FROM t WHERE $__timeFrom(ts) AND $__timeTo(ts) ORDER BY id' },
    ], range);
    const want = idsIn(ROWS, range);
    // An empty result has no rows to type its column by: compare the count then.
    for (const refId of ['F', 'H']) {
      const frame = decodeFrames(responses[refId])[0];
      assert.deepEqual(frame.table.numRows ? column(responses[refId], 0) : [], want, `${refId} ${new Date(range.from).toISOString()}`);
    }
  }
});

test('hourly buckets come back as ISO 8601 texts of their instants', async () => {
  const responses = await query(berlin(), [{
    refId: 'B', format: 1, rawSql: "SELECT id, $__timeBucket(ts, '1h') AS b FROM t WHERE id < 100 ORDER BY id",
  }], BERLIN_SPAN);
  assert.deepEqual(column(responses.B, 1), BERLIN_ROWS.map((r) => new Date(hourOf(r.instant)).toISOString().replace('.000Z', 'Z')));
});

test('bad values of timezone and queryTimeout fail the data source with their own texts', async () => {
  const cases = [
    [{ timezone: 'Mars/Olympus' }, 'invalid timezone'],
    [{ timezone: '+2' }, 'invalid timezone'],
    [{ timezone: 1 }, 'invalid timezone'],
    [{ queryTimeout: 0 }, 'invalid queryTimeout'],
    [{ queryTimeout: '10s' }, 'invalid queryTimeout'],
    [{ queryTimeout: 1.5 }, 'invalid queryTimeout'],
  ];
  let id = 20;
  for (const [extra, message] of cases) {
    id += 1;
    const result = await unary(clients.diagnostics, 'CheckHealth', { pluginContext: source(extra, id) });
    assert.deepEqual([result.status, result.message], ['ERROR', message], JSON.stringify(extra));
  }
});

test('queryTimeout 1 ends a statement that never finishes within about a second', async () => {
  const started = Date.now();
  const responses = await query(source({ queryTimeout: 1 }, 30), [{
    refId: 'A', format: 1,
    rawSql: 'WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT count(*) FROM c',
  }], BERLIN_SPAN);
  const took = Date.now() - started;
  assert.equal(responses.A.error, 'error querying the database: context deadline exceeded');
  assert.ok(took >= 900 && took < 4000, `answered after ${took} ms`);
});
