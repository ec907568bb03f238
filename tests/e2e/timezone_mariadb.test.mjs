// A data source's timezone and queryTimeout through the real plugin on MariaDB (Connector/ODBC),
// driven by grpc-js, frames decoded by apache-arrow; the plugin process runs in New York. The
// session's time_zone is the data source's where the server knows it (an offset; a named zone
// only with the server's zone tables, which the test server does not have: its own zone stays).
// The filters select the rows whose DATETIME, read in the zone, lies in the range across
// Berlin's daylight-saving days; buckets are the zone's walls of their instants; DATETIME values
// and FROM_UNIXTIME read back as their instants. queryTimeout 1 ends a 4-second statement within
// about a second; 10 lets it finish.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { startPlugin, unary } from './lib/plugin_host.mjs';
import { decodeFrames, frameContent, pluginContext, pluginPath, queryRequest } from './lib/odbc_plugin.mjs';
import { mariadbSettings, requireServer } from './lib/databases.mjs';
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
  const { jsonData, secure } = mariadbSettings();
  return pluginContext({ ...jsonData, ...extra }, { id, secure });
}
const berlin = () => source({ timezone: 'Europe/Berlin' }, 50);

const ROWS_SQL = `(${BERLIN_ROWS.map((r) => `SELECT ${r.id} AS id, CAST('${r.wall}' AS DATETIME) AS dt`).join(' UNION ALL ')}) AS t`;

async function query(context, queries, range = BERLIN_SPAN) {
  const resp = await unary(clients.data, 'QueryData', queryRequest(context, queries, range), { deadlineMs: 30000 });
  return resp.responses;
}

function values(response, k) {
  assert.equal(response.error, '', response.error);
  const frame = decodeFrames(response)[0];
  return frame.table.numRows ? frameContent(frame).fields[k].values : [];
}

test('the session\'s time_zone is the data source\'s where the server knows it', async (t) => {
  if (!requireServer(t, 'ORBIQ_MARIADB_PORT')) return;
  const zone = async (context) => values((await query(context, [{ refId: 'Z', format: 1, rawSql: 'SELECT @@session.time_zone AS z, @@global.time_zone AS g' }])).Z, 0)[0];
  assert.equal(await zone(source({ timezone: '+05:30' }, 51)), '+05:30');
  assert.equal(await zone(source({ timezone: 'UTC' }, 52)), '+00:00');
  const global = values((await query(berlin(), [{ refId: 'G', format: 1, rawSql: 'SELECT @@global.time_zone AS g' }])).G, 0)[0];
  assert.equal(await zone(berlin()), global);
});

test('the filters select the rows whose DATETIME reads in the range; buckets are the zone\'s walls', async (t) => {
  if (!requireServer(t, 'ORBIQ_MARIADB_PORT')) return;
  for (const range of BERLIN_RANGES) {
    const responses = await query(berlin(), [
      { refId: 'F', format: 1, rawSql: `SELECT id FROM ${ROWS_SQL} WHERE $__timeFilter(dt) ORDER BY id` },
      { refId: 'H', format: 1, rawSql: `SELECT id FROM ${ROWS_SQL} WHERE $__timeFrom(dt) AND $__timeTo(dt) ORDER BY id` },
    ], range);
    for (const refId of ['F', 'H']) assert.deepEqual(values(responses[refId], 0), idsIn(BERLIN_ROWS, range), refId);
  }
  const responses = await query(berlin(), [{
    refId: 'B', format: 1, rawSql: `SELECT DATE_FORMAT($__timeBucket(dt, '1h'), '%Y-%m-%d %H:%i:%s') AS b FROM ${ROWS_SQL} ORDER BY id`,
  }]);
  assert.deepEqual(values(responses.B, 0), [
    '2024-03-31 00:00:00', '2024-03-31 01:00:00', '2024-03-31 03:00:00', '2024-03-31 03:00:00', '2024-03-31 04:00:00',
    '2024-10-27 00:00:00', '2024-10-27 01:00:00', '2024-10-27 02:00:00', '2024-10-27 03:00:00',
  ]);
});

test('DATETIME values and FROM_UNIXTIME read back as their instants', async (t) => {
  if (!requireServer(t, 'ORBIQ_MARIADB_PORT')) return;
  const responses = await query(berlin(), [
    { refId: 'V', format: 1, rawSql: `SELECT dt, $__timeBucket(dt, '1h') AS b FROM ${ROWS_SQL} ORDER BY id` },
  ]);
  assert.deepEqual(values(responses.V, 0), BERLIN_ROWS.map((r) => Date.parse(r.instant)), 'DATETIME');
  assert.deepEqual(values(responses.V, 1), BERLIN_ROWS.map((r) => hourOf(r.instant)), 'bucket');
  const fixed = await query(source({ timezone: '+05:30' }, 53), [{ refId: 'U', format: 1, rawSql: 'SELECT FROM_UNIXTIME(1717200000) AS t' }]);
  assert.deepEqual(values(fixed.U, 0), [1717200000000]);
});

test('queryTimeout 1 ends a 4-second statement within about a second; 10 lets it run', async (t) => {
  if (!requireServer(t, 'ORBIQ_MARIADB_PORT')) return;
  const sleep = [{ refId: 'A', format: 1, rawSql: 'SELECT SLEEP(4) AS slept' }];
  const timed = async (context) => {
    const started = Date.now();
    const responses = await query(context, sleep);
    return { response: responses.A, took: Date.now() - started };
  };
  const [short, long] = await Promise.all([timed(source({ queryTimeout: 1 }, 54)), timed(source({ queryTimeout: '10' }, 55))]);
  assert.equal(short.response.error, 'error querying the database: context deadline exceeded');
  assert.ok(short.took >= 900 && short.took < 3500, `answered after ${short.took} ms`);
  assert.deepEqual(values(long.response, 0), [0]);
  assert.ok(long.took >= 3900, `answered after ${long.took} ms`);
});
