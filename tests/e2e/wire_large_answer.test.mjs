// The test plugin server answering far above gRPC's default 4 MiB to a C++ gRPC client
// (plugin-host), whose large flow-control windows make the server's writes wait for the socket:
// the answer arrives whole and the server still exits at once after Shutdown.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { buildDir, requireBinary, testServerPath } from './lib/plugin_host.mjs';

const host = requireBinary(join(buildDir(), 'tools', 'plugin-host'));
const server = testServerPath();

function runHost(args, timeoutMs = 60000) {
  return new Promise((resolve, reject) => {
    const child = spawn(host, args, { env: { ...process.env, TZ: 'UTC' } });
    let stdout = '';
    let stderr = '';
    const timer = setTimeout(() => {
      child.kill('SIGKILL');
      reject(new Error(`plugin-host did not end within ${timeoutMs} ms; stderr:\n${stderr}`));
    }, timeoutMs);
    child.stdout.on('data', (d) => { stdout += d; });
    child.stderr.on('data', (d) => { stderr += d; });
    child.on('close', (code) => {
      clearTimeout(timer);
      resolve({ code, stdout, stderr });
    });
  });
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
