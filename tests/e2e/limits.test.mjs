// The real plugin under the loads that used to knock it over, driven by grpc-js as the host
// drives it: one request of 3,000 SQLite queries under an open-files limit of 1,024; 300
// PostgreSQL queries with maxOpenConns 20 (the server's own count of the plugin's connections
// never above 20, the idle ones closed after connMaxIdleTime, another data source working
// meanwhile); and a PostgreSQL whose network freezes mid-query (a proxy that stops forwarding):
// the query answers at its deadline plus the grace period, the next one works once the network
// is back, and Shutdown during a stuck query ends the process within 5 s.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';
import { startPlugin, unary } from './lib/plugin_host.mjs';
import {
  decodeFrames, frameContent, makeMetricsDatabase, pluginContext, pluginPath, postgresSettings,
  queryRequest, sqliteSettings,
} from './lib/odbc_plugin.mjs';
import { startProxy } from './lib/tcp_proxy.mjs';

const sleep = (ms) => new Promise((resolve) => { setTimeout(resolve, ms); });

function requirePostgres(t) {
  if (process.env.ORBIQ_PG_PORT) return true;
  if (process.env.CI === 'true') assert.fail('ORBIQ_PG_PORT is not set: run the suite through scripts/run-tests.sh');
  t.skip('ORBIQ_PG_PORT is not set');
  return false;
}

const openFiles = (pid) => readdirSync(`/proc/${pid}/fd`).length;
const fileLimit = (pid) => Number(readFileSync(`/proc/${pid}/limits`, 'utf8').match(/^Max open files\s+(\d+)/m)[1]);

// The one value of a one-row, one-column answer.
function single(response) {
  return frameContent(decodeFrames(response)[0]).fields[0].values[0];
}

// PostgreSQL settings whose connections the server lists under `application` (libpq's
// application_name), optionally through another port.
function postgresSource(application, extra = {}, port = process.env.ORBIQ_PG_PORT) {
  const { jsonData, secure } = postgresSettings();
  const settings = jsonData.settings.map((s) => (s.name === 'Port' ? { ...s, value: String(port) } : s));
  settings.push({ name: 'pqopt', value: `{application_name=${application}}` });
  return { jsonData: { ...jsonData, ...extra, settings }, secure };
}

let plugin;
let data;

before(async () => {
  plugin = await startPlugin(pluginPath(), { env: { TZ: 'UTC' } });
  ({ data } = plugin.clients());
});
after(async () => {
  if (plugin) await plugin.stop();
});

test('SQLite: one request of 3,000 queries under an open-files limit of 1,024', async (t) => {
  const limited = await startPlugin('/bin/sh', {
    args: ['-c', 'ulimit -n 1024 && exec "$0"', pluginPath()], env: { TZ: 'UTC' },
  });
  try {
    assert.equal(fileLimit(limited.pid), 1024);
    const { data: client } = limited.clients();
    const context = pluginContext(sqliteSettings(makeMetricsDatabase(limited.tmpdir)), { id: 1 });
    const queries = Array.from({ length: 3000 }, (_, i) => ({
      refId: `Q${i}`, rawSql: `SELECT ${i} AS v FROM metrics LIMIT 1`, format: 1,
    }));
    let peak = 0;
    const sampler = setInterval(() => { peak = Math.max(peak, openFiles(limited.pid)); }, 5);
    let resp;
    try {
      resp = await unary(client, 'QueryData', queryRequest(context, queries), { deadlineMs: 120000 });
    } finally {
      clearInterval(sampler);
    }
    assert.equal(Object.keys(resp.responses).length, 3000);
    for (let i = 0; i < 3000; i += 1) assert.equal(single(resp.responses[`Q${i}`]), i, `Q${i}`);
    assert.ok(peak > 0 && peak < 1024, `open files peaked at ${peak}`);
    t.diagnostic(`open files peaked at ${peak} of 1024`);

    // Still up, and answering.
    const health = await unary(limited.clients().diagnostics, 'CheckHealth', { pluginContext: context });
    assert.equal(health.status, 'OK');
  } finally {
    await limited.stop();
  }
});

