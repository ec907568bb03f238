// One data source, one budget: settings updates (a new lastUpdatedMS each, so a new engine
// instance for the same data source UID while the replaced ones still run their calls) never
// make the data source hold more than maxOpenConns connections. The real plugin, driven by
// grpc-js; PostgreSQL counts the connections itself (pg_stat_activity, by application name),
// asked through another data source of the same plugin.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { startPlugin, unary } from './lib/plugin_host.mjs';
import {
  decodeFrames, frameContent, pluginContext, pluginPath, postgresSettings, queryRequest,
} from './lib/odbc_plugin.mjs';
import { requireServer } from './lib/databases.mjs';

const MAX_OPEN = 5;
const VERSIONS = 10;

let plugin;
let data;

before(async () => {
  plugin = await startPlugin(pluginPath(), { env: { TZ: 'UTC' } });
  ({ data } = plugin.clients());
});
after(async () => {
  if (plugin) await plugin.stop();
});

function value(response) {
  return frameContent(decodeFrames(response)[0]).fields[0].values[0];
}

// The PostgreSQL data source with maxOpenConns 5, its connections named `application`.
function limitedSource(application) {
  const { jsonData, secure } = postgresSettings();
  const settings = [...jsonData.settings, { name: 'pqopt', value: `{application_name=${application}}` }];
  return { jsonData: { ...jsonData, maxOpenConns: MAX_OPEN, settings }, secure };
}

test(`${VERSIONS} concurrent settings versions at maxOpenConns ${MAX_OPEN} hold at most ${MAX_OPEN} connections`, async (t) => {
  if (!requireServer(t, 'ORBIQ_PG_PORT')) return;
  const application = `orbiq-versions-${process.pid}`;
  const source = limitedSource(application);
  const version = (v) => pluginContext(source.jsonData, {
    id: 50, uid: 'versions', updated: 1700000000000 + v, secure: source.secure,
  });
  const monitorSource = postgresSettings();
  const monitor = pluginContext(monitorSource.jsonData, { id: 51, secure: monitorSource.secure });
  const countSql = `SELECT count(*) AS n FROM pg_stat_activity WHERE application_name = '${application}'`;
  const connections = async () => value((await unary(data, 'QueryData',
    queryRequest(monitor, [{ refId: 'N', rawSql: countSql, format: 1 }]))).responses.N);

  // Each version runs a request of slow queries; later versions arrive while earlier ones still
  // hold their connections, twice over, the second round in the reverse order.
  const order = [...Array(VERSIONS).keys()];
  const requests = [];
  for (const v of [...order, ...[...order].reverse()]) {
    const queries = Array.from({ length: MAX_OPEN }, (_, i) => ({
      refId: `Q${i}`, rawSql: `SELECT ${v * 100 + i} AS v FROM pg_sleep(0.2)`, format: 1,
    }));
    requests.push(unary(data, 'QueryData', queryRequest(version(v), queries), { deadlineMs: 120000 })
      .then((resp) => ({ v, resp })));
    await new Promise((resolve) => { setTimeout(resolve, 30); });
  }
  let done = false;
  const all = Promise.all(requests).finally(() => { done = true; });
  const seen = [];
  while (!done) seen.push(await connections());
  for (const { v, resp } of await all) {
    for (let i = 0; i < MAX_OPEN; i += 1) {
      const r = resp.responses[`Q${i}`];
      assert.equal(r.error, '', `version ${v}, Q${i}: ${r.error}`);
      assert.equal(value(r), v * 100 + i);
    }
  }
  const peak = Math.max(...seen);
  t.diagnostic(`${peak} connections at most over ${seen.length} counts`);
  assert.ok(seen.length >= 5, `only ${seen.length} counts`);
  assert.ok(peak <= MAX_OPEN, `${peak} connections at once`);
  assert.ok(peak >= 2, `only ${peak} connections at once: the queries did not run side by side`);
  // Nothing above the limit stays behind either: the replaced instances kept no idle ones.
  assert.ok(await connections() <= MAX_OPEN);
});
