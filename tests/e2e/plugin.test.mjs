// The real plugin executable (build/plugin/orbiq-odbc-datasource) driven by grpc-js as the host
// drives it, on SQLite data sources (and one PostgreSQL data source when the test cluster runs):
// handshake and health service, health checks, a $__timeFilter time-series query whose Arrow
// frames apache-arrow decodes into the wide series, resource routes, stream calls, one instance
// per data source and tenant, instance replacement on a settings update, the collected metrics,
// SIGINT, and Shutdown. The tests run in order on one plugin process.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import {
  callFailure as failure, collect, grpc, startPlugin, unary,
} from './lib/plugin_host.mjs';
import {
  RANGE, TIME_SERIES_SQL, decodeFrames, frameContent, makeMetricsDatabase, metricFamilies, pluginContext,
  pluginPath, postgresSettings, queryRequest, sampleValue, sqliteSettings, unreachableSettings,
} from './lib/odbc_plugin.mjs';

const executable = pluginPath();
let plugin;
let clients;
let database;

before(async () => {
  plugin = await startPlugin(executable, { env: { TZ: 'UTC' } });
  clients = plugin.clients();
  database = makeMetricsDatabase(plugin.tmpdir);
});
after(async () => {
  if (plugin) await plugin.stop();
});

const sqlite = (options = {}) => pluginContext(sqliteSettings(database), options);

async function collectMetrics() {
  return metricFamilies(await unary(clients.diagnostics, 'CollectMetrics', {}));
}

// Polls until `check(families)` holds; the last families otherwise.
async function metricsUntil(check, timeoutMs = 10000) {
  const until = Date.now() + timeoutMs;
  let families = await collectMetrics();
  while (!check(families) && Date.now() < until) {
    await new Promise((r) => setTimeout(r, 100));
    families = await collectMetrics();
  }
  return families;
}

const instances = (families) => ({
  total: sampleValue(families, 'plugins_datasource_instances_total'),
  active: sampleValue(families, 'plugins_active_instances'),
});

test('handshake line, socket and health service', async () => {
  assert.match(plugin.handshakeLine, /^1\|2\|unix\|\/[^|]*\/plugin[^|/]*\|grpc\|\n$/);
  assert.ok(existsSync(plugin.handshake.address));
  for (const service of ['', 'plugin']) {
    assert.deepEqual(await unary(clients.health, 'Check', { service }), { status: 'SERVING' });
  }
});

test('CheckHealth: a working SQLite data source, an unreachable one, unreadable settings', async () => {
  assert.deepEqual(await unary(clients.diagnostics, 'CheckHealth', { pluginContext: sqlite() }),
    { status: 'OK', message: 'Data source is working', jsonDetails: Buffer.alloc(0) });

  // The data source is made, but its ping fails: the call fails with the driver's message.
  const unreachable = await failure(unary(clients.diagnostics, 'CheckHealth',
    { pluginContext: pluginContext(unreachableSettings(), { id: 2 }) }));
  assert.equal(unreachable.code, grpc.status.UNKNOWN);
  assert.match(unreachable.details, /No Such ODBC Driver/);

  // No instance can be made: the answer is an ERROR result with the factory's error.
  const context = pluginContext({}, { id: 3 });
  context.dataSourceInstanceSettings.jsonData = Buffer.from('{"driver":');
  const unreadable = await unary(clients.diagnostics, 'CheckHealth', { pluginContext: context });
  assert.equal(unreadable.status, 'ERROR');
  assert.match(unreadable.message, /: Invalid Settings$/);
});

