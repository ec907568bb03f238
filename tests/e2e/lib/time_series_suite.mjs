// The time-series cases that the e2e suites of each database share (time_series*.test.mjs):
// the real plugin, started in New York, driven by grpc-js, its frames decoded by apache-arrow, a
// data source in Europe/Berlin. Readings of hosts a and b are stored as walls of Berlin (CET,
// one hour ahead of UTC in January) and bucketed by minute over 09:59:20 to 10:05:30 UTC: host
// a misses buckets at the start (09:59, 10:00), in the middle (10:03) and at the end (10:05),
// host b at 10:01, 10:02 and from 10:04 on. A database's suite gives the FROM text that holds
// READINGS (and AUTUMN_DAY) as ts, epoch, host and cpu:
//
//   timeSeriesSuite({ source: (extra, id) => pluginContext(...), readings: 'metrics' });
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { startPlugin, unary } from './plugin_host.mjs';
import { decodeFrames, frameContent, pluginPath, queryRequest } from './odbc_plugin.mjs';
import { requireServer } from './databases.mjs';
import { PLUGIN_ZONE } from './zone_cases.mjs';

// [wall of Berlin, its instant, host, cpu]
export const READINGS = [
  ['2024-01-15 10:50:00', '2024-01-15T09:50:00Z', 'a', 99], // before the range
  ['2024-01-15 11:00:30', '2024-01-15T10:00:30Z', 'b', 1],
  ['2024-01-15 11:01:10', '2024-01-15T10:01:10Z', 'a', 4],
  ['2024-01-15 11:01:50', '2024-01-15T10:01:50Z', 'a', 6],
  ['2024-01-15 11:02:00', '2024-01-15T10:02:00Z', 'a', 7],
  ['2024-01-15 11:03:20', '2024-01-15T10:03:20Z', 'b', 2],
  ['2024-01-15 11:03:40', '2024-01-15T10:03:40Z', 'b', 4],
  ['2024-01-15 11:04:59', '2024-01-15T10:04:59Z', 'a', 6],
  ['2024-01-15 11:10:00', '2024-01-15T10:10:00Z', 'b', 99], // after the range
];
// Host c on Berlin's autumn day of 2024: clocks go back from 03:00 CEST to 02:00 CET at 01:00
// UTC; a wall of the repeated hour reads as its second pass.
export const AUTUMN_DAY = [
  ['2024-10-27 00:30:00', '2024-10-26T22:30:00Z', 'c', 1],
  ['2024-10-27 01:30:00', '2024-10-26T23:30:00Z', 'c', 2],
  ['2024-10-27 02:30:00', '2024-10-27T01:30:00Z', 'c', 3],
  ['2024-10-27 03:30:00', '2024-10-27T02:30:00Z', 'c', 4],
  ['2024-10-27 05:30:00', '2024-10-27T04:30:00Z', 'c', 5],
];
// Every reading as [wall, Unix seconds, host, cpu].
export const ALL_ROWS = [...READINGS, ...AUTUMN_DAY].map(([wall, instant, host, cpu]) => [wall, Date.parse(instant) / 1000, host, cpu]);

const range = (from, to) => ({ from: Date.parse(from), to: Date.parse(to) });
export const MINUTES = range('2024-01-15T09:59:20Z', '2024-01-15T10:05:30Z');
const MINUTE_BUCKETS = [...Array(7).keys()].map((i) => Date.parse('2024-01-15T09:59:00Z') + 60000 * i);

export const FILL_CASES = [
  { fill: 'NULL', a: [null, null, 5, 7, null, 6, null], b: [null, 1, null, null, 3, null, null] },
  { fill: 'previous', a: [null, null, 5, 7, 7, 6, 6], b: [null, 1, 1, 1, 3, 3, 3] },
  { fill: '0', a: [0, 0, 5, 7, 0, 6, 0], b: [0, 1, 0, 0, 3, 0, 0] },
];

const NOT_A_TIME = 'column "time" was not read as time: the value "soon" is neither a date and time nor Unix epoch seconds or milliseconds';

// The frame of a response as { name, fields: [{ name, labels, values }] }, times in ms.
export function onlyFrame(response) {
  assert.equal(response.error, '', response.error);
  const frames = decodeFrames(response);
  assert.equal(frames.length, 1);
  return frameContent(frames[0]);
}

// time, cpu{host=a} and cpu{host=b} over every minute of MINUTES, as the fill case says.
export function assertFilledSeries(response, { fill, a, b }) {
  const { fields } = onlyFrame(response);
  assert.deepEqual(fields.map((f) => [f.name, f.labels?.host]), [['time', undefined], ['cpu', 'a'], ['cpu', 'b']], fill);
  assert.deepEqual(fields[0].values, MINUTE_BUCKETS, fill);
  assert.deepEqual(fields[1].values, a, `host a, fill ${fill}`);
  assert.deepEqual(fields[2].values, b, `host b, fill ${fill}`);
}

