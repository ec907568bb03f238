// Several statements in one query and dates beyond what a frame holds, as the host receives them
// from the real plugin, read back by apache-arrow, on PostgreSQL and MariaDB (and SQLite for the
// dates): statements without a result set are passed over, a later set whose columns have the
// first set's names but other types is not read, and a date outside about 1678-2262 becomes null,
// each with its notice.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { startPlugin, unary } from './lib/plugin_host.mjs';
import {
  decodeFrames, frameContent, pluginContext, pluginPath, postgresSettings, queryRequest,
} from './lib/odbc_plugin.mjs';
import { frameMeta, mariadbSettings, requireServer } from './lib/databases.mjs';

const OTHER_SET = { severity: 'warning', text: '1 further result sets with other columns were not read' };
const unconverted = (n, column) => ({ severity: 'warning', text: `${n} values of column "${column}" could not be converted and are null` });

let plugin;
let clients;

before(async () => {
  plugin = await startPlugin(pluginPath(), { env: { TZ: 'UTC' } });
  clients = plugin.clients();
});
after(async () => {
  if (plugin) await plugin.stop();
});

// Each query's frame as its fields' names, values (null where not valid) and notices, by refId.
async function frames(context, queries) {
  const resp = await unary(clients.data, 'QueryData', queryRequest(context,
    Object.entries(queries).map(([refId, rawSql]) => ({ refId, rawSql, format: 1 }))));
  const out = {};
  for (const refId of Object.keys(queries)) {
    const [frame] = decodeFrames(resp.responses[refId]);
    const fields = frameContent(frame).fields.map(({ name, values }) => [name,
      values.map((v, i) => (frame.table.getChild(name).isValid(i) ? v : null))]);
    out[refId] = { fields, notices: frameMeta(frame).notices ?? [] };
  }
  return out;
}

test('MariaDB: DO and SET are passed over, a set of other types is not read, far dates are null', async (t) => {
  if (!requireServer(t, 'ORBIQ_MARIADB_PORT')) return;
  const { jsonData, secure } = mariadbSettings();
  assert.deepEqual(await frames(pluginContext(jsonData, { id: 1, secure }), {
    skipped: 'DO 1; SELECT 7 AS a; SET @x = 8; SELECT @x AS a',
    types: "SELECT 1 AS a; SELECT 'text' AS a",
    far: "SELECT CAST('9999-12-31 23:59:59' AS DATETIME) AS dt, CAST('1000-01-01' AS DATE) AS d, " +
      "CAST('2024-03-01 10:00:00' AS DATETIME) AS ok",
  }), {
    skipped: { fields: [['a', [7, 8]]], notices: [] },
    types: { fields: [['a', [1]]], notices: [OTHER_SET] },
    far: {
      fields: [['dt', [null]], ['d', [null]], ['ok', [Date.UTC(2024, 2, 1, 10)]]],
      notices: [unconverted(1, 'dt'), unconverted(1, 'd')],
    },
  });
});

test('PostgreSQL: SET is passed over, a set of other types is not read, far dates are null', async (t) => {
  if (!requireServer(t, 'ORBIQ_PG_PORT')) return;
  const { jsonData, secure } = postgresSettings();
  assert.deepEqual(await frames(pluginContext(jsonData, { id: 2, secure }), {
    skipped: "SET application_name TO 'orbiq'; SELECT 7 AS a; SET search_path TO public; SELECT 8 AS a",
    types: "SELECT 1 AS a; SELECT 'text' AS a; SELECT 2.5::float8 AS a",
    far: "SELECT 'infinity'::timestamp AS ts, '0001-01-01'::date AS d, '2024-03-01 10:00'::timestamp AS ok",
  }), {
    skipped: { fields: [['a', [7, 8]]], notices: [] },
    types: { fields: [['a', [1, 2.5]]], notices: [OTHER_SET] },
    far: {
      fields: [['ts', [null]], ['d', [null]], ['ok', [Date.UTC(2024, 2, 1, 10)]]],
      notices: [unconverted(1, 'ts'), unconverted(1, 'd')],
    },
  });
});

test('SQLite: far dates are null', async () => {
  const path = join(plugin.tmpdir, 'far.db');
  execFileSync('sqlite3', [path, 'CREATE TABLE t (id INTEGER, ts TIMESTAMP); ' +
    "INSERT INTO t VALUES (1, '9999-12-31 23:59:59'), (2, '2024-03-01 10:00:00'), (3, '0001-01-01 00:00:00');"]);
  const context = pluginContext({ driver: 'SQLite3', settings: [{ name: 'Database', value: path }] }, { id: 3 });
  assert.deepEqual(await frames(context, { far: 'SELECT ts FROM t ORDER BY id' }), {
    far: { fields: [['ts', [null, Date.UTC(2024, 2, 1, 10), null]]], notices: [unconverted(2, 'ts')] },
  });
});
