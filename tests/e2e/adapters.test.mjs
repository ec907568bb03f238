// The handler adapters over the wire: adapters-test-server (the adapters behind the real instance
// manager, with fake instances) driven by grpc-js as the host drives the plugin. Covers the call
// preparation (tenant, host configuration, log attributes, span), the error -> status mapping,
// the resource message shapes of the HTTP adapter, the stream senders, and the answers of a
// plugin without the optional handlers.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import {
  callFailure as failure, collect, grpc, shutdownCleanly, startPlugin, unary,
} from './lib/plugin_host.mjs';
import {
  adaptersServerPath, callInfo, pluginContext, queryRequest, resourceMessages,
} from './lib/adapters_host.mjs';

const server = adaptersServerPath();
let plugin;
let clients;

before(async () => {
  plugin = await startPlugin(server);
  clients = plugin.clients();
});
after(async () => {
  if (plugin) await shutdownCleanly(plugin);
});

function tenantMetadata(...values) {
  const md = new grpc.Metadata();
  for (const v of values) md.add('tenantID', v);
  return md;
}

function callResource(request, metadata) {
  const call = metadata ? clients.resource.CallResource(request, metadata) : clients.resource.CallResource(request);
  return collect(call).then(resourceMessages);
}

// Log lines the plugin has written so far whose message is `message`.
async function logLinesWith(message, count = 1) {
  for (let i = 0; i < 100; i++) {
    const lines = plugin.logLines().filter((l) => l['@message'] === message);
    if (lines.length >= count) return lines;
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error(`no log line ${JSON.stringify(message)} in:\n${plugin.stderr}`);
}

test('a query reaches its instance with the host configuration and log attributes attached', async () => {
  const resp = await unary(clients.data, 'QueryData',
    queryRequest(1, [{ refId: 'A' }, { refId: 'B' }], { orbiqConfig: { k: 'v', other: 'w' } }));
  const a = callInfo(resp, 'A');
  assert.equal(a.key, '1');
  assert.equal(a.tenant, '');
  assert.deepEqual(a.config, { k: 'v', other: 'w' });
  assert.deepEqual(callInfo(resp, 'B'), a);
  assert.equal(resp.responses.A.status, 200);

  const [line] = await logLinesWith('test query');
  assert.equal(line.pluginID, 'orbiq-adapters-test');
  assert.equal(line.endpoint, 'queryData');
  assert.equal(line.dsName, 'ds-1');
  assert.equal(line.dsUID, 'uid-1');
  assert.equal(line.uname, 'Bob');
  assert.equal(line.traceID, undefined, 'tracing is off');
});

test('a tenant in the metadata keys the instance as <tenant>#<ID>', async () => {
  const request = queryRequest(7, [{ refId: 'A' }]);
  const tenant = callInfo(await unary(clients.data, 'QueryData', request, { metadata: tenantMetadata('t1') }), 'A');
  assert.equal(tenant.key, 't1#7');
  assert.equal(tenant.tenant, 't1');

  const plain = callInfo(await unary(clients.data, 'QueryData', request), 'A');
  assert.equal(plain.key, '7');
  assert.notEqual(plain.instance, tenant.instance, 'tenant and plain keys have their own instances');

  const again = callInfo(await unary(clients.data, 'QueryData', request, { metadata: tenantMetadata('t1') }), 'A');
  assert.equal(again.instance, tenant.instance, 'the cached tenant instance serves again');

  const empty = callInfo(await unary(clients.data, 'QueryData', request, { metadata: tenantMetadata('') }), 'A');
  assert.equal(empty.key, '7', 'an empty tenant is no tenant');
  assert.equal(empty.instance, plain.instance);

  const first = callInfo(await unary(clients.data, 'QueryData', request, { metadata: tenantMetadata('t2', 't3') }), 'A');
  assert.equal(first.key, 't2#7', 'the first value counts');

  const health = await unary(clients.diagnostics, 'CheckHealth',
    { pluginContext: pluginContext(7) }, { metadata: tenantMetadata('t1') });
  assert.equal(JSON.parse(health.message).instance, tenant.instance, 'health checks take the tenant too');
});

test('handler errors end the call with their gRPC codes', async () => {
  const query = (json, id = 2) => unary(clients.data, 'QueryData', queryRequest(id, [{ refId: 'A', json }]));
  const cases = [
    ['plain error', () => query({ fail: 'boom' }), grpc.status.UNKNOWN, 'boom'],
    ['wrapped deadline', () => query({ fail: 'late', wrap: 'deadline' }), grpc.status.DEADLINE_EXCEEDED,
      'late: context deadline exceeded'],
    ['wrapped cancellation', () => query({ fail: 'stopped', wrap: 'canceled' }), grpc.status.CANCELLED,
      'stopped: context canceled'],
    ['carried code', () => query({ fail: 'gone', grpcCode: 5 }), grpc.status.NOT_FOUND, 'gone'],
    ['programming error', () => query({ throw: 'bug in handler' }), grpc.status.INTERNAL, 'bug in handler'],
    ['no data-source settings', () => unary(clients.data, 'QueryData', { pluginContext: { pluginId: 'x' }, queries: [] }),
      grpc.status.UNKNOWN, 'data source instance settings cannot be nil'],
    ['factory failure', () => unary(clients.data, 'QueryData', queryRequest(3, [], { jsonData: { factoryError: 'cannot connect' } })),
      grpc.status.UNKNOWN, 'cannot connect'],
    ['health handler error', () => unary(clients.diagnostics, 'CheckHealth', { pluginContext: pluginContext(4, { jsonData: { healthError: 'sick' } }) }),
      grpc.status.UNKNOWN, 'sick'],
    ['unknown health status', () => unary(clients.diagnostics, 'CheckHealth', { pluginContext: pluginContext(5, { jsonData: { healthStatus: 7 } }) }),
      grpc.status.INTERNAL, 'unsupported protobuf health status type in sdk'],
    ['instance without streams', () => unary(clients.stream, 'SubscribeStream', { pluginContext: pluginContext(2), path: 'p' }),
      grpc.status.UNIMPLEMENTED, 'unimplemented'],
    ['run stream on an instance without streams',
      () => collect(clients.stream.RunStream({ pluginContext: pluginContext(2), path: 'p' })),
      grpc.status.UNIMPLEMENTED, 'unimplemented'],
  ];
  for (const [name, call, code, details] of cases) {
    assert.deepEqual(await failure(call()), { code, details }, name);
  }
  // The process survived the programming error.
  assert.equal(callInfo(await query({}), 'A').key, '2');
});

test('a failing factory makes a health check answer ERROR with its text', async () => {
  const resp = await unary(clients.diagnostics, 'CheckHealth',
    { pluginContext: pluginContext(6, { jsonData: { factoryError: 'bad settings' } }) });
  assert.equal(resp.status, 'ERROR');
  assert.equal(resp.message, 'bad settings');
});

test('a health check reaches its instance with the call prepared', async () => {
  const resp = await unary(clients.diagnostics, 'CheckHealth',
    { pluginContext: pluginContext(8, { orbiqConfig: { k: 'v' } }) });
  assert.equal(resp.status, 'OK');
  const info = JSON.parse(resp.message);
  assert.equal(info.key, '8');
  assert.deepEqual(info.config, { k: 'v' });
});

test('a resource call reaches the HTTP handler at the path plus the URL query', async () => {
  const [message, ...rest] = await callResource({
    pluginContext: pluginContext(9), path: 'echo', method: 'POST', url: '/api/x?a=1&b=2',
    headers: { 'x-Custom': { values: ['1', '2'] } }, body: Buffer.from('payload'),
  });
  assert.equal(rest.length, 0);
  assert.equal(message.code, 200);
  assert.deepEqual(message.headers, { 'Content-Type': ['application/json'] });
  const echoed = JSON.parse(message.body);
  assert.equal(echoed.target, '/echo?a=1&b=2');
  assert.equal(echoed.method, 'POST');
  assert.equal(echoed.body, 'payload');
  assert.deepEqual(echoed.header, { 'x-Custom': ['1', '2'] });
});

test('what the HTTP handler writes becomes resource messages of the right shape', async () => {
  const sniffed = { 'Content-Type': ['text/plain; charset=utf-8'] };
  const cases = {
    bad: [{ code: 400, headers: {}, body: 'bad' }],
    json: [{ code: 200, headers: sniffed, body: '{"a":1}' }],
    empty: [{ code: 200, headers: {}, body: '' }],
    flush: [{ code: 200, headers: sniffed, body: 'a' }, { code: 0, headers: {}, body: 'b' }],
    missing: [{ code: 404, headers: sniffed, body: '404 page not found\n' }],
  };
  for (const [path, expected] of Object.entries(cases)) {
    const messages = await callResource({ pluginContext: pluginContext(9), path, method: 'GET', url: path });
    assert.deepEqual(messages, expected, path);
  }
});

test('stream calls reach a streaming instance and their senders', async () => {
  const ctx = pluginContext(10, { jsonData: { streams: true } });
  const subscribed = await unary(clients.stream, 'SubscribeStream', { pluginContext: ctx, path: 'p', data: Buffer.from('{"x":1}') });
  assert.equal(subscribed.status, 'OK');
  assert.equal(subscribed.data.toString(), '{"x":1}');
  const notFound = await unary(clients.stream, 'SubscribeStream', { pluginContext: ctx, path: 'notFound' });
  assert.equal(notFound.status, 'NOT_FOUND');
  assert.equal(notFound.data.length, 0);

  const published = await unary(clients.stream, 'PublishStream', { pluginContext: ctx, path: 'p', data: Buffer.from('{"y":2}') });
  assert.equal(published.status, 'PERMISSION_DENIED');
  assert.equal(published.data.toString(), '{"y":2}');
  assert.deepEqual(await failure(unary(clients.stream, 'PublishStream', { pluginContext: ctx, path: 'fail' })),
    { code: grpc.status.UNKNOWN, details: 'publish refused' });

  const packets = await collect(clients.stream.RunStream({ pluginContext: ctx, path: 'count' }));
  assert.deepEqual(packets.map((p) => p.data.toString()), ['{"n":0}', '{"n":1}', '{"n":2}']);

  assert.deepEqual(await failure(collect(clients.stream.RunStream({ pluginContext: ctx, path: 'invalid' }))),
    { code: grpc.status.UNKNOWN, details: 'invalid JSON data' });

  const parallel = await collect(clients.stream.RunStream({ pluginContext: ctx, path: 'parallel' }));
  const seen = new Set(parallel.map((p) => p.data.toString()));
  assert.equal(parallel.length, 20);
  assert.equal(seen.size, 20, 'every packet arrives once, intact');
});

test('a run stream ends when the host cancels it', async () => {
  const call = clients.stream.RunStream({ pluginContext: pluginContext(10, { jsonData: { streams: true } }), path: 'wait' });
  const ended = new Promise((resolve) => call.on('error', resolve));
  setTimeout(() => call.cancel(), 100);
  assert.equal((await ended).code, grpc.status.CANCELLED);
  // The handler was released: the instance still answers.
  const resp = await unary(clients.data, 'QueryData', queryRequest(10, [{ refId: 'A' }], { jsonData: { streams: true } }));
  assert.equal(callInfo(resp, 'A').key, '10');
});

test('a plugin without the optional handlers answers health, resource and stream calls itself', async () => {
  const bare = await startPlugin(server, { env: { ADAPTERS_TEST_SERVER_NO_HANDLERS: '1' } });
  try {
    const c = bare.clients();
    const health = await unary(c.diagnostics, 'CheckHealth', { pluginContext: pluginContext(1) });
    assert.equal(health.status, 'OK');
    assert.equal(health.message, '');
    assert.equal(health.jsonDetails.length, 0);

    const messages = await collect(c.resource.CallResource({ pluginContext: pluginContext(1), path: 'echo', url: 'echo' }));
    assert.deepEqual(resourceMessages(messages), [{ code: 501, headers: {}, body: '' }]);

    const notImplemented = { code: grpc.status.UNIMPLEMENTED, details: 'not implemented' };
    const req = { pluginContext: pluginContext(1), path: 'p' };
    assert.deepEqual(await failure(unary(c.stream, 'SubscribeStream', req)), notImplemented);
    assert.deepEqual(await failure(unary(c.stream, 'PublishStream', req)), notImplemented);
    assert.deepEqual(await failure(collect(c.stream.RunStream(req))), notImplemented);

    const resp = await unary(c.data, 'QueryData', queryRequest(1, [{ refId: 'A' }]));
    assert.equal(callInfo(resp, 'A').key, '1');
    await bare.shutdown();
    assert.equal((await bare.waitForExit()).code, 0);
  } finally {
    await bare.stop();
  }
});

test('with tracing on, the call span gives the log attributes the caller\'s trace', async () => {
  const traceID = '4bf92f3577b34da6a3ce929d0e0e4736';
  // Nothing listens there: spans are dropped (quickly, at exit), the calls are served all the same.
  const traced = await startPlugin(server, {
    env: { OB_INSTANCE_OTLP_ADDRESS: '127.0.0.1:1', OTEL_BSP_EXPORT_TIMEOUT: '200' },
  });
  try {
    const md = new grpc.Metadata();
    md.set('traceparent', `00-${traceID}-00f067aa0ba902b7-01`);
    await unary(traced.clients().data, 'QueryData', queryRequest(1, [{ refId: 'A' }]), { metadata: md });
    await traced.shutdown();
    await traced.waitForExit(20000);
    const line = traced.logLines().find((l) => l['@message'] === 'test query');
    assert.ok(line, traced.stderr);
    assert.equal(line.traceID, traceID);
    assert.equal(line.endpoint, 'queryData');
  } finally {
    await traced.stop();
  }
});
