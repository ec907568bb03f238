// A storm of slow calls on one data source through the real plugin, driven by grpc-js: the
// threads that run its queries (named "orbiq-query") stay within the data source's share of them
// (its maxOpenConns), the calls beyond wait their turn and all succeed, another data source
// answers meanwhile, and once the storm is over the query threads end.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';
import { startPlugin, unary } from './lib/plugin_host.mjs';
import {
  decodeFrames, frameContent, makeMetricsDatabase, pluginContext, pluginPath, postgresSettings,
  queryRequest, sqliteSettings,
} from './lib/odbc_plugin.mjs';
import { requireServer } from './lib/databases.mjs';

const CALLS = 300;
const MAX_OPEN = 20;

let plugin;
let data;

before(async () => {
  plugin = await startPlugin(pluginPath(), { env: { TZ: 'UTC' } });
  ({ data } = plugin.clients());
});
after(async () => {
  if (plugin) await plugin.stop();
});

const sleep = (ms) => new Promise((resolve) => { setTimeout(resolve, ms); });

function queryThreads() {
  let n = 0;
  for (const task of readdirSync(`/proc/${plugin.pid}/task`)) {
    try {
      if (readFileSync(`/proc/${plugin.pid}/task/${task}/comm`, 'utf8').trim() === 'orbiq-query') n += 1;
    } catch { /* the thread ended meanwhile */ }
  }
  return n;
}

function value(response) {
  return frameContent(decodeFrames(response)[0]).fields[0].values[0];
}

test(`${CALLS} concurrent slow calls at maxOpenConns ${MAX_OPEN}: bounded query threads, another data source answers`, async (t) => {
  if (!requireServer(t, 'ORBIQ_PG_PORT')) return;
  const { jsonData, secure } = postgresSettings();
  const stormy = pluginContext({ ...jsonData, maxOpenConns: MAX_OPEN }, { id: 60, secure });
  const other = pluginContext(sqliteSettings(makeMetricsDatabase(plugin.tmpdir)), { id: 61 });

  let done = false;
  const calls = Array.from({ length: CALLS }, (_, i) => unary(data, 'QueryData',
    queryRequest(stormy, [{ refId: 'A', rawSql: `SELECT ${i} AS v FROM pg_sleep(0.2)`, format: 1 }]),
    { deadlineMs: 120000 }));
  const all = Promise.all(calls).finally(() => { done = true; });
  let peak = 0;
  const sampler = setInterval(() => { peak = Math.max(peak, queryThreads()); }, 5);
  try {
    await sleep(300);
    const start = Date.now();
    const resp = await unary(data, 'QueryData', queryRequest(other, [{ refId: 'B', rawSql: 'SELECT 7 AS v', format: 1 }]));
    const answeredIn = Date.now() - start;
    assert.equal(value(resp.responses.B), 7);
    assert.ok(!done, 'the storm was over before the other data source asked');
    assert.ok(answeredIn < 2000, `the other data source answered after ${answeredIn} ms`);
    t.diagnostic(`the other data source answered in ${answeredIn} ms during the storm`);
    const answers = await all;
    answers.forEach((r, i) => assert.equal(value(r.responses.A), i, r.responses.A.error));
  } finally {
    clearInterval(sampler);
  }
  t.diagnostic(`at most ${peak} query threads`);
  // The stormy data source's share, the other data source's one query, and one thread that
  // may be on its way to waiting for work.
  assert.ok(peak <= MAX_OPEN + 2, `${peak} query threads at once`);
  assert.ok(peak >= MAX_OPEN / 2, `only ${peak} query threads: the queries did not run side by side`);

  // Threads without work end after 10 s.
  const idleSince = Date.now();
  while (queryThreads() > 0 && Date.now() - idleSince < 20000) await sleep(250);
  assert.equal(queryThreads(), 0, 'query threads still there 20 s after the storm');
  t.diagnostic(`query threads gone ${Date.now() - idleSince} ms after the storm`);
});
