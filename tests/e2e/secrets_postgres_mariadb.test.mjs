// Secure values stay hidden, through the real plugin driven by grpc-js: on PostgreSQL (psqlODBC)
// and MariaDB (Connector/ODBC), each connection-string entry the drivers quote in their connect
// errors (Server, Database, Uid; Port in PostgreSQL's) is marked secure and given a value that
// makes the driver quote it. Neither the query error, nor the health check's answer, nor any of
// the plugin's log lines shows it: the driver's text carries the mask in its place.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { startPlugin, unary } from './lib/plugin_host.mjs';
import { pluginContext, pluginPath, postgresSettings, queryRequest } from './lib/odbc_plugin.mjs';
import { mariadbSettings } from './lib/databases.mjs';

const MASK = '********';

// [database, port variable, settings, entry, secret value, entry to make wrong beside it]
const CASES = [
  ['PostgreSQL', 'ORBIQ_PG_PORT', postgresSettings, 'Server', 'Orbiq-No-Such-Host-7f3a.invalid'],
  ['PostgreSQL', 'ORBIQ_PG_PORT', postgresSettings, 'Database', 'orbiq_no_such_db_7f3a'],
  ['PostgreSQL', 'ORBIQ_PG_PORT', postgresSettings, 'Uid', 'orbiq_no_such_user_7f3a'],
  // The right port, quoted by the server's refusal of a wrong database.
  ['PostgreSQL', 'ORBIQ_PG_PORT', postgresSettings, 'Port', null, ['Database', 'orbiq_no_such_db_7f3b']],
  ['MariaDB', 'ORBIQ_MARIADB_PORT', mariadbSettings, 'Server', 'Orbiq-No-Such-Host-7f3a.invalid'],
  ['MariaDB', 'ORBIQ_MARIADB_PORT', mariadbSettings, 'Database', 'orbiq_no_such_db_7f3a'],
  ['MariaDB', 'ORBIQ_MARIADB_PORT', mariadbSettings, 'Uid', 'orbiq_no_such_user_7f3a'],
];

let plugin;
let clients;
// What each case showed: { name, secret, texts: [query error, health answer], logs: [from, to) }
// (the log lines of its own calls: another case's lines may show its value where it is not
// secret, such as the port).
const seen = [];

before(async () => {
  plugin = await startPlugin(pluginPath(), { env: { TZ: 'UTC' } });
  clients = plugin.clients();
});
after(async () => {
  if (plugin) await plugin.stop();
});

// The health check's answer: its message, or the call's error text.
async function health(context) {
  try {
    const result = await unary(clients.diagnostics, 'CheckHealth', { pluginContext: context });
    return result.message;
  } catch (err) {
    return err.details;
  }
}

test('each entry, marked secure with a value the driver quotes, fails the connect', async (t) => {
  let id = 60;
  for (const [database, portVariable, settingsOf, entry, value, wrong] of CASES) {
    if (!process.env[portVariable]) {
      if (process.env.CI === 'true') assert.fail(`${portVariable} is not set`);
      t.diagnostic(`${database} skipped: ${portVariable} is not set`);
      continue;
    }
    const { jsonData, secure } = settingsOf();
    const secret = value ?? jsonData.settings.find((s) => s.name === entry).value;
    const settings = jsonData.settings.map((s) => {
      if (s.name === entry) return { name: entry, secure: true };
      if (wrong && s.name === wrong[0]) return { name: s.name, value: wrong[1] };
      return s;
    });
    id += 1;
    const from = plugin.logLines().length;
    const context = pluginContext({ ...jsonData, settings }, { id, secure: { ...secure, [entry]: secret } });
    const resp = await unary(clients.data, 'QueryData', queryRequest(context, [{ refId: 'A', rawSql: 'SELECT 1 AS a', format: 1 }]));
    const texts = [resp.responses.A.error, await health(context)];
    assert.match(texts[0], /^error querying the database: SQLDriverConnect: /, `${database} ${entry}`);
    assert.notEqual(texts[1], 'Data source is working', `${database} ${entry}`);
    seen.push({ name: `${database} ${entry}`, secret, texts, logs: [from, Infinity] });
  }
});

test('no error, health answer or log line shows a secure value', () => {
  // Every field but the time stamp, whose digits might hold a port by chance.
  const logs = plugin.logLines().map(({ '@timestamp': _, ...line }) => JSON.stringify(line).toLowerCase());
  // A case's lines end where the next case's begin: they reach us a moment after its answers.
  seen.forEach((c, i) => { if (i + 1 < seen.length) c.logs[1] = seen[i + 1].logs[0]; });
  for (const { name, secret, texts, logs: [from, to] } of seen) {
    for (const text of texts) {
      assert.ok(!text.toLowerCase().includes(secret.toLowerCase()), `${name}: ${text}`);
      assert.ok(text.includes(MASK), `${name}: the driver's text shows the mask: ${text}`);
    }
    for (const line of logs.slice(from, to)) {
      assert.ok(!line.includes(secret.toLowerCase()), `${name}: ${line}`);
    }
  }
});
