// Memory through the real plugin on SQLite: after a large answer the process gives its memory
// back, and repeating the query does not raise its peak.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';

import { decodeFrames, pluginContext, pluginPath, queryRequest, sqliteSettings } from './lib/odbc_plugin.mjs';
import { grpc, loadProtos, startPlugin, unary } from './lib/plugin_host.mjs';
import { processStats, sanitized, settle } from './lib/process_stats.mjs';

const ROWS = 400000;

// Starts the kernel's high-water mark of the process's resident size over, and reads it.
const resetPeak = (pid) => writeFileSync(`/proc/${pid}/clear_refs`, '5');
const peak = (pid) => Number(/^VmHWM:\s+(\d+)/m.exec(execFileSync('cat', [`/proc/${pid}/status`], { encoding: 'utf8' }))[1]) * 1024;

test('three answers of 400,000 rows: the memory goes back each time and the peak stays', async (t) => {
  const dir = mkdtempSync(join(tmpdir(), 'orbiq-memory-'));
  const db = join(dir, 'rows.db');
  execFileSync('sqlite3', [db,
    'CREATE TABLE r(id BIGINT, v DOUBLE, s VARCHAR(16), ts TIMESTAMP); ' +
    `WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < ${ROWS}) ` +
    "INSERT INTO r SELECT x, x * 0.5, 'row-' || x, datetime('2024-01-01', '+' || x || ' seconds') FROM c;"]);
  const plugin = await startPlugin(pluginPath());
  if (sanitized(plugin.pid)) {
    await plugin.stop();
    rmSync(dir, { recursive: true, force: true });
    t.skip('a sanitizer\'s allocator keeps freed memory');
    return;
  }
  try {
    // grpc-js takes messages of up to 4 MiB unless told otherwise.
    const data = new (loadProtos().pluginv2.Data)(`unix://${plugin.handshake.address}`,
      grpc.credentials.createInsecure(), { 'grpc.max_receive_message_length': -1 });
    t.after(() => data.close());
    const context = pluginContext(sqliteSettings(db));
    const query = (rawSql) => unary(data, 'QueryData', queryRequest(context, [{ refId: 'A', rawSql, format: 1 }]),
      { deadlineMs: 60000 });
    // The data source warm: its pool connected and SQLite's page cache read in.
    await query('SELECT count(*) FROM r');
    await new Promise((resolve) => setTimeout(resolve, 500));
    const before = processStats(plugin.pid).rssBytes;

    const peaks = [];
    for (let i = 0; i < 3; i += 1) {
      resetPeak(plugin.pid);
      const resp = await query('SELECT id, v, s, ts FROM r');
      peaks.push(peak(plugin.pid));
      const [frame] = decodeFrames(resp.responses.A);
      assert.equal(frame.table.numRows, ROWS);
      assert.ok(resp.responses.A.frames[0].length > 8 << 20, 'an answer larger than 8 MiB');
      assert.ok(await settle(() => processStats(plugin.pid).rssBytes <= before * 1.1, 5000),
        `resident ${processStats(plugin.pid).rssBytes} bytes after answer ${i + 1}, ${before} before`);
    }
    t.diagnostic(`resident ${before} bytes before; peaks ${peaks.join(', ')}`);
    assert.ok(Math.max(...peaks) <= 1.15 * Math.min(...peaks), `peaks ${peaks.join(', ')}`);
  } finally {
    await plugin.stop();
    rmSync(dir, { recursive: true, force: true });
  }
});
