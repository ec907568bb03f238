// The real plugin under an open-files limit, driven by grpc-js as the host drives it: one request
// of 3,000 queries on SQLite, PostgreSQL and MariaDB, with 64 descriptors and with 1,024. The
// plugin runs no more queries at once than the limit leaves descriptors for, so every query
// succeeds and the process stays up and answers the next request (a process out of descriptors
// fails far more than its queries: a sanitizer build even dies of it, since UBSan's type check
// needs a pipe). A data source whose every connect is refused answers each query with its own
// error.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:net';
import { startPlugin, unary } from './lib/plugin_host.mjs';
import {
  decodeFrames, frameContent, makeMetricsDatabase, pluginContext, pluginPath, postgresSettings,
  queryRequest, sqliteSettings,
} from './lib/odbc_plugin.mjs';
import { mariadbSettings, requireServer } from './lib/databases.mjs';

const QUERIES = 3000;

const DATABASES = [
  { name: 'SQLite', source: (dir) => ({ jsonData: sqliteSettings(makeMetricsDatabase(dir)), secure: {} }) },
  { name: 'PostgreSQL', port: 'ORBIQ_PG_PORT', source: () => postgresSettings() },
  { name: 'MariaDB', port: 'ORBIQ_MARIADB_PORT', source: () => mariadbSettings() },
];

// The plugin started under `prlimit --nofile=<limit>`.
function startLimited(limit) {
  return startPlugin('/usr/bin/prlimit', {
    args: [`--nofile=${limit}`, '--', pluginPath()], env: { TZ: 'UTC' }, handshakeTimeoutMs: 60000,
  });
}

function value(response) {
  return frameContent(decodeFrames(response)[0]).fields[0].values[0];
}

for (const db of DATABASES) {
  for (const limit of [64, 1024]) {
    test(`${db.name}: ${QUERIES} queries in one request with ${limit} descriptors`, async (t) => {
      if (db.port && !requireServer(t, db.port)) return;
      const plugin = await startLimited(limit);
      try {
        const { data, diagnostics } = plugin.clients();
        const { jsonData, secure } = db.source(plugin.tmpdir);
        const context = pluginContext(jsonData, { id: 40, secure });
        const queries = Array.from({ length: QUERIES }, (_, i) => ({
          refId: `Q${i}`, rawSql: `SELECT ${i} AS v`, format: 1,
        }));
        // The instance may fail to start when no descriptor is left for its first connection:
        // that is the call's error, and the next call tries again.
        let resp;
        for (let attempt = 0; attempt < 5 && !resp; attempt += 1) {
          resp = await unary(data, 'QueryData', queryRequest(context, queries), { deadlineMs: 300000 })
            .catch((err) => {
              assert.match(err.details, /connection timed out|SQLDriverConnect/, `${err.details}; stderr:\n${plugin.stderr.slice(-6000)}`);
              return undefined;
            });
        }
        assert.ok(resp, 'no instance could be made');
        assert.equal(Object.keys(resp.responses).length, QUERIES);
        const failures = new Map();
        for (let i = 0; i < QUERIES; i += 1) {
          const r = resp.responses[`Q${i}`];
          if (r.error) {
            assert.match(r.error, /^error querying the database: /, `Q${i}`);
            failures.set(r.error, (failures.get(r.error) || 0) + 1);
          } else {
            assert.equal(value(r), i, `Q${i}`);
          }
        }
        const failed = [...failures.values()].reduce((a, b) => a + b, 0);
        t.diagnostic(`${failed} of ${QUERIES} queries failed: ${JSON.stringify([...failures.keys()].slice(0, 3))}`);
        assert.equal(failed, 0);

        // Still up: it answers a health check and the next request, whatever their outcome.
        const health = await unary(diagnostics, 'CheckHealth', { pluginContext: context }, { deadlineMs: 60000 });
        assert.ok(['OK', 'ERROR'].includes(health.status), health.status);
        const next = await unary(data, 'QueryData', queryRequest(context, [{ refId: 'N', rawSql: 'SELECT 7 AS v', format: 1 }]), { deadlineMs: 60000 });
        assert.ok(next.responses.N.error || value(next.responses.N) === 7, next.responses.N.error);
        assert.equal(plugin.child.exitCode, null, `the plugin exited; stderr:\n${plugin.stderr.slice(-4000)}`);
      } finally {
        await plugin.stop();
      }
    });
  }
}

// A loopback port that refuses connections: one a server had and gave back.
async function refusingPort() {
  const server = createServer();
  await new Promise((resolve) => { server.listen(0, '127.0.0.1', resolve); });
  const { port } = server.address();
  await new Promise((resolve) => { server.close(resolve); });
  return port;
}

test(`refused connects: ${QUERIES} queries in one request with 64 descriptors, each with its own error`, async (t) => {
  const plugin = await startLimited(64);
  try {
    const { data } = plugin.clients();
    const { jsonData, secure } = postgresSettings();
    const port = String(await refusingPort());
    const settings = jsonData.settings.map((s) => (s.name === 'Port' ? { ...s, value: port } : s));
    const context = pluginContext({ ...jsonData, settings }, { id: 41, secure });
    const queries = Array.from({ length: QUERIES }, (_, i) => ({ refId: `Q${i}`, rawSql: `SELECT ${i} AS v`, format: 1 }));
    const resp = await unary(data, 'QueryData', queryRequest(context, queries), { deadlineMs: 300000 });
    assert.equal(Object.keys(resp.responses).length, QUERIES);
    for (let i = 0; i < QUERIES; i += 1) {
      assert.match(resp.responses[`Q${i}`].error, /^error querying the database: SQLDriverConnect: \{08001\} .*Connection refused/s, `Q${i}`);
    }
    t.diagnostic(resp.responses.Q0.error.split('\n')[0]);
    assert.equal(plugin.child.exitCode, null, `the plugin exited; stderr:\n${plugin.stderr.slice(-4000)}`);
  } finally {
    await plugin.stop();
  }
});
