// The test plugin server answering far above gRPC's default 4 MiB to a C++ gRPC client
// (plugin-host), whose large flow-control windows make the server's writes wait for the socket:
// the answer arrives whole and the server still exits at once after Shutdown.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { buildDir, requireBinary, testServerPath } from './lib/plugin_host.mjs';
import { runHost as runHostBinary } from './lib/run_host.mjs';

const host = requireBinary(join(buildDir(), 'tools', 'plugin-host'));
const server = testServerPath();

// plugin-host to its end (lib/run_host.mjs), with this suite's environment.
function runHost(args, { env = {}, timeoutMs = 60000, onStderr } = {}) {
  return runHostBinary(host, args, { env: { TZ: 'UTC', ...env }, timeoutMs, onStderr });
}

test('a 7 MB answer, then Shutdown ends the server within plugin-host\'s 5 s', async (t) => {
  const dir = mkdtempSync(join(tmpdir(), 'orbiq-wire-large-'));
  t.after(() => rmSync(dir, { recursive: true, force: true }));
  const settings = join(dir, 'settings.json');
  const query = join(dir, 'query.json');
  writeFileSync(settings, '{}');
  const rows = 200000;
  writeFileSync(query, JSON.stringify({ rows }));
  // Two queries: the second answer is written while the first is still in the socket.
  const { code, stdout, stderr } = await runHost([
    '--plugin', server, '--settings', settings, 'query', '--query', query, 'query', '--query', query,
  ]);
  assert.equal(code, 0, stderr);
  // plugin-host waits 5 s for the exit after Shutdown and says so when it had to kill.
  assert.match(stderr, /plugin-host: the plugin exited with status 0\n$/);
  const answers = stdout.trim().split('\n').map((line) => JSON.parse(line));
  assert.equal(answers.length, 2);
  for (const answer of answers) {
    const frame = answer.results.A.frames.find((f) => f.schema.name === 'rows');
    assert.equal(frame.data.values[0].length, rows);
    assert.equal(frame.data.values[1][rows - 1], `row-${String(rows - 1).padStart(20, '0')}`);
  }
});