test('QueryData: a $__timeFilter time series comes back wide, beside a table and a failed query', async () => {
  const resp = await unary(clients.data, 'QueryData', queryRequest(sqlite(), [
    { refId: 'A', rawSql: TIME_SERIES_SQL, format: 0 },
    { refId: 'B', rawSql: 'SELECT host, count(*) AS n FROM metrics GROUP BY host ORDER BY host', format: 1 },
    { refId: 'C', rawSql: 'SELECT * FROM no_such_table', format: 1 },
  ]));

  const [wide, ...moreA] = decodeFrames(resp.responses.A);
  assert.equal(moreA.length, 0);
  const t0 = RANGE.from;
  assert.deepEqual(frameContent(wide), {
    name: 'A',
    fields: [
      { name: 'time', labels: null, values: [t0, t0 + 60000, t0 + 120000] },
      { name: 'cpu', labels: { host: 'a' }, values: [1.5, 3, null] },
      { name: 'cpu', labels: { host: 'b' }, values: [2.5, null, 4] },
    ],
  });
  const meta = JSON.parse(wide.schema.metadata.get('meta'));
  assert.equal(meta.type, 'timeseries-wide');
  assert.match(meta.executedQueryString, /julianday\('2024-01-01 00:00:00'\) AND julianday\('2024-01-01 00:03:00'\)/);

  const [table] = decodeFrames(resp.responses.B);
  assert.deepEqual(frameContent(table).fields.map(({ name, values }) => [name, values]),
    [['host', ['a', 'b']], ['n', [3, 2]]]);

  assert.match(resp.responses.C.error, /no such table: no_such_table/);
  assert.equal(resp.responses.C.frames.length, 0);
});

test('CallResource: the completion routes and an unknown path', async () => {
  const call = async (path) => (await collect(clients.resource.CallResource({
    pluginContext: sqlite(), path, method: 'GET', url: `/api/datasources/uid/ds-1/resources/${path}?a=1`,
  }))).map((m) => ({ code: m.code, body: m.body.toString() }));
  // This program's adapter offers no completion, so each route says so.
  for (const route of ['tables', 'schemas', 'columns']) {
    assert.deepEqual(await call(route), [{ code: 400, body: 'not implemented' }], route);
  }
  assert.deepEqual(await call('nothing-here'), [{ code: 404, body: '404 page not found\n' }]);
});

test('stream calls end with Unimplemented', async () => {
  const request = { pluginContext: sqlite(), path: 'live' };
  for (const method of ['SubscribeStream', 'PublishStream']) {
    assert.deepEqual(await failure(unary(clients.stream, method, request)),
      { code: grpc.status.UNIMPLEMENTED, details: 'unimplemented' }, method);
  }
  const run = await failure(collect(clients.stream.RunStream(request)));
  assert.deepEqual(run, { code: grpc.status.UNIMPLEMENTED, details: 'unimplemented' });
});

test('two data sources and a tenant get instances of their own', async () => {
  const before = instances(await collectMetrics());
  const query = (context, metadata) => {
    const md = new grpc.Metadata();
    for (const [k, v] of Object.entries(metadata || {})) md.set(k, v);
    return unary(clients.data, 'QueryData', queryRequest(context, [{ refId: 'A', rawSql: 'SELECT 1 AS one', format: 1 }]), { metadata: md });
  };
  for (let round = 0; round < 2; round++) {
    for (const [context, metadata] of [[sqlite({ id: 11 })], [sqlite({ id: 12 })], [sqlite({ id: 11 }), { tenantID: 't1' }]]) {
      const resp = await query(context, metadata);
      assert.deepEqual(frameContent(decodeFrames(resp.responses.A)[0]).fields[0].values, [1]);
    }
  }
  const after = instances(await collectMetrics());
  assert.deepEqual(after, { total: before.total + 3, active: before.active + 3 });
});

test('a settings update makes a new instance and disposes of the old one', async () => {
  const before = instances(await collectMetrics());
  const resp = await unary(clients.data, 'QueryData', queryRequest(sqlite({ id: 12, updated: 1800000000000 }), [
    { refId: 'A', rawSql: TIME_SERIES_SQL, format: 0 },
  ]));
  assert.equal(decodeFrames(resp.responses.A)[0].schema.fields.length, 3);
  const replaced = instances(await collectMetrics());
  assert.deepEqual(replaced, { total: before.total + 1, active: before.active + 1 });
  // The old instance is disposed of five seconds later.
  const settled = instances(await metricsUntil((f) => instances(f).active === before.active));
  assert.deepEqual(settled, { total: before.total + 1, active: before.active });
});

