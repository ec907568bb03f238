// Every service of the test plugin server through grpc-js, as the host calls them: reflection
// (v1alpha and v1), the plugin services with their conversions (frames decoded by apache-arrow),
// standard output carried by plugin.GRPCStdio, and the broker stream.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import {
  collect, grpc, readUntil, shutdownCleanly, startPlugin, testServerPath, unary,
} from './lib/plugin_host.mjs';

const { tableFromIPC } = await import('apache-arrow');

const server = testServerPath();
let plugin;
let clients;

before(async () => {
  plugin = await startPlugin(server, { env: { TZ: 'UTC' } });
  clients = plugin.clients();
});
after(async () => {
  if (plugin) await shutdownCleanly(plugin);
});

// One request/response exchange on a reflection stream.
function reflectOnce(client, request) {
  return new Promise((resolve, reject) => {
    const call = client.ServerReflectionInfo();
    call.on('data', (response) => { resolve(response); call.end(); });
    call.on('error', reject);
    call.write(request);
  });
}

// The "name" (field 1) of a serialized FileDescriptorProto.
function fileName(bytes) {
  assert.equal(bytes[0], 0x0a);
  let length = 0;
  let shift = 0;
  let i = 1;
  for (;;) {
    const b = bytes[i++];
    length |= (b & 0x7f) << shift;
    if (b < 0x80) break;
    shift += 7;
  }
  return bytes.subarray(i, i + length).toString('utf8');
}

test('reflection lists the services and describes them, in both versions', async (t) => {
  const expected = [
    'grpc.health.v1.Health', 'grpc.reflection.v1.ServerReflection',
    'grpc.reflection.v1alpha.ServerReflection', 'plugin.GRPCBroker', 'plugin.GRPCController',
    'plugin.GRPCStdio', 'pluginv2.Data', 'pluginv2.Diagnostics', 'pluginv2.Resource',
    'pluginv2.Stream',
  ];
  for (const version of ['reflectionV1alpha', 'reflectionV1']) {
    await t.test(version, async () => {
      const client = clients[version];
      const list = await reflectOnce(client, { list_services: '*' });
      assert.equal(list.message_response, 'list_services_response');
      const names = list.list_services_response.service.map((s) => s.name).sort();
      assert.deepEqual(names, expected);

      const file = await reflectOnce(client, { file_containing_symbol: 'pluginv2.Data' });
      assert.equal(file.message_response, 'file_descriptor_response');
      assert.equal(fileName(file.file_descriptor_response.file_descriptor_proto[0]), 'backend.proto');

      const stdio = await reflectOnce(client, { file_by_filename: 'grpc_stdio.proto' });
      const files = stdio.file_descriptor_response.file_descriptor_proto.map(fileName);
      assert.deepEqual(files, ['grpc_stdio.proto', 'google/protobuf/empty.proto']);

      const missing = await reflectOnce(client, { file_containing_symbol: 'no.Such' });
      assert.equal(missing.message_response, 'error_response');
      assert.equal(missing.error_response.error_code, grpc.status.NOT_FOUND);
    });
  }
});

const pluginContext = {
  orgId: '1',
  pluginId: 'orbiq-odbc-datasource',
  userAgent: 'Orbiq/10.1.0 (linux; amd64)',
  orbiqConfig: { OB_APP_URL: 'http://localhost:3000' },
  dataSourceInstanceSettings: { id: '7', uid: 'u1', name: 'ds1', lastUpdatedMS: '1700000000000' },
};

function decodeFrame(bytes) {
  const table = tableFromIPC(bytes);
  return { table, meta: table.schema.metadata };
}

