// Distributed tracing through the real plugin executable: its spans go over OTLP/gRPC to the test
// collector of lib/otlp_collector.mjs (decoded with the official OTLP protos' decoder). A query
// that carries the host's traceparent becomes a child span of the host's, with the plugin's
// resource; an unsupported propagator stops the start-up before the handshake; without a
// collector address nothing is exported.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { grpc, runUntilExit, startPlugin, unary, collect } from './lib/plugin_host.mjs';
import { SPAN_KIND_SERVER, STATUS_CODE_ERROR, exportedSpans, hex, startCollector } from './lib/otlp_collector.mjs';
import {
  TIME_SERIES_SQL, makeMetricsDatabase, pluginContext, pluginPath, queryRequest, sqliteSettings,
} from './lib/odbc_plugin.mjs';

const executable = pluginPath();
const TRACE_ID = '4bf92f3577b34da6a3ce929d0e0e4736';
const PARENT_ID = '00f067aa0ba902b7';

// Runs a query with the host's trace context, a stream call, and Shutdown; returns the plugin.
async function runTracedCalls(env) {
  const plugin = await startPlugin(executable, { env: { TZ: 'UTC', ...env } });
  try {
    const { data, stream } = plugin.clients();
    const context = pluginContext(sqliteSettings(makeMetricsDatabase(plugin.tmpdir)));
    const metadata = new grpc.Metadata();
    metadata.set('traceparent', `00-${TRACE_ID}-${PARENT_ID}-01`);
    metadata.set('tenantID', 't1');
    const resp = await unary(data, 'QueryData', queryRequest(context, [{ refId: 'A', rawSql: TIME_SERIES_SQL, format: 0 }]), { metadata });
    assert.equal(resp.responses.A.error, '');
    await assert.rejects(collect(stream.RunStream({ pluginContext: context, path: 'p' })), { code: grpc.status.UNIMPLEMENTED });
    await plugin.shutdown();
    assert.deepEqual(await plugin.waitForExit(), { code: 0, signal: null }, plugin.stderr);
    return plugin;
  } finally {
    await plugin.stop();
  }
}

test('a traced query becomes a child span of the host\'s, with the plugin\'s resource', async (t) => {
  const collector = await startCollector();
  t.after(() => collector.stop());
  const plugin = await runTracedCalls({ OB_INSTANCE_OTLP_ADDRESS: collector.address, OB_PLUGIN_VERSION: 'from-environment' });

  // Spans wait in the batch for five seconds; the shutdown at exit delivered them.
  const spans = exportedSpans(collector.requests);
  const names = spans.map((s) => s.span.name);
  const [query] = spans.filter((s) => s.span.name === 'pluginv2.Data/QueryData');
  assert.ok(query, `spans exported: ${names}`);
  assert.equal(hex(query.span.traceId), TRACE_ID);
  assert.equal(hex(query.span.parentSpanId), PARENT_ID);
  assert.equal(query.span.kind, SPAN_KIND_SERVER);
  assert.equal(query.span.status?.code ?? 0, 0);
  assert.deepEqual(query.attributes, {
    'rpc.system': 'grpc', 'rpc.service': 'pluginv2.Data', 'rpc.method': 'QueryData', 'rpc.grpc.status_code': 0,
  }, 'no peer address attributes over the Unix socket');

  // The build's version; the variable only stands in for a build without one.
  const version = (await runUntilExit(executable, { args: ['-version'], cookie: null })).stdout.trim();
  assert.equal(query.resource['service.name'], 'orbiq-odbc-datasource');
  assert.equal(query.resource['service.version'], version || 'from-environment');
  assert.equal(query.resource['telemetry.sdk.language'], 'cpp');

  const [stream] = spans.filter((s) => s.span.name === 'pluginv2.Stream/RunStream');
  assert.equal(stream.span.status.code, STATUS_CODE_ERROR);
  assert.equal(stream.attributes['rpc.grpc.status_code'], 12);
  assert.equal((stream.span.parentSpanId ?? []).length, 0, 'a call without trace headers starts a trace');
  // Framework calls are traced as well.
  assert.ok(names.includes('plugin.GRPCController/Shutdown'), names);

  const lines = plugin.logLines();
  const tracing = lines.find((l) => l['@message'] === 'Tracing');
  assert.deepEqual([tracing['@level'], tracing.enabled, tracing.propagation], ['debug', true, '']);
  assert.ok(lines.some((l) => l['@message'] === 'Closing tracing' && l['@level'] === 'debug'));
  assert.ok(!lines.some((l) => l['@message'] === 'error while shutting down tracer'), plugin.stderr);
});

test('an unsupported propagator ends the start-up before the handshake', async () => {
  const run = await runUntilExit(executable, {
    env: { OB_INSTANCE_OTLP_ADDRESS: '127.0.0.1:9', OB_INSTANCE_OTLP_PROPAGATION: 'w3c,b3' },
  });
  assert.equal(run.code, 1);
  assert.equal(run.stdout, '', 'no handshake line');
  const errors = run.stderr.split('\n').filter((l) => l.includes('"@level":"error"')).map((l) => JSON.parse(l));
  assert.deepEqual(errors.map((l) => l['@message']),
    ['setup tracer: new propagator format: unsupported OpenTelemetry propagator: "b3"']);
});

test('without a collector address nothing is exported', async (t) => {
  const collector = await startCollector();
  t.after(() => collector.stop());
  const plugin = await runTracedCalls({ OB_INSTANCE_OTLP_PROPAGATION: 'jaeger' });
  assert.equal(collector.requests.length, 0);
  const lines = plugin.logLines();
  const tracing = lines.find((l) => l['@message'] === 'Tracing');
  assert.deepEqual([tracing['@level'], tracing.enabled, tracing.propagation], ['debug', false, '']);
  assert.ok(!lines.some((l) => l['@message'] === 'Closing tracing'));
});
