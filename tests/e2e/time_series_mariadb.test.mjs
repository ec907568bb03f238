// Time series without hand-work on MariaDB (Connector/ODBC), through the real plugin: DATETIME
// walls of the data source's zone, bucketed by the plugin's own reading of the zone (no zone
// tables on the server), and decimal epoch buckets, filled over the whole range
// (lib/time_series_suite.mjs has the cases).
import { pluginContext } from './lib/odbc_plugin.mjs';
import { mariadbSettings } from './lib/databases.mjs';
import { ALL_ROWS, timeSeriesSuite } from './lib/time_series_suite.mjs';

const rows = ALL_ROWS.map(([wall, epoch, host, cpu]) => `SELECT CAST('${wall}' AS DATETIME) AS ts, ${epoch} AS epoch, '${host}' AS host, CAST(${cpu} AS DOUBLE) AS cpu`);

function source(extra, id) {
  const { jsonData, secure } = mariadbSettings();
  return pluginContext({ ...jsonData, ...extra }, { id, secure });
}

timeSeriesSuite({ source, readings: `(${rows.join(' UNION ALL ')}) AS r`, serverVariable: 'ORBIQ_MARIADB_PORT' });
