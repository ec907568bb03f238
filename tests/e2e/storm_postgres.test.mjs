// Storms of slow calls through the real plugin, driven by grpc-js, on the test PostgreSQL: the
// threads that serve them stay bounded whatever the number of calls, another data source, health
// checks and metrics answer meanwhile, and once the storm is over the process goes back to its
// idle threads and memory.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';

import {
  makeMetricsDatabase, pluginContext, pluginPath, postgresSettings, queryRequest, sqliteSettings,
} from './lib/odbc_plugin.mjs';
import { startPlugin, unary } from './lib/plugin_host.mjs';
import { activeStatements, requirePostgres } from './lib/postgres_activity.mjs';
import { processStats, sanitized, settle } from './lib/process_stats.mjs';

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// What one data source may hold at once: its share of the serving threads, each with the
// engine's runner beside it.
const PER_DATA_SOURCE = 64;

test('300 slow queries of one data source: bounded threads, the rest answers, idle again after', async (t) => {
  if (!requirePostgres(t)) return;
  const dir = mkdtempSync(join(tmpdir(), 'orbiq-storm-'));
  const plugin = await startPlugin(pluginPath());
  try {
    const { data, diagnostics, health } = plugin.clients();
    const pg = postgresSettings();
    // Idle connections close after two seconds, so that the pool the storm opened is not
    // counted as memory kept.
    const slow = pluginContext({ ...pg.jsonData, connMaxIdleTime: '2' }, { id: 21, secure: pg.secure });
    const other = pluginContext(sqliteSettings(makeMetricsDatabase(dir)), { id: 22 });
    const marker = `storm-${process.pid}`;
    const one = (context, refId, rawSql, deadlineMs = 10000) => unary(data, 'QueryData',
      queryRequest(context, [{ refId, rawSql, format: 1 }]), { deadlineMs });
    // Both data sources warm, their pools connected, every kind of call the storm makes made once
    // (the framework services keep a thread and a cancel watch of their own once used), and the
    // threads settled.
    await one(slow, 'W', 'SELECT 1');
    await one(other, 'W', 'SELECT 1');
    await unary(diagnostics, 'CheckHealth', { pluginContext: other });
    await unary(diagnostics, 'CollectMetrics', { pluginContext: other });
    await unary(health, 'Check', { service: 'plugin' });
    await sleep(3000);
    const before = processStats(plugin.pid);

    const storm = Array.from({ length: 300 }, (_, i) =>
      one(slow, 'S', `SELECT ${i} AS v FROM pg_sleep(0.4) /* ${marker} */`, 60000));
    let over = false;
    const allDone = Promise.allSettled(storm).finally(() => { over = true; });
    let maxThreads = 0;
    let maxStatements = 0;
    let slowestOther = 0;
    let rounds = 0;
    while (!over) {
      maxThreads = Math.max(maxThreads, processStats(plugin.pid).threads);
      maxStatements = Math.max(maxStatements, await activeStatements(marker));
      const started = Date.now();
      await Promise.all([
        one(other, 'O', 'SELECT 1 AS v'),
        unary(diagnostics, 'CheckHealth', { pluginContext: other }).then((r) => assert.equal(r.status, 'OK')),
        unary(diagnostics, 'CollectMetrics', { pluginContext: other }),
        unary(health, 'Check', { service: 'plugin' }),
      ]);
      slowestOther = Math.max(slowestOther, Date.now() - started);
      rounds += 1;
    }
    const results = await allDone;
    const after = Date.now();
    const failed = results.filter((r) => r.status === 'rejected' || r.value.responses.S.error);
    assert.equal(failed.length, 0, `${failed.length} storm calls failed: ${JSON.stringify(failed[0])}`);
    t.diagnostic(`threads ${before.threads} idle, ${maxThreads} at most; ${maxStatements} statements at once; ` +
      `the other calls took ${slowestOther} ms at most over ${rounds} rounds`);
    assert.ok(rounds >= 3, `only ${rounds} rounds of other calls during the storm`);
    assert.ok(maxStatements <= PER_DATA_SOURCE, `${maxStatements} statements of one data source at once`);
    assert.ok(maxThreads <= before.threads + 2 * PER_DATA_SOURCE + 16,
      `${maxThreads} threads for 300 calls (${before.threads} idle)`);
    assert.ok(slowestOther < 3000, `the other calls waited ${slowestOther} ms`);

    assert.ok(await settle(() => processStats(plugin.pid).threads <= before.threads, 30000),
      `${processStats(plugin.pid).threads} threads after the storm, ${before.threads} before`);
    t.diagnostic(`idle threads again ${Date.now() - after} ms after the storm`);
    if (sanitized(plugin.pid)) {
      t.diagnostic('a sanitizer\'s allocator: the memory is not compared');
      return;
    }
    assert.ok(await settle(() => processStats(plugin.pid).rssBytes <= before.rssBytes * 1.1, 15000),
      `resident ${processStats(plugin.pid).rssBytes} bytes after the storm, ${before.rssBytes} before`);
  } finally {
    await plugin.stop();
    rmSync(dir, { recursive: true, force: true });
  }
});