// The suite of one database: `source(extra, id)` a plugin context of the data source with the
// JSON members `extra`, `readings` the FROM text of the rows, `serverVariable` the variable that
// says the server runs (none for SQLite).
export function timeSeriesSuite({ source, readings, serverVariable }) {
  let plugin;
  let clients;
  before(async () => {
    plugin = await startPlugin(pluginPath(), { env: { TZ: PLUGIN_ZONE } });
    clients = plugin.clients();
  });
  after(async () => {
    if (plugin) await plugin.stop();
  });

  const berlin = { timezone: 'Europe/Berlin' };
  const ready = (t) => !serverVariable || requireServer(t, serverVariable);
  async function query(extra, id, rawSql, timeRange = MINUTES, format = 0) {
    const resp = await unary(clients.data, 'QueryData',
      queryRequest(source(extra, id), [{ refId: 'A', rawSql, format }], timeRange), { deadlineMs: 30000 });
    return resp.responses.A;
  }
  const bucketed = (fill) => `SELECT $__timeBucket(ts, '1m', ${fill}) AS time, host, avg(cpu) AS cpu FROM ${readings} WHERE $__timeFilter(ts) GROUP BY 1, 2 ORDER BY 1`;

  test('both series get every bucket of the range, in each fill mode; as a table the rows stay', async (t) => {
    if (!ready(t)) return;
    for (const c of FILL_CASES) assertFilledSeries(await query(berlin, 1, bucketed(c.fill)), c);
    const table = onlyFrame(await query(berlin, 1, bucketed('0'), MINUTES, 1));
    assert.equal(table.fields[0].values.length, 5);
  });

  test('epoch seconds and milliseconds are read as times and filled', async (t) => {
    if (!ready(t)) return;
    const epoch = (fill, scale) => `SELECT $__unixEpochBucket(epoch, '1m', ${fill})${scale} AS time, host, avg(cpu) AS cpu FROM ${readings} WHERE $__unixEpochFilter(epoch) GROUP BY 1, 2 ORDER BY 1`;
    assertFilledSeries(await query(berlin, 1, epoch('0', '')), FILL_CASES[2]);
    assertFilledSeries(await query(berlin, 1, epoch('previous', ' * 1000')), FILL_CASES[1]);
  });

  test('a time column that is not a time stays as it is, with a notice, and is not filled', async (t) => {
    if (!ready(t)) return;
    const response = await query(berlin, 1, `SELECT 'soon' AS time, avg(cpu) AS cpu FROM ${readings} WHERE $__timeFilter(ts) GROUP BY $__timeBucket(ts, '1m', 0) ORDER BY 2`);
    const frames = decodeFrames(response);
    const { fields } = frameContent(frames[0]);
    assert.deepEqual(fields[0].values, ['soon', 'soon', 'soon', 'soon', 'soon']);
    const meta = JSON.parse(frames[0].schema.metadata.get('meta'));
    assert.deepEqual(meta.notices, [{ severity: 'warning', text: NOT_A_TIME }]);
  });

  test('hourly buckets over Berlin\'s autumn day: the repeated hour\'s first pass and an empty hour are filled', async (t) => {
    if (!ready(t)) return;
    const { fields } = onlyFrame(await query(berlin, 1,
      `SELECT $__timeBucket(ts, '1h', 0) AS time, avg(cpu) AS cpu FROM ${readings} WHERE $__timeFilter(ts) GROUP BY 1 ORDER BY 1`,
      range('2024-10-26T22:00:00Z', '2024-10-27T04:59:59Z')));
    assert.deepEqual(fields[0].values, [...Array(7).keys()].map((h) => Date.parse('2024-10-26T22:00:00Z') + 3600000 * h));
    assert.deepEqual(fields[1].values, [1, 2, 0, 3, 4, 0, 5]);
  });

  test('bad fill arguments, and a fill beyond rowLimit, fail the query with their own texts', async (t) => {
    if (!ready(t)) return;
    const cases = [
      [berlin, bucketed('sometimes'), 'Could not apply macros: invalid fill "sometimes"'],
      [berlin, bucketed("'5m'"), "Could not apply macros: invalid fill \"'5m'\""],
      [berlin, bucketed('0, 1'), 'Could not apply macros: unexpected number of arguments: expected 1, 2 or 3 arguments, received 4'],
      [berlin, `${bucketed('0')}, $__unixEpochBucket(epoch, '1m', NULL)`,
        'Could not apply macros: conflicting fills of the time range: "$__timeBucket(ts, \'1m\', 0)" and "$__unixEpochBucket(epoch, \'1m\', NULL)"'],
      // Seven buckets: at the limit the fill goes through, below it the query fails.
      [{ ...berlin, rowLimit: 7 }, bucketed('0'), ''],
      [{ ...berlin, rowLimit: 6 }, bucketed('0'), 'can not fill the time range, it gives 7 rows, more than the row limit 6: Could not process SQL results'],
    ];
    let id = 10;
    for (const [extra, rawSql, want] of cases) {
      const response = await query(extra, id++, rawSql);
      assert.equal(response.error, want, rawSql);
    }
  });
}
