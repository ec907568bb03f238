// Time series without hand-work on SQLite, through the real plugin: the SQLite ODBC driver hands
// every expression over as text, and a bucketed query still gives a real, widened series, filled
// over the whole range (lib/time_series_suite.mjs has the cases every database shares).
import { before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after } from 'node:test';
import { startPlugin, unary } from './lib/plugin_host.mjs';
import { pluginContext, pluginPath, queryRequest } from './lib/odbc_plugin.mjs';
import { ALL_ROWS, onlyFrame, timeSeriesSuite } from './lib/time_series_suite.mjs';
import { PLUGIN_ZONE } from './lib/zone_cases.mjs';

const dir = mkdtempSync(join(tmpdir(), 'orbiq-time-series-'));
const database = join(dir, 'metrics.db');
before(() => {
  const values = ALL_ROWS.map(([wall, epoch, host, cpu]) => `('${wall}', ${epoch}, '${host}', ${cpu})`).join(', ');
  execFileSync('sqlite3', [database, `CREATE TABLE metrics (ts TIMESTAMP, epoch INTEGER, host TEXT, cpu REAL); INSERT INTO metrics VALUES ${values};`]);
});
after(() => rmSync(dir, { recursive: true, force: true }));

const source = (extra, id) => pluginContext({ driver: 'SQLite3', settings: [{ name: 'Database', value: database }], ...extra }, { id });

timeSeriesSuite({ source, readings: 'metrics' });

test('the issue\'s own example gives a real, widened series with every hour of the range', async () => {
  const plugin = await startPlugin(pluginPath(), { env: { TZ: PLUGIN_ZONE } });
  try {
    const rawSql = "SELECT $__timeBucket(ts, '1h', 0) AS time, host, avg(cpu) AS cpu FROM metrics WHERE $__timeFilter(ts) GROUP BY 1, 2 ORDER BY 1";
    const range = { from: Date.parse('2024-01-15T08:30:00Z'), to: Date.parse('2024-01-15T12:10:00Z') };
    const resp = await unary(plugin.clients().data, 'QueryData',
      queryRequest(source({ timezone: 'Europe/Berlin' }, 1), [{ refId: 'A', rawSql }], range));
    const { fields } = onlyFrame(resp.responses.A);
    const hour = (h) => Date.parse(`2024-01-15T${String(h).padStart(2, '0')}:00:00Z`);
    assert.deepEqual(fields[0].values, [8, 9, 10, 11, 12].map(hour));
    assert.deepEqual(fields.slice(1).map((f) => [f.name, f.labels.host, f.values]), [
      ['cpu', 'a', [0, 99, (4 + 6 + 7 + 6) / 4, 0, 0]],
      ['cpu', 'b', [0, 0, (1 + 2 + 4 + 99) / 4, 0, 0]],
    ]);
  } finally {
    await plugin.stop();
  }
});
