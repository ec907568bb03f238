// Time series without hand-work on PostgreSQL (psqlODBC), through the real plugin: timestamp
// walls in the session's zone (the data source's), date_bin buckets and numeric epoch buckets,
// filled over the whole range (lib/time_series_suite.mjs has the cases).
import { pluginContext, postgresSettings } from './lib/odbc_plugin.mjs';
import { ALL_ROWS, timeSeriesSuite } from './lib/time_series_suite.mjs';

const values = ALL_ROWS.map(([wall, epoch, host, cpu]) => `(timestamp '${wall}', ${epoch}, '${host}', ${cpu}::float8)`).join(', ');

function source(extra, id) {
  const { jsonData, secure } = postgresSettings();
  return pluginContext({ ...jsonData, ...extra }, { id, secure });
}

timeSeriesSuite({ source, readings: `(VALUES ${values}) AS r(ts, epoch, host, cpu)`, serverVariable: 'ORBIQ_PG_PORT' });
