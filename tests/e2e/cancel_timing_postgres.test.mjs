// A client's deadline or cancel reaches the database on time through the real plugin, also with
// 2,000 calls in flight: grpc-js sends the calls, and pg_stat_activity (read by psql beside the
// plugin) tells when the statements stop.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { pluginContext, pluginPath, postgresSettings, queryRequest } from './lib/odbc_plugin.mjs';
import { startPlugin, unary } from './lib/plugin_host.mjs';
import { activeStatements, requirePostgres } from './lib/postgres_activity.mjs';
import { processStats } from './lib/process_stats.mjs';

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The time a cancel may take to stop a statement. The aim is 250 ms; the margin is for a loaded
// machine and a sanitizer build, and the figure measured is printed.
const STOP_WITHIN_MS = 1000;

// Polls the statements carrying `marker` until none runs; milliseconds from `since` to then.
async function stoppedAfter(marker, since, limitMs = 10000) {
  for (;;) {
    const running = await activeStatements(marker);
    const now = Date.now();
    if (running === 0) return now - since;
    if (now - since > limitMs) return Infinity;
    await sleep(10);
  }
}

// Waits until `count` statements with `marker` run (or `limitMs` passes); how many did.
async function running(marker, count, limitMs = 15000) {
  const until = Date.now() + limitMs;
  let seen = 0;
  while (Date.now() < until && (seen = await activeStatements(marker)) < count) await sleep(20);
  return seen;
}

// One call as grpc-js makes it, with its handle (for cancel) and its outcome.
function call(data, request, deadlineMs) {
  let handle;
  const outcome = new Promise((resolve) => {
    handle = data.QueryData(request, { deadline: Date.now() + deadlineMs }, (err) => resolve(err ? err.code : 0));
  });
  return { handle, outcome };
}

test('2,000 calls with a 2 s deadline: the statements stop on time, the calls beyond the limit never start', async (t) => {
  if (!requirePostgres(t)) return;
  const plugin = await startPlugin(pluginPath());
  try {
    const { data } = plugin.clients();
    const pg = postgresSettings();
    const context = pluginContext(pg.jsonData, { id: 31, secure: pg.secure });
    await unary(data, 'QueryData', queryRequest(context, [{ refId: 'W', rawSql: 'SELECT 1', format: 1 }]));
    const marker = `deadline-${process.pid}`;
    const request = queryRequest(context, [{ refId: 'S', rawSql: `SELECT pg_sleep(30) /* ${marker} */`, format: 1 }]);

    const deadlineMs = 2000;
    const sent = Date.now();
    const calls = Array.from({ length: 2000 }, () => call(data, request, deadlineMs));
    const started = await running(marker, 64, deadlineMs - 200);
    const threads = processStats(plugin.pid).threads;
    const stopped = await stoppedAfter(marker, sent + deadlineMs);
    const codes = await Promise.all(calls.map((c) => c.outcome));
    t.diagnostic(`${started} statements ran, ${threads} threads; stopped ${stopped} ms after the deadline`);
    assert.ok(started >= 10 && started <= 64, `${started} statements ran at once`);
    assert.ok(threads < 300, `${threads} threads for 2,000 calls`);
    assert.ok(stopped <= STOP_WITHIN_MS, `the statements ran ${stopped} ms past the deadline`);
    assert.ok(codes.every((code) => code === 4), 'every call ended with DEADLINE_EXCEEDED');
    // The plugin serves on at once.
    const after = await unary(data, 'QueryData', queryRequest(context, [{ refId: 'A', rawSql: 'SELECT 1', format: 1 }]));
    assert.equal(after.responses.A.error, '');
  } finally {
    await plugin.stop();
  }
});

test('200 calls cancelled by the client: their statements stop on time', async (t) => {
  if (!requirePostgres(t)) return;
  const plugin = await startPlugin(pluginPath());
  try {
    const { data } = plugin.clients();
    const pg = postgresSettings();
    const context = pluginContext(pg.jsonData, { id: 32, secure: pg.secure });
    await unary(data, 'QueryData', queryRequest(context, [{ refId: 'W', rawSql: 'SELECT 1', format: 1 }]));
    const marker = `cancel-${process.pid}`;
    const request = queryRequest(context, [{ refId: 'S', rawSql: `SELECT pg_sleep(30) /* ${marker} */`, format: 1 }]);

    const calls = Array.from({ length: 200 }, () => call(data, request, 60000));
    const started = await running(marker, 64);
    await sleep(200);  // every running call has been running a while
    const cancelled = Date.now();
    for (const c of calls) c.handle.cancel();
    const stopped = await stoppedAfter(marker, cancelled);
    const codes = await Promise.all(calls.map((c) => c.outcome));
    t.diagnostic(`${started} statements ran; stopped ${stopped} ms after the cancel`);
    assert.equal(started, 64);
    assert.ok(stopped <= STOP_WITHIN_MS, `the statements ran ${stopped} ms past the cancel`);
    assert.ok(codes.every((code) => code === 1), 'every call ended CANCELLED');
  } finally {
    await plugin.stop();
  }
});
