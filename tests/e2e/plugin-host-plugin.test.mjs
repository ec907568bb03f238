// plugin-host with the real plugin folder (what build/dist/ holds), as a person drives it: the demo's
// time-series query on SQLite with its charts, a table query, resources, metrics, the answers
// kept as Arrow files (read back with apache-arrow) and summed up in one line per query, a data
// source that cannot be reached, an answer above gRPC's default 4 MiB, and PostgreSQL (skipped
// when ORBIQ_PG_PORT is unset).
import { after, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import {
  copyFileSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync,
} from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { buildDir, requireBinary, sourceDir } from './lib/plugin_host.mjs';
import { runHost as runHostBinary } from './lib/run_host.mjs';

const { tableFromIPC, TimeUnit, Type } = await import('apache-arrow');

const host = requireBinary(join(buildDir(), 'tools', 'plugin-host'));
// The plugin folder as `make dist` lays it out, made here from the built executable so that the
// suite needs no extra build step.
const executable = requireBinary(join(buildDir(), 'plugin', 'orbiq-odbc-datasource'));
const folders = mkdtempSync(join(tmpdir(), 'orbiq-plugin-host-dist-'));
after(() => rmSync(folders, { recursive: true, force: true }));
const dist = join(folders, 'dist');
mkdirSync(dist);
copyFileSync(executable, join(dist, 'orbiq-odbc-datasource'));
copyFileSync(join(sourceDir(), 'src', 'plugin', 'plugin.json'), join(dist, 'plugin.json'));

// plugin-host to its end (lib/run_host.mjs), with this suite's environment.
function runHost(args, { env = {}, timeoutMs = 60000, onStderr } = {}) {
  return runHostBinary(host, args, { env: { TZ: 'UTC', COLUMNS: '100', ...env }, timeoutMs, onStderr });
}

function scratch(t) {
  const dir = mkdtempSync(join(tmpdir(), 'orbiq-plugin-host-real-'));
  t.after(() => rmSync(dir, { recursive: true, force: true }));
  const write = (name, text) => {
    const path = join(dir, name);
    writeFileSync(path, typeof text === 'string' ? text : JSON.stringify(text));
    return path;
  };
  return { dir, write };
}

// The demo database of `make run`: hosts web-1, web-2 and db with a reading every 10 minutes
// over the last six hours; db misses every third one.
function demoSource(files) {
  const db = execFileSync(join(sourceDir(), 'tools', 'odbc-query', 'demo', 'make-demo-db.sh'),
    [join(files.dir, 'metrics.db')], { encoding: 'utf8' }).trim();
  return files.write('settings.json', { driver: 'SQLite3', timeout: '10', settings: [{ name: 'Database', value: db }] });
}

const hoursAgo = (h) => new Date(Date.now() - h * 3600 * 1000).toISOString().replace(/\.\d+Z$/, 'Z');

test('the demo: health, the widened series as tables, and a chart per series', async (t) => {
  const files = scratch(t);
  const settings = demoSource(files);
  const query = join(sourceDir(), 'tools', 'odbc-query', 'demo', 'query.json');
  const { code, stdout, stderr } = await runHost([
    '--plugin', dist, '--settings', settings, 'health',
    'query', '--query', query, '--from', hoursAgo(7), '--to', hoursAgo(0), '--plot',
  ]);
  assert.equal(code, 0, stderr);
  const lines = stdout.split('\n');
  assert.deepEqual(JSON.parse(lines[0]), { status: 'OK', message: 'Data source is working' });
  assert.equal(lines[1], '== A');
  assert.match(stdout, /\| Name: time +\| Name: cpu +\| Name: cpu +\| Name: cpu +\|/);
  assert.match(stdout, /\| Labels: +\| Labels: host=db +\| Labels: host=web-1 +\| Labels: host=web-2 +\|/);
  // Each reading is base + 0..9; the charts come in the order of the fields.
  const titles = lines.filter((l) => l.startsWith('cpu{'));
  assert.deepEqual(titles, [
    'cpu{host=db}  min 50  max 59', 'cpu{host=web-1}  min 20  max 29', 'cpu{host=web-2}  min 35  max 44',
  ]);
  // Charts as wide as the terminal: 100 columns.
  const rules = lines.filter((l) => l.includes('└'));
  assert.equal(rules.length, 3);
  for (const rule of rules) assert.equal([...rule].length, 100, rule);
  assert.match(stderr, /plugin-host: the plugin exited with status 0\n$/);
});

test('a table query as response JSON, resources and metrics', async (t) => {
  const files = scratch(t);
  const settings = demoSource(files);
  const query = files.write('query.json', {
    format: 1, rawSql: "SELECT host, count(*) AS n FROM metrics WHERE host LIKE 'web-%' GROUP BY host ORDER BY host",
  });
  const { code, stdout, stderr } = await runHost([
    '--plugin', dist, '--settings', settings, 'query', '--query', query,
    'resource', 'tables', 'resource', 'nowhere', 'metrics',
  ]);
  assert.equal(code, 0, stderr);
  const [json, ...rest] = stdout.split('\n');
  const response = JSON.parse(json);
  assert.equal(response.results.A.status, 200);
  assert.deepEqual(response.results.A.frames[0].data.values, [['web-1', 'web-2'], [36, 36]]);
  const text = rest.join('\n');
  assert.ok(text.startsWith('HTTP 400\n\nnot implemented\nHTTP 404\n'), text);
  assert.match(text, /\n\n404 page not found\n/);
  assert.match(text, /grpc_server_handled_total\{grpc_type="unary",grpc_service="pluginv2.Data",grpc_method="QueryData",grpc_code="OK"\} 1/);
});

// Hosts a and b with one reading a minute from 2024-01-01 00:00 to 01:59 UTC, cpu = the minute.
function fixedSource(files) {
  const db = join(files.dir, 'fixed.db');
  execFileSync('sqlite3', [db], {
    input: 'CREATE TABLE metrics (ts TIMESTAMP NOT NULL, host TEXT NOT NULL, cpu REAL NOT NULL);\n' +
      'WITH RECURSIVE m(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM m WHERE n < 119)\n' +
      "INSERT INTO metrics SELECT strftime('%Y-%m-%d %H:%M:00', '2024-01-01', printf('+%d minutes', n)), " +
      "host, n FROM m, (SELECT 'a' AS host UNION ALL SELECT 'b');\n",
  });
  return files.write('settings.json', { driver: 'SQLite3', timeout: '10', settings: [{ name: 'Database', value: db }] });
}

// A decoded Arrow column as plain values: times in epoch milliseconds.
function columnValues(table, index) {
  const column = table.getChildAt(index);
  const nanos = column.type.typeId === Type.Timestamp && column.type.unit === TimeUnit.NANOSECOND;
  return Array.from({ length: column.length }, (_, i) => {
    if (!column.isValid(i)) return null;
    return nanos ? Number(column.data[0].values[i] / 1000000n) : column.get(i);
  });
}

test('--summary counts a bucketed query, --out keeps each frame as the Arrow file sent', async (t) => {
  const files = scratch(t);
  const settings = fixedSource(files);
  const bucket = files.write('bucket.json', {
    format: 1,
    rawSql: "SELECT $__timeBucket(ts, '15m') AS bucket, count(*) AS n FROM metrics WHERE $__timeFilter(ts) GROUP BY 1 ORDER BY 1",
  });
  const bad = files.write('bad.json', { format: 1, rawSql: 'SELECT * FROM nowhere' });
  const series = files.write('series.json', {
    format: 0, rawSql: 'SELECT ts AS time, host, cpu FROM metrics WHERE $__timeFilter(ts) ORDER BY ts, host',
  });
  const range = ['--from', '2024-01-01T00:00:00Z', '--to', '2024-01-01T01:00:00Z'];
  const summed = join(files.dir, 'summed');
  const kept = join(files.dir, 'runs', 'kept'); // made on the way, parents included
  const { code, stdout, stderr } = await runHost([
    '--plugin', dist, '--settings', settings,
    'query', '--query', bucket, '--query', bad, ...range, '--summary', '--out', summed,
    'query', '--query', series, ...range, '--out', kept,
    'query', '--query', series, ...range,
  ]);
  assert.equal(code, 0, stderr);
  const [lineA, lineB, slim, full, ...rest] = stdout.split('\n');
  assert.deepEqual(rest, ['']);

  // 61 readings a host from 00:00 to 01:00 inclusive: four full quarters and 01:00 alone.
  const bucketFile = join(summed, 'A-0.arrow');
  const buckets = tableFromIPC(readFileSync(bucketFile));
  assert.deepEqual(columnValues(buckets, 0), [
    '2024-01-01 00:00:00', '2024-01-01 00:15:00', '2024-01-01 00:30:00', '2024-01-01 00:45:00', '2024-01-01 01:00:00',
  ]);
  assert.deepEqual(columnValues(buckets, 1), [30, 30, 30, 30, 2]);
  assert.match(lineA, new RegExp(`^A status=200 frames=1 rows=5 fields=2 arrowBytes=${statSync(bucketFile).size} notices=0 ms=\\d+\\.\\d{3}$`));
  // A failed query: its error, quoted, and no file.
  assert.match(lineB, /^B status=500 frames=0 rows=0 fields=0 arrowBytes=0 notices=0 ms=\d+\.\d{3} error="error querying the database: .*no such table: nowhere.*"$/);
  assert.deepEqual(readdirSync(summed), ['A-0.arrow']);

  // With --out the JSON carries each frame's schema and the file its values: together they are
  // the full answer of the same query.
  const slimFrame = JSON.parse(slim).results.A.frames[0];
  const fullFrame = JSON.parse(full).results.A.frames[0];
  assert.deepEqual(Object.keys(slimFrame), ['schema']);
  assert.deepEqual(slimFrame.schema, fullFrame.schema);
  assert.deepEqual(fullFrame.schema.fields.map((f) => [f.name, f.labels ?? null]),
    [['time', null], ['cpu', { host: 'a' }], ['cpu', { host: 'b' }]]);
  const wide = tableFromIPC(readFileSync(join(kept, 'A-0.arrow')));
  assert.equal(wide.numRows, 61);
  assert.deepEqual(wide.schema.fields.map((_, i) => columnValues(wide, i)), fullFrame.data.values);
});

test('a data source that refuses connections is reported by the health check', async (t) => {
  const files = scratch(t);
  // Port 1 on loopback: nothing listens there.
  const settings = files.write('settings.json', {
    driver: 'PostgreSQL Unicode', timeout: '5',
    settings: [{ name: 'Server', value: '127.0.0.1' }, { name: 'Port', value: '1' }],
  });
  const { code, stdout, stderr } = await runHost(['--plugin', dist, '--settings', settings, 'health']);
  // The refusal comes back as an ERROR health result, or as the failed call when the check
  // returns its error beside the result: either way plugin-host says why.
  if (stdout) {
    assert.equal(code, 0, stderr);
    const result = JSON.parse(stdout);
    assert.equal(result.status, 'ERROR');
    assert.match(result.message, /Connection refused/);
  } else {
    assert.equal(code, 1, stderr);
    assert.match(stderr, /plugin-host: CheckHealth: UNKNOWN: .*Connection refused/);
  }
  assert.match(stderr, /plugin-host: the plugin exited with status 0\n$/);
});

test('an answer far above 4 MiB arrives whole, and the plugin still exits at once', async (t) => {
  const files = scratch(t);
  const settings = demoSource(files);
  const rows = 200000;
  const query = files.write('query.json', {
    format: 1,
    rawSql: `WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < ${rows}) SELECT x, printf('row-%020d', x) AS s FROM c`,
  });
  const { code, stdout, stderr } = await runHost(['--plugin', dist, '--settings', settings, 'query', '--query', query]);
  const [frame] = JSON.parse(stdout).results.A.frames;
  assert.equal(frame.data.values[0].length, rows);
  assert.equal(frame.data.values[1][rows - 1], `row-${String(rows).padStart(20, '0')}`);
  assert.equal(code, 0, stderr);
  // Not the kill that plugin-host falls back to after waiting 5 s.
  assert.match(stderr, /plugin-host: the plugin exited with status 0\n$/);
});

test('PostgreSQL: a $__timeFilter time series widened per host', {
  skip: process.env.ORBIQ_PG_PORT ? false : 'ORBIQ_PG_PORT is not set',
}, async (t) => {
  const files = scratch(t);
  const env = process.env;
  const settings = files.write('settings.json', {
    driver: 'PostgreSQL Unicode', timeout: '10',
    settings: [
      { name: 'Server', value: env.ORBIQ_PG_HOST || '127.0.0.1' }, { name: 'Port', value: env.ORBIQ_PG_PORT },
      { name: 'Database', value: env.ORBIQ_PG_DATABASE }, { name: 'Uid', value: env.ORBIQ_PG_USER },
      { name: 'Pwd', secure: true },
    ],
  });
  const secure = files.write('secure.json', { Pwd: env.ORBIQ_PG_PASSWORD });
  const query = files.write('query.json', {
    format: 0,
    rawSql: "SELECT t AS time, h AS host, extract(minute FROM t)::float8 AS v FROM generate_series(" +
      "timestamp '2024-01-01 00:00:00', timestamp '2024-01-01 00:04:00', interval '1 minute') t, " +
      "(VALUES ('a'), ('b')) hosts(h) WHERE $__timeFilter(t) ORDER BY t, h",
  });
  const { code, stdout, stderr } = await runHost([
    '--plugin', dist, '--settings', settings, '--secure', secure, 'health',
    'query', '--query', query, '--from', '2024-01-01T00:01:00Z', '--to', '2024-01-01T00:03:00Z',
  ]);
  assert.equal(code, 0, stderr);
  const [health, json] = stdout.split('\n');
  assert.deepEqual(JSON.parse(health), { status: 'OK', message: 'Data source is working' });
  const [frame] = JSON.parse(json).results.A.frames;
  assert.deepEqual(frame.schema.fields.map((f) => [f.name, f.labels || null]), [
    ['time', null], ['v', { host: 'a' }], ['v', { host: 'b' }],
  ]);
  assert.deepEqual(frame.data.values, [
    [Date.parse('2024-01-01T00:01:00Z'), Date.parse('2024-01-01T00:02:00Z'), Date.parse('2024-01-01T00:03:00Z')],
    [1, 2, 3], [1, 2, 3],
  ]);
});