test('PostgreSQL: 300 queries with maxOpenConns 20 and a short connMaxIdleTime', async (t) => {
  if (!requirePostgres(t)) return;
  const application = `orbiq-limits-${process.pid}`;
  const source = postgresSource(application, { maxOpenConns: 20, connMaxIdleTime: '2' });
  const context = pluginContext(source.jsonData, { id: 10, secure: source.secure });
  // Another data source of the same plugin and database counts the first one's connections.
  const monitorSource = postgresSettings();
  const monitor = pluginContext(monitorSource.jsonData, { id: 11, secure: monitorSource.secure });
  const countSql = `SELECT count(*) AS n FROM pg_stat_activity WHERE application_name = '${application}'`;
  const connections = async () => single((await unary(data, 'QueryData',
    queryRequest(monitor, [{ refId: 'N', rawSql: countSql, format: 1 }]))).responses.N);

  const queries = Array.from({ length: 300 }, (_, i) => ({
    refId: `Q${i}`, rawSql: `SELECT ${i} AS v FROM pg_sleep(0.05)`, format: 1,
  }));
  let done = false;
  const pending = unary(data, 'QueryData', queryRequest(context, queries), { deadlineMs: 60000 })
    .finally(() => { done = true; });
  const seen = [];
  while (!done) seen.push(await connections());
  const resp = await pending;
  for (let i = 0; i < 300; i += 1) assert.equal(single(resp.responses[`Q${i}`]), i, `Q${i}`);
  const peak = Math.max(...seen);
  assert.ok(seen.length >= 3, `the other data source answered ${seen.length} times meanwhile`);
  assert.ok(peak <= 20, `${peak} connections at once`);
  assert.ok(peak >= 10, `only ${peak} connections at once: the queries did not run side by side`);
  t.diagnostic(`${peak} connections at most over ${seen.length} counts`);

  // No traffic now: the idle connections close after two seconds.
  const idleSince = Date.now();
  let left = await connections();
  while (left > 0 && Date.now() - idleSince < 15000) {
    await sleep(250);
    left = await connections();
  }
  assert.equal(left, 0, 'idle connections still open after 15 s');
  assert.ok(Date.now() - idleSince >= 1000);
  t.diagnostic(`idle connections gone ${Date.now() - idleSince} ms after the request`);
});

test('PostgreSQL behind a network that freezes mid-query: the deadline holds', async (t) => {
  if (!requirePostgres(t)) return;
  // A plugin of its own, to be shut down while a query is stuck.
  const own = await startPlugin(pluginPath(), { env: { TZ: 'UTC' } });
  const proxy = await startProxy(Number(process.env.ORBIQ_PG_PORT));
  try {
    const { data: client } = own.clients();
    const source = postgresSource(`orbiq-hang-${process.pid}`, {}, proxy.port);
    const context = pluginContext(source.jsonData, { id: 20, secure: source.secure });
    const query = (refId, sql) => unary(client, 'QueryData',
      queryRequest(context, [{ refId, rawSql: sql, format: 1 }]), { deadlineMs: 60000 });
    assert.equal(single((await query('W', 'SELECT 1 AS one')).responses.W), 1);

    // The answer of a running statement never arrives; the driver blocks in a read that its
    // cancel cannot reach (the cancel request waits at the proxy too).
    const start = Date.now();
    const stuck = query('S', 'SELECT 1 AS one FROM pg_sleep(1)');
    await sleep(300);
    proxy.freeze();
    const answer = await stuck;
    const took = Date.now() - start;
    assert.equal(answer.responses.S.error, 'error querying the database: context deadline exceeded');
    assert.ok(took >= 30000 && took < 30000 + 2000 + 2000, `answered after ${took} ms`);
    t.diagnostic(`the stuck query answered after ${took} ms`);

    // Once the network is back the next query works, on a fresh connection.
    proxy.resume();
    assert.equal(single((await query('T', 'SELECT 2 AS two')).responses.T), 2);

    // Shutdown while a statement is stuck: the process ends within 5 s all the same.
    proxy.freeze();
    const late = query('U', 'SELECT 3 AS three FROM pg_sleep(1)').catch((err) => err);
    await sleep(500);
    const shutdownAt = Date.now();
    await own.shutdown();
    const { code, signal } = await own.waitForExit(10000);
    const exitedAfter = Date.now() - shutdownAt;
    assert.ok(exitedAfter < 5000, `exited ${exitedAfter} ms after Shutdown`);
    t.diagnostic(`exited ${exitedAfter} ms after Shutdown`);
    assert.equal(code, 0, `exit code ${code}, signal ${signal}; stderr:\n${own.stderr}`);
    await late;
  } finally {
    proxy.resume();
    await proxy.close();
    await own.stop();
  }
});
