// Shared pieces of the tests of the real plugin executable (plugin*.test.mjs, startup*.test.mjs,
// plugin-tracing*.test.mjs): where the executable is, a small SQLite database of CPU readings,
// data-source settings for SQLite and PostgreSQL, requests, and readers of what comes back.
//
//   const db = makeMetricsDatabase(dir);                      // sqlite3 CLI
//   const plugin = await startPlugin(pluginPath(), { env: { TZ: 'UTC' } });
//   const resp = await unary(plugin.clients().data, 'QueryData',
//     queryRequest(pluginContext(sqliteSettings(db)), [{ refId: 'A', rawSql: '...' }], RANGE));
//   const frames = decodeFrames(resp.responses.A);          // apache-arrow tables
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { buildDir, requireBinary } from './plugin_host.mjs';

const { DataType, RecordBatchReader, tableFromIPC } = await import('apache-arrow');
const parsePrometheusTextFormat = (await import('parse-prometheus-text-format')).default;

export const PLUGIN_ID = 'orbiq-odbc-datasource';

// The executable under test: build/plugin/orbiq-odbc-datasource, or ORBIQ_PLUGIN_EXECUTABLE.
export function pluginPath() {
  return requireBinary(process.env.ORBIQ_PLUGIN_EXECUTABLE || join(buildDir(), 'plugin', PLUGIN_ID));
}

// A test build of the same program with other build information (tests/plugin).
export function pluginVariantPath(name) {
  return requireBinary(join(buildDir(), 'tests', 'plugin', name));
}

// Readings of two hosts, a minute apart, stored in UTC; host "b" misses 00:01 and host "a"
// misses 00:02, and one reading lies outside RANGE.
export const READINGS = [
  ['2024-01-01 00:00:00', 'a', 1.5], ['2024-01-01 00:00:00', 'b', 2.5],
  ['2024-01-01 00:01:00', 'a', 3], ['2024-01-01 00:02:00', 'b', 4],
  ['2023-12-31 23:00:00', 'a', 99],
];
export const RANGE = { from: Date.UTC(2024, 0, 1, 0, 0, 0), to: Date.UTC(2024, 0, 1, 0, 3, 0) };
export const TIME_SERIES_SQL = "SELECT ts AS time, host, cpu FROM metrics WHERE $__timeFilter(strftime('%Y-%m-%dT%H:%M:%SZ', ts)) ORDER BY ts, host";

export function makeMetricsDatabase(dir, name = 'metrics.db') {
  const path = join(dir, name);
  const rows = READINGS.map(([ts, host, cpu]) => `('${ts}','${host}',${cpu})`).join(',');
  execFileSync('sqlite3', [path,
    `CREATE TABLE metrics (ts TIMESTAMP NOT NULL, host TEXT NOT NULL, cpu REAL); INSERT INTO metrics VALUES ${rows};`]);
  return path;
}

export function sqliteSettings(database, timeout = '10') {
  return { driver: 'SQLite3', timeout, settings: [{ name: 'Database', value: database }] };
}

// A data source that cannot answer: a driver the driver manager does not know.
export function unreachableSettings() {
  return { driver: 'No Such ODBC Driver', timeout: '2', settings: [] };
}

// The test cluster of scripts/run-tests.sh (ORBIQ_PG_*), through psqlODBC; the password is a
// secure value.
export function postgresSettings() {
  const env = process.env;
  return {
    jsonData: {
      driver: 'PostgreSQL Unicode', timeout: '10',
      settings: [
        { name: 'Server', value: env.ORBIQ_PG_HOST || '127.0.0.1' },
        { name: 'Port', value: env.ORBIQ_PG_PORT },
        { name: 'Database', value: env.ORBIQ_PG_DATABASE || 'orbiq' },
        { name: 'Uid', value: env.ORBIQ_PG_USER || 'orbiq' },
        { name: 'Pwd', secure: true },
      ],
    },
    secure: { Pwd: env.ORBIQ_PG_PASSWORD || 'orbiq-test' },
  };
}

// A plugin context for a data source with these settings (JSONData as an object).
export function pluginContext(jsonData, { id = 1, uid = `ds-${id}`, updated = 1700000000000, secure = {}, orbiqConfig = {} } = {}) {
  return {
    orgId: 1,
    pluginId: PLUGIN_ID,
    user: { login: 'admin', name: 'Admin', email: 'admin@example.com', role: 'Admin' },
    dataSourceInstanceSettings: {
      id: String(id), uid, name: `source ${id}`,
      jsonData: Buffer.from(JSON.stringify(jsonData)),
      decryptedSecureJsonData: secure,
      lastUpdatedMS: String(updated),
    },
    orbiqConfig,
  };
}

// A QueryDataRequest; each query is { refId, ...query JSON }.
export function queryRequest(context, queries, range = RANGE) {
  return {
    pluginContext: context,
    queries: queries.map(({ refId, ...json }) => ({
      refId, maxDataPoints: '100', intervalMS: '1000',
      timeRange: { fromEpochMS: String(range.from), toEpochMS: String(range.to) },
      json: Buffer.from(JSON.stringify(json)),
    })),
  };
}

// One Arrow IPC file decoded by apache-arrow: the file's schema and its table. The schema is
// the reader's own: apache-arrow's record batches keep the metadata of one field per name only,
// and a wide frame repeats a name with other labels.
export function decodeFrame(bytes) {
  const reader = RecordBatchReader.from(bytes);
  reader.open();
  return { schema: reader.schema, table: tableFromIPC(bytes) };
}

// The frames of one DataResponse.
export function decodeFrames(response) {
  if (!response) throw new Error('no such response');
  if (response.error) throw new Error(`query failed: ${response.error}`);
  return response.frames.map(decodeFrame);
}

// Epoch milliseconds of a nanosecond timestamp column, read from its raw values.
function timestampMillis(column) {
  const out = [];
  for (const chunk of column.data) {
    for (const ns of chunk.values) out.push(Number(BigInt(ns) / 1000000n));
  }
  return out;
}

// A decoded frame as { name, fields: [{ name, labels, values }] } with times as epoch
// milliseconds.
export function frameContent({ schema, table }) {
  return {
    name: schema.metadata.get('name'),
    fields: schema.fields.map((field, i) => {
      const labels = field.metadata.get('labels');
      const column = table.getChildAt(i);
      const values = DataType.isTimestamp(field.type) ? timestampMillis(column) : [...column];
      return { name: field.name, labels: labels ? JSON.parse(labels) : null, values };
    }),
  };
}

// The families of a CollectMetrics answer, by name. The parser keeps neither the labels nor the
// counts of histogram samples, so `samples` holds every sample line read as untyped
// (histograms as <name>_bucket, <name>_sum and <name>_count).
export function metricFamilies(resp) {
  const text = resp.metrics.prometheus.toString('utf8');
  const families = Object.fromEntries(parsePrometheusTextFormat(text).map((f) => [f.name, f]));
  const samples = {};
  for (const f of parsePrometheusTextFormat(text.replace(/^# TYPE .*\n/gm, ''))) {
    (samples[f.name] ??= []).push(...f.metrics);
  }
  return { families, samples };
}

// The value of the first sample named `name` that carries these labels.
export function sampleValue({ samples }, name, labels = {}) {
  const metric = (samples[name] || []).find((m) => Object.entries(labels).every(([k, v]) => m.labels?.[k] === v));
  return metric === undefined ? undefined : Number(metric.value);
}
