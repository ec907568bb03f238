// Reads the metrics text that metrics-sample writes with two independent implementations:
// promtool (the Prometheus project's own checker) must accept it, and parse-prometheus-text-format
// must give back exactly the values, labels and help texts the sample set.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
if (!existsSync(join(here, 'node_modules', 'parse-prometheus-text-format'))) {
  throw new Error(`${here}/node_modules is missing: run scripts/install-deps.sh (npm ci in tests/e2e)`);
}
const { default: parsePrometheusTextFormat } = await import('parse-prometheus-text-format');

const buildDir = process.env.ORBIQ_BUILD_DIR;
const sample = buildDir && join(buildDir, 'tests', 'observability', 'metrics', 'metrics-sample');
if (!sample || !existsSync(sample)) {
  throw new Error(`metrics-sample is not built (looked for ${JSON.stringify(sample)}; set ORBIQ_BUILD_DIR and build the metrics-sample target)`);
}
const text = execFileSync(sample, { encoding: 'utf8' });

// A sample value as Prometheus reads it (Number() does not know "+Inf").
function promFloat(s) {
  if (s === '+Inf') return Infinity;
  if (s === '-Inf') return -Infinity;
  if (s === 'NaN') return NaN;
  const v = Number(s);
  assert.ok(!Number.isNaN(v), `not a number: ${s}`);
  return v;
}

test('promtool accepts the text', () => {
  const check = spawnSync('promtool', ['check', 'metrics'], { input: text, encoding: 'utf8' });
  assert.equal(check.error, undefined, `promtool could not run: ${check.error}`);
  assert.equal(check.status, 0, `promtool check metrics failed:\n${check.stdout}${check.stderr}`);
  assert.equal(check.stdout + check.stderr, '', 'promtool reports no lint problems');
});

test('an independent parser reads back every value', () => {
  const families = Object.fromEntries(parsePrometheusTextFormat(text).map((f) => [f.name, f]));
  assert.deepEqual(Object.keys(families),
    ['sample_events_total', 'sample_latency_seconds', 'sample_requests_total', 'sample_values',
      'sample_wait_seconds']);

  const events = families.sample_events_total;
  assert.equal(events.type, 'COUNTER');
  assert.equal(events.help, 'Events seen.\nHelp with a back\\slash on two lines.');
  assert.equal(promFloat(events.metrics[0].value), 1028);

  const requests = families.sample_requests_total.metrics;
  assert.deepEqual(requests.map((m) => [m.labels, promFloat(m.value)]), [
    [{ method: 'get', path: '/a' }, 3],
    [{ method: 'po"st', path: 'back\\slash\nnew line' }, 1],
    [{ method: 'unicode', path: 'héllo €' }, 2.5],
  ]);

  const values = Object.fromEntries(
    families.sample_values.metrics.map((m) => [m.labels.case, promFloat(m.value)]));
  assert.equal(families.sample_values.type, 'GAUGE');
  assert.deepEqual(values, {
    denormal: 5e-324,
    max: 1.7976931348623157e308,
    million: 1234567,
    minus_inf: -Infinity,
    nan: NaN,
    negative: -12.5,
    plus_inf: Infinity,
    small: 1e-7,
    tenth_plus_fifth: 0.1 + 0.2,
    third: 1 / 3,
    zero: 0,
  });

  const wait = families.sample_wait_seconds;
  assert.equal(wait.type, 'HISTOGRAM');
  assert.deepEqual(wait.metrics, [{ buckets: { '0.1': '1', '1': '2', '+Inf': '3' }, count: '3', sum: '3.8' }]);
});

// The parser folds every histogram into one unlabelled metric, so the labelled one is read with
// its type line changed to untyped: then every _bucket, _sum and _count line is a plain sample.
test('the labelled histogram reads back per label set', () => {
  const asUntyped = text.replace('# TYPE sample_latency_seconds histogram', '# TYPE sample_latency_seconds untyped');
  const families = parsePrometheusTextFormat(asUntyped);
  // Each run of lines with one name becomes a family of its own.
  const lines = (name) => families.filter((f) => f.name === name).flatMap((f) => f.metrics);
  assert.equal(families.find((f) => f.name === 'sample_latency_seconds').help, 'Latency.');
  const bounds = ['0.005', '0.01', '0.025', '0.05', '0.1', '0.25', '0.5', '1', '2.5', '5', '10', '+Inf'];
  const buckets = (method) => bounds.map((le) => {
    const line = lines('sample_latency_seconds_bucket').find((m) => m.labels.method === method && m.labels.le === le);
    assert.ok(line, `bucket le=${le} of ${method}`);
    return promFloat(line.value);
  });
  const single = (name, method) => promFloat(lines(name).find((m) => m.labels.method === method).value);
  assert.deepEqual(buckets('unary'), [1, 1, 2, 2, 2, 2, 3, 3, 3, 4, 4, 5]);
  assert.equal(single('sample_latency_seconds_count', 'unary'), 5);
  assert.equal(single('sample_latency_seconds_sum', 'unary'), 0.001 + 0.02 + 0.3 + 4 + 20);
  assert.deepEqual(buckets('stream'), [0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1]);
  assert.equal(single('sample_latency_seconds_count', 'stream'), 1);
  assert.equal(single('sample_latency_seconds_sum', 'stream'), 0.5);
});