test('a query reaches the handler and its Arrow frames decode', async () => {
  const resp = await unary(clients.data, 'QueryData', {
    pluginContext,
    headers: { 'http_X-Test': 'a' },
    queries: [
      { refId: 'A', maxDataPoints: '500', intervalMS: '15000', queryType: 'table',
        timeRange: { fromEpochMS: '1700000000000', toEpochMS: '1700000060000' }, json: Buffer.from('{"rawSql":"x"}') },
      { refId: 'B', json: Buffer.from('{"error":"boom"}') },
    ],
  });
  assert.deepEqual(Object.keys(resp.responses).sort(), ['A', 'B']);
  const a = resp.responses.A;
  assert.equal(a.status, 200);
  assert.equal(a.error, '');
  assert.equal(a.frames.length, 2);

  const echo = decodeFrame(a.frames[0]);
  assert.equal(echo.meta.get('refId'), 'A');
  assert.equal(echo.meta.get('name'), 'echo');
  const time = echo.table.getChild('time');
  assert.equal(time.data[0].values[0], 1700000000000000000n);
  assert.equal(time.data[0].values[1], 1700000060000000000n);
  assert.deepEqual([...echo.table.getChild('value')], [500, 15]);
  assert.deepEqual([...echo.table.getChild('text')], ['table', '{"rawSql":"x"}']);

  const context = decodeFrame(a.frames[1]);
  assert.equal(context.meta.get('refId'), 'A');
  const info = JSON.parse(context.table.getChild('info').get(0));
  assert.deepEqual(info, {
    orgId: 1,
    pluginId: 'orbiq-odbc-datasource',
    dsType: 'orbiq-odbc-datasource',
    dsUpdated: '2023-11-14T22:13:20Z',
    userAgent: 'Orbiq/10.1.0 (linux; amd64)',
    orbiqConfig: { OB_APP_URL: 'http://localhost:3000' },
    headers: { 'http_X-Test': 'a' },
  });

  const b = resp.responses.B;
  assert.equal(b.status, 500);
  assert.equal(b.error, 'boom');
  assert.equal(decodeFrame(b.frames[0]).meta.get('refId'), 'B');

  await assert.rejects(
    unary(clients.data, 'QueryData', { queries: [{ refId: 'A', json: Buffer.from('{"nilFrame":true}') }] }),
    { code: grpc.status.UNKNOWN, details: 'frame can not be nil' });
});

test('diagnostics, resource and stream services answer', async () => {
  const health = await unary(clients.diagnostics, 'CheckHealth', { pluginContext });
  assert.equal(health.status, 'OK');
  assert.equal(health.message, 'healthy orbiq-odbc-datasource');
  const metrics = await unary(clients.diagnostics, 'CollectMetrics', {});
  assert.equal(metrics.metrics.prometheus.toString(), '# TYPE test_total counter\ntest_total 1\n');

  const messages = await collect(clients.resource.CallResource({
    pluginContext, path: 'tables', method: 'POST', url: '/api/x?a=1', body: Buffer.from('payload'),
  }));
  assert.equal(messages.length, 2);
  assert.equal(messages[0].code, 200);
  assert.deepEqual(messages[0].headers['Content-Type'].values, ['text/plain']);
  assert.equal(messages[0].body.toString(), 'POST tables /api/x?a=1');
  assert.equal(messages[1].code, 0);
  assert.equal(messages[1].body.toString(), 'payload');

  const sub = await unary(clients.stream, 'SubscribeStream', { path: 'p', data: Buffer.from('{"s":1}') });
  assert.equal(sub.status, 'OK');
  assert.equal(sub.data.toString(), '{"s":1}');
  const pub = await unary(clients.stream, 'PublishStream', { path: 'p', data: Buffer.from('{"p":2}') });
  assert.equal(pub.data.toString(), '{"p":2}');
  const packets = await collect(clients.stream.RunStream({ path: 'live' }));
  assert.deepEqual(packets.map((p) => p.data.toString()), ['{"n":0}', '{"n":1}', '{"n":2}']);
});

test('output written after the handshake arrives through StreamStdio in chunks of at most 1024 bytes', async () => {
  const stdio = clients.stdio.StreamStdio({});
  const total = { STDOUT: 0, STDERR: 0 };
  const received = { STDOUT: '', STDERR: '' };
  const done = readUntil(stdio, (messages) => {
    const m = messages[messages.length - 1];
    assert.ok(m.data.length > 0 && m.data.length <= 1024, `chunk of ${m.data.length} bytes`);
    total[m.channel] += m.data.length;
    received[m.channel] += m.data.toString();
    return total.STDOUT >= 5000 && total.STDERR >= 3000;
  });
  await unary(clients.data, 'QueryData', {
    queries: [{ refId: 'A', json: Buffer.from('{"stdout":5000,"stderr":3000}') }],
  });
  await done;
  const pattern = (n) => Array.from({ length: n }, (_, i) => String(i % 10)).join('');
  assert.equal(received.STDOUT, pattern(5000));
  assert.equal(received.STDERR, pattern(3000));
  assert.equal(plugin.stdout, '', 'nothing reaches the inherited standard output');
  assert.ok(!plugin.stderr.includes('0123456789'), 'nothing reaches the inherited standard error');
});

test('the broker stream stays open beside other calls', async () => {
  const call = clients.broker.StartStream();
  const ended = new Promise((resolve) => { call.on('error', resolve); call.on('end', resolve); });
  call.on('data', () => assert.fail('the plugin announces nothing'));
  call.write({ service_id: 3, network: 'unix', address: '/tmp/broker' });
  await unary(clients.health, 'Check', { service: '' });
  call.cancel();
  await ended;
});