test('PostgreSQL through psqlODBC', async (t) => {
  if (!process.env.ORBIQ_PG_PORT) {
    if (process.env.CI === 'true') assert.fail('ORBIQ_PG_PORT is not set: run the suite through scripts/run-tests.sh');
    t.skip('ORBIQ_PG_PORT is not set');
    return;
  }
  const { jsonData, secure } = postgresSettings();
  const context = pluginContext(jsonData, { id: 40, secure });
  assert.equal((await unary(clients.diagnostics, 'CheckHealth', { pluginContext: context })).status, 'OK');
  const sql = "SELECT to_timestamp(1704067200 + n * 60) AS time, CASE WHEN n % 2 = 0 THEN 'even' ELSE 'odd' END AS kind, n * 1.5 AS value FROM generate_series(-1, 5) AS n WHERE $__timeFilter(to_timestamp(1704067200 + n * 60)) ORDER BY 1";
  const resp = await unary(clients.data, 'QueryData', queryRequest(context, [{ refId: 'P', rawSql: sql, format: 0 }]));
  const t0 = RANGE.from;
  assert.deepEqual(frameContent(decodeFrames(resp.responses.P)[0]).fields, [
    { name: 'time', labels: null, values: [t0, t0 + 60000, t0 + 120000, t0 + 180000] },
    { name: 'value', labels: { kind: 'even' }, values: [0, null, 3, null] },
    { name: 'value', labels: { kind: 'odd' }, values: [null, 1.5, null, 4.5] },
  ]);
});

test('CollectMetrics: process, call and instance metrics in the text format', async () => {
  const families = await collectMetrics();
  for (const name of ['process_cpu_seconds_total', 'process_resident_memory_bytes', 'process_open_fds', 'process_start_time_seconds']) {
    assert.ok(sampleValue(families, name) > 0, name);
  }
  const queryData = { grpc_type: 'unary', grpc_service: 'pluginv2.Data', grpc_method: 'QueryData' };
  assert.ok(sampleValue(families, 'grpc_server_handled_total', { ...queryData, grpc_code: 'OK' }) >= 8);
  assert.equal(families.families.grpc_server_handling_seconds.type, 'HISTOGRAM');
  assert.ok(sampleValue(families, 'grpc_server_handling_seconds_count', queryData) >= 8);
  assert.equal(sampleValue(families, 'grpc_server_handled_total',
    { grpc_type: 'server_stream', grpc_method: 'RunStream', grpc_code: 'Unimplemented' }), 1);
  assert.ok(sampleValue(families, 'grpc_server_msg_sent_total',
    { grpc_type: 'server_stream', grpc_method: 'CallResource' }) >= 4);
  assert.equal(sampleValue(families, 'grpc_server_started_total', { grpc_method: 'Check' }), 2);
});

test('SIGINT is ignored', async () => {
  const interrupts = async (count) => {
    let lines = [];
    for (let i = 0; i < 100 && lines.length < count; i++) {
      await new Promise((r) => setTimeout(r, 50));
      lines = plugin.logLines().filter((l) => l['@message'] === 'plugin received interrupt signal, ignoring');
    }
    return lines.map((l) => [l['@level'], l.count]);
  };
  process.kill(plugin.pid, 'SIGINT');
  assert.deepEqual(await interrupts(1), [['trace', 1]]);
  process.kill(plugin.pid, 'SIGINT');
  assert.deepEqual(await interrupts(2), [['trace', 1], ['trace', 2]]);
  assert.equal((await unary(clients.diagnostics, 'CheckHealth', { pluginContext: sqlite() })).status, 'OK');
});

test('Shutdown ends the process with code 0 and removes the socket', async () => {
  await plugin.shutdown();
  assert.deepEqual(await plugin.waitForExit(), { code: 0, signal: null });
  assert.ok(!existsSync(plugin.handshake.address));
  assert.equal(plugin.stdout, '', 'nothing but the handshake line on standard output');
});
