// Distributed tracing end to end: the traced sample server (tests/backend/serve/trace-sample)
// exports its spans over OTLP/gRPC to the test collector of lib/otlp_collector.mjs, which decodes
// them with the official OTLP protos' decoder.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import {
  SPAN_KIND_SERVER, STATUS_CODE_ERROR, exportedSpans, hex, number, startCollector,
} from './lib/otlp_collector.mjs';

const grpc = (await import('@grpc/grpc-js')).default;

const buildDir = process.env.ORBIQ_BUILD_DIR;
const sample = buildDir && join(buildDir, 'tests', 'backend', 'serve', 'trace-sample');
if (!sample || !existsSync(sample)) {
  throw new Error(`trace-sample is missing (looked for ${JSON.stringify(sample)}): build the target trace-sample and set ORBIQ_BUILD_DIR`);
}

const TRACE_ID = '4bf92f3577b34da6a3ce929d0e0e4736';
const PARENT_ID = '00f067aa0ba902b7';
const JAEGER_TRACE_ID = '0000000000000000a3ce929d0e0e4736';
const JAEGER_SPAN_ID = '00000000000000ab';

// Starts trace-sample with extra environment; resolves once it serves (or has exited).
function startSample(env) {
  const child = spawn(sample, ['127.0.0.1:0'], {
    env: { PATH: process.env.PATH, ...env },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  const state = { child, stdout: '', stderr: '', exit: null };
  state.exited = new Promise((resolve) => child.on('exit', (code, signal) => {
    state.exit = { code, signal };
    resolve(state.exit);
  }));
  child.stderr.on('data', (chunk) => { state.stderr += chunk; });
  state.ready = new Promise((resolve) => {
    child.stdout.on('data', (chunk) => {
      state.stdout += chunk;
      const match = /^READY (\S+)$/m.exec(state.stdout);
      if (match) resolve(match[1]);
    });
    state.exited.then(() => resolve(null));
  });
  return state;
}

// Stops a sample that a failed assertion left running (only the process this test started).
function reap(state) {
  if (state.exit === null) state.child.kill('SIGKILL');
}

function logLines(state) {
  return state.stderr.split('\n').filter((line) => line.startsWith('{')).map((line) => JSON.parse(line));
}

function call(address, method, metadata = {}) {
  const client = new grpc.Client(address, grpc.credentials.createInsecure());
  const md = new grpc.Metadata();
  for (const [key, value] of Object.entries(metadata)) md.set(key, value);
  return new Promise((resolve) => {
    client.makeUnaryRequest(method, (x) => x, (x) => x, Buffer.alloc(0), md, (err) => {
      client.close();
      resolve(err ? err.code : grpc.status.OK);
    });
  });
}

test('spans reach the collector with the caller\'s trace, resource, rpc attributes and status', async (t) => {
  const collector = await startCollector();
  t.after(() => collector.stop());
  const state = startSample({
    OB_INSTANCE_OTLP_ADDRESS: collector.address,
    OB_INSTANCE_OTLP_PROPAGATION: 'jaeger,w3c',
    OB_PLUGIN_VERSION: '9.9.9-e2e',
  });
  t.after(() => reap(state));
  const address = await state.ready;
  assert.ok(address, `trace-sample did not start:\n${state.stderr}`);

  assert.equal(await call(address, '/pluginv2.Data/QueryData', {
    traceparent: `00-${TRACE_ID}-${PARENT_ID}-01`,
    tenantid: 't1',
  }), grpc.status.OK);
  assert.equal(await call(address, '/pluginv2.Data/QueryData', {
    'uber-trace-id': `a3ce929d0e0e4736:${JAEGER_SPAN_ID}:0:1`,
  }), grpc.status.OK);
  assert.equal(await call(address, '/pluginv2.Stream/RunStream'), grpc.status.UNIMPLEMENTED);
  assert.equal(await call(address, '/plugin.GRPCController/Shutdown'), grpc.status.OK);
  assert.deepEqual(await state.exited, { code: 0, signal: null }, state.stderr);

  // Nothing was sent before shutdown (the batch waits 5 s): the flush at exit delivered it all.
  const spans = exportedSpans(collector.requests);
  const byName = (name) => spans.filter((s) => s.span.name === name);

  const [query, jaegerQuery] = byName('pluginv2.Data/QueryData');
  assert.ok(query && jaegerQuery, `spans exported: ${spans.map((s) => s.span.name)}`);
  assert.equal(hex(query.span.traceId), TRACE_ID);
  assert.equal(hex(query.span.parentSpanId), PARENT_ID);
  assert.equal(query.span.kind, SPAN_KIND_SERVER);
  assert.equal(query.span.status?.code ?? 0, 0);
  assert.equal(query.attributes['rpc.system'], 'grpc');
  assert.equal(query.attributes['rpc.service'], 'pluginv2.Data');
  assert.equal(query.attributes['rpc.method'], 'QueryData');
  assert.equal(query.attributes['rpc.grpc.status_code'], 0);
  assert.equal(query.attributes['net.sock.peer.addr'], '127.0.0.1');
  assert.ok(query.attributes['net.sock.peer.port'] > 0);
  assert.ok(number(query.span.endTimeUnixNano) >= number(query.span.startTimeUnixNano));

  assert.equal(hex(jaegerQuery.span.traceId), JAEGER_TRACE_ID);
  assert.equal(hex(jaegerQuery.span.parentSpanId), JAEGER_SPAN_ID);

  const resource = query.resource;
  assert.equal(resource['service.name'], 'orbiq-odbc-datasource');
  assert.ok(resource['service.version'], 'service.version is set (build information or OB_PLUGIN_VERSION)');
  assert.equal(resource['telemetry.sdk.language'], 'cpp');
  assert.ok(resource['telemetry.sdk.name']);
  assert.ok(resource['telemetry.sdk.version']);

  const [stream] = byName('pluginv2.Stream/RunStream');
  assert.ok(stream);
  assert.equal(stream.span.status.code, STATUS_CODE_ERROR);
  assert.equal(stream.span.status.message, 'not implemented');
  assert.equal(stream.attributes['rpc.grpc.status_code'], 12);
  assert.equal((stream.span.parentSpanId ?? []).length, 0, 'a call without trace headers starts a trace');

  // The handler's own span: a child of the server span, with the tenant, under the plugin's scope.
  const work = byName('sample.work').find((s) => hex(s.span.traceId) === TRACE_ID);
  assert.ok(work);
  assert.equal(hex(work.span.parentSpanId), hex(query.span.spanId));
  assert.equal(work.attributes.tenant_id, 't1');
  assert.equal(work.scope, 'orbiq-odbc-datasource');

  const lines = logLines(state);
  const tracing = lines.find((l) => l['@message'] === 'Tracing');
  assert.equal(tracing.enabled, true);
  assert.equal(tracing.propagation, 'jaeger,w3c');
  const served = lines.filter((l) => l['@message'] === 'query served');
  assert.deepEqual(served.map((l) => l.traceID), [TRACE_ID, JAEGER_TRACE_ID]);
  assert.equal(served[0].endpoint, 'queryData');
  assert.ok(lines.some((l) => l['@message'] === 'Closing tracing' && l['@level'] === 'debug'));
});

test('an unsupported propagator fails the set-up before serving', async (t) => {
  const state = startSample({ OB_INSTANCE_OTLP_ADDRESS: '127.0.0.1:4317', OB_INSTANCE_OTLP_PROPAGATION: 'jaeger,b3' });
  t.after(() => reap(state));
  assert.equal(await state.ready, null, 'no READY line');
  assert.equal(state.exit.code, 1);
  const failure = logLines(state).find((l) => l['@level'] === 'error');
  assert.equal(failure?.['@message'], 'setup tracer: new propagator format: unsupported OpenTelemetry propagator: "b3"');
});

test('without an address tracing is off: no spans, no trace id in the logs', async (t) => {
  const collector = await startCollector();
  t.after(() => collector.stop());
  const state = startSample({ OB_INSTANCE_OTLP_PROPAGATION: 'w3c' });
  t.after(() => reap(state));
  const address = await state.ready;
  assert.ok(address, `trace-sample did not start:\n${state.stderr}`);
  assert.equal(await call(address, '/pluginv2.Data/QueryData', { traceparent: `00-${TRACE_ID}-${PARENT_ID}-01` }), grpc.status.OK);
  assert.equal(await call(address, '/plugin.GRPCController/Shutdown'), grpc.status.OK);
  assert.deepEqual(await state.exited, { code: 0, signal: null }, state.stderr);

  assert.equal(collector.requests.length, 0);
  const lines = logLines(state);
  const tracing = lines.find((l) => l['@message'] === 'Tracing');
  assert.equal(tracing['@level'], 'debug');
  assert.equal(tracing.enabled, false);
  assert.equal(tracing.propagation, '');
  assert.equal(lines.find((l) => l['@message'] === 'query served').traceID, undefined);
  assert.ok(!lines.some((l) => l['@message'] === 'Closing tracing'));
});
