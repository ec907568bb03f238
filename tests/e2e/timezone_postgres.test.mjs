// A data source's timezone and queryTimeout through the real plugin on PostgreSQL (psqlODBC),
// driven by grpc-js, frames decoded by apache-arrow; the plugin process runs in New York. The
// session's TimeZone is the data source's, the filters select the rows whose instant lies in the
// range for timestamp and timestamptz across Berlin's daylight-saving days, buckets start at
// multiples of the interval from the epoch, and the values the driver hands over without a zone
// (timestamp, and timestamptz as psqlODBC sends it) read back as their instants. queryTimeout 1
// ends a 4-second statement within about a second; 10 lets it finish.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { startPlugin, unary } from './lib/plugin_host.mjs';
import { decodeFrames, frameContent, pluginContext, pluginPath, postgresSettings, queryRequest } from './lib/odbc_plugin.mjs';
import { requireServer } from './lib/databases.mjs';
import { BERLIN_RANGES, BERLIN_ROWS, BERLIN_SPAN, PLUGIN_ZONE, hourOf, idsIn } from './lib/zone_cases.mjs';

let plugin;
let clients;

before(async () => {
  plugin = await startPlugin(pluginPath(), { env: { TZ: PLUGIN_ZONE } });
  clients = plugin.clients();
});
after(async () => {
  if (plugin) await plugin.stop();
});

function source(extra, id) {
  const { jsonData, secure } = postgresSettings();
  return pluginContext({ ...jsonData, ...extra }, { id, secure });
}
const berlin = () => source({ timezone: 'Europe/Berlin' }, 40);

// The rows as a VALUES list: ts the walls, tz the instants.
const ROWS_SQL = `(VALUES ${BERLIN_ROWS.map((r) => `(${r.id}, timestamp '${r.wall}', timestamptz '${r.instant}')`).join(', ')}) AS t(id, ts, tz)`;

async function query(context, queries, range = BERLIN_SPAN) {
  const resp = await unary(clients.data, 'QueryData', queryRequest(context, queries, range), { deadlineMs: 30000 });
  return resp.responses;
}

function values(response, k) {
  assert.equal(response.error, '', response.error);
  const frame = decodeFrames(response)[0];
  return frame.table.numRows ? frameContent(frame).fields[k].values : [];
}

test('the session\'s TimeZone is the data source\'s', async (t) => {
  if (!requireServer(t, 'ORBIQ_PG_PORT')) return;
  for (const [zone, id, want] of [['Europe/Berlin', 41, 'Europe/Berlin'], ['+05:30', 42, '<+05:30>-05:30'], ['UTC', 43, 'UTC']]) {
    const responses = await query(source({ timezone: zone }, id), [{ refId: 'Z', format: 1, rawSql: "SELECT current_setting('TimeZone') AS z" }]);
    assert.deepEqual(values(responses.Z, 0), [want], zone);
  }
});

test('the filters select the rows whose instant lies in the range; buckets start at the epoch\'s multiples', async (t) => {
  if (!requireServer(t, 'ORBIQ_PG_PORT')) return;
  for (const range of BERLIN_RANGES) {
    const responses = await query(berlin(), [
      { refId: 'ts', format: 1, rawSql: `SELECT id FROM ${ROWS_SQL} WHERE $__timeFilter(ts) ORDER BY id` },
      { refId: 'tz', format: 1, rawSql: `SELECT id FROM ${ROWS_SQL} WHERE $__timeFrom(tz) AND $__timeTo(tz) ORDER BY id` },
    ], range);
    for (const refId of ['ts', 'tz']) assert.deepEqual(values(responses[refId], 0), idsIn(BERLIN_ROWS, range), refId);
  }
  const responses = await query(berlin(), [{
    refId: 'B', format: 1, rawSql: `SELECT extract(epoch FROM $__timeBucket(ts, '1h')) AS b FROM ${ROWS_SQL} ORDER BY id`,
  }]);
  assert.deepEqual(values(responses.B, 0), BERLIN_ROWS.map((r) => hourOf(r.instant) / 1000));
});

test('times without a zone, and what the server computes, read back as their instants', async (t) => {
  if (!requireServer(t, 'ORBIQ_PG_PORT')) return;
  const responses = await query(berlin(), [
    { refId: 'V', format: 1, rawSql: `SELECT ts, tz FROM ${ROWS_SQL} ORDER BY id` },
    { refId: 'B', format: 1, rawSql: `SELECT $__timeBucket(tz, '1h') AS b FROM ${ROWS_SQL} ORDER BY id` },
  ]);
  const instants = BERLIN_ROWS.map((r) => Date.parse(r.instant));
  assert.deepEqual(values(responses.V, 0), instants, 'timestamp');
  assert.deepEqual(values(responses.V, 1), instants, 'timestamptz');
  assert.deepEqual(values(responses.B, 0), BERLIN_ROWS.map((r) => hourOf(r.instant)), 'date_bin');
});

test('queryTimeout 1 ends a 4-second statement within about a second; 10 lets it run', async (t) => {
  if (!requireServer(t, 'ORBIQ_PG_PORT')) return;
  const sleep = [{ refId: 'A', format: 1, rawSql: 'SELECT 1 AS done FROM pg_sleep(4)' }];
  const timed = async (context) => {
    const started = Date.now();
    const responses = await query(context, sleep);
    return { response: responses.A, took: Date.now() - started };
  };
  const [short, long] = await Promise.all([timed(source({ queryTimeout: 1 }, 44)), timed(source({ queryTimeout: '10' }, 45))]);
  assert.equal(short.response.error, 'error querying the database: context deadline exceeded');
  assert.ok(short.took >= 900 && short.took < 3500, `answered after ${short.took} ms`);
  assert.deepEqual(values(long.response, 0), [1]);
  assert.ok(long.took >= 3900, `answered after ${long.took} ms`);
});
