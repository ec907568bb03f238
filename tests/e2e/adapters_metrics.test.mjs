// Metric collection through the diagnostics adapter of a freshly started adapters-test-server:
// what the first collection holds, and how query, stream and resource calls are counted. The
// text is checked by promtool and read with parse-prometheus-text-format. The tests run in order
// on one plugin process, the first collection being its first call.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { collect, grpc, shutdownCleanly, startPlugin, unary } from './lib/plugin_host.mjs';
import { adaptersServerPath, pluginContext, queryRequest } from './lib/adapters_host.mjs';

const here = dirname(fileURLToPath(import.meta.url));
if (!existsSync(join(here, 'node_modules', 'parse-prometheus-text-format'))) {
  throw new Error(`${here}/node_modules is missing: run scripts/install-deps.sh (npm ci in tests/e2e)`);
}
const { default: parsePrometheusTextFormat } = await import('parse-prometheus-text-format');

const server = adaptersServerPath();
let plugin;
let diagnostics;

before(async () => {
  plugin = await startPlugin(server);
  diagnostics = plugin.clients().diagnostics;
});
after(async () => {
  if (plugin) await shutdownCleanly(plugin);
});

async function collectText() {
  const resp = await unary(diagnostics, 'CollectMetrics', {});
  return resp.metrics.prometheus.toString('utf8');
}

const HISTOGRAM = 'grpc_server_handling_seconds';

// Families by name. The parser folds every histogram into one unlabelled metric, so the
// histogram is read as untyped: its _bucket, _sum and _count lines become plain samples, each
// run of lines with one name a family of its own, merged here.
function families(text) {
  const untyped = text.replace(`# TYPE ${HISTOGRAM} histogram`, `# TYPE ${HISTOGRAM} untyped`);
  const out = {};
  for (const f of parsePrometheusTextFormat(untyped)) {
    if (out[f.name]) out[f.name].metrics.push(...f.metrics);
    else out[f.name] = f;
  }
  return out;
}

function promtoolAccepts(text) {
  const check = spawnSync('promtool', ['check', 'metrics'], { input: text, encoding: 'utf8' });
  assert.equal(check.error, undefined, `promtool could not run: ${check.error}`);
  assert.equal(check.status, 0, `promtool check metrics failed:\n${check.stdout}${check.stderr}`);
}

// The metric of `family` whose labels include `labels`, or undefined.
function sample(fams, family, labels) {
  const f = fams[family];
  if (!f) return undefined;
  return f.metrics.find((m) => Object.entries(labels).every(([k, v]) => m.labels && m.labels[k] === v));
}

// The server counts a call's end after its last message left, so a client may look too early:
// collect until `ready(families)` holds.
async function collectUntil(ready, what) {
  let fams;
  for (let i = 0; i < 100; i++) {
    const text = await collectText();
    fams = families(text);
    if (ready(fams)) return { fams, text };
    await new Promise((r) => setTimeout(r, 20));
  }
  assert.fail(`${what} never appeared in:\n${JSON.stringify(fams, null, 1)}`);
}

const labels = (type, service, method, code) => ({
  grpc_type: type, grpc_service: service, grpc_method: method, ...(code ? { grpc_code: code } : {}),
});
const handledValue = (fams, l) => Number(sample(fams, 'grpc_server_handled_total', l)?.value ?? 0);

test('the first collection holds the process and plugin metrics and counts itself as started', async () => {
  const text = await collectText();
  promtoolAccepts(text);
  const names = [...text.matchAll(/^# TYPE (\S+) /gm)].map((m) => m[1]);
  assert.deepEqual(names, [...names].sort(), 'families in name order');

  const fams = families(text);
  for (const name of ['process_cpu_seconds_total', 'process_open_fds', 'process_max_fds',
    'process_virtual_memory_bytes', 'process_resident_memory_bytes', 'process_start_time_seconds']) {
    assert.ok(fams[name], `${name} is collected`);
  }
  assert.equal(fams.plugins_active_instances.metrics[0].value, '0');
  assert.equal(fams.plugins_datasource_instances_total.metrics[0].value, '0');

  const self = labels('unary', 'pluginv2.Diagnostics', 'CollectMetrics');
  assert.equal(sample(fams, 'grpc_server_started_total', self)?.value, '1');
  assert.equal(sample(fams, 'grpc_server_msg_received_total', self)?.value, '1');
  assert.equal(sample(fams, 'grpc_server_handled_total', self), undefined, 'not handled yet');
});

test('one query is counted as handled OK and timed once', async () => {
  await unary(plugin.clients().data, 'QueryData', queryRequest(1, [{ refId: 'A' }]));
  const query = labels('unary', 'pluginv2.Data', 'QueryData');
  // The time and the sent response are recorded just after the handled count.
  const { fams, text } = await collectUntil((f) => handledValue(f, { ...query, grpc_code: 'OK' }) === 1
    && sample(f, `${HISTOGRAM}_count`, query)?.value === '1'
    && sample(f, 'grpc_server_msg_sent_total', query)?.value === '1', 'the handled query');
  promtoolAccepts(text);
  assert.match(text, new RegExp(`^# TYPE ${HISTOGRAM} histogram$`, 'm'));
  const buckets = fams[`${HISTOGRAM}_bucket`].metrics
    .filter((m) => m.labels.grpc_method === 'QueryData').map((m) => m.labels.le);
  assert.deepEqual(buckets,
    ['0.005', '0.01', '0.025', '0.05', '0.1', '0.25', '0.5', '1', '2.5', '5', '10', '+Inf']);
  assert.equal(fams.plugins_active_instances.metrics[0].value, '1');
  assert.equal(fams.plugins_datasource_instances_total.metrics[0].value, '1');
});

test('stream calls on an instance without streams are counted as Unimplemented', async () => {
  const c = plugin.clients();
  await assert.rejects(unary(c.stream, 'SubscribeStream', { pluginContext: pluginContext(1), path: 'p' }),
    (err) => err.code === grpc.status.UNIMPLEMENTED);
  await assert.rejects(collect(c.stream.RunStream({ pluginContext: pluginContext(1), path: 'p' })),
    (err) => err.code === grpc.status.UNIMPLEMENTED);
  const subscribe = labels('unary', 'pluginv2.Stream', 'SubscribeStream', 'Unimplemented');
  const run = labels('server_stream', 'pluginv2.Stream', 'RunStream', 'Unimplemented');
  await collectUntil((f) => handledValue(f, subscribe) === 1 && handledValue(f, run) === 1,
    'the Unimplemented stream calls');
});

test('a resource call that sends two messages counts two sent and one received', async () => {
  const messages = await collect(plugin.clients().resource.CallResource(
    { pluginContext: pluginContext(1), path: 'flush', method: 'GET', url: 'flush' }));
  assert.equal(messages.length, 2);
  const resource = labels('server_stream', 'pluginv2.Resource', 'CallResource');
  const { fams } = await collectUntil((f) => handledValue(f, { ...resource, grpc_code: 'OK' }) === 1,
    'the handled resource call');
  assert.equal(sample(fams, 'grpc_server_msg_sent_total', resource)?.value, '2');
  assert.equal(sample(fams, 'grpc_server_msg_received_total', resource)?.value, '1');
});
