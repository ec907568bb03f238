// plugin-host, the host emulator, driving the test plugin server as a person would: every call
// printed, the plugin's output relayed, mutual TLS, and the plugin's process always ended and
// its TMPDIR removed, also when plugin-host itself is interrupted; and the command-line
// conventions that plugin-host, odbc-query and frame-tool share.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import {
  buildDir, isRunning, logLines, requireBinary, testServerPath,
} from './lib/plugin_host.mjs';
import { runHost as runHostBinary } from './lib/run_host.mjs';

const host = requireBinary(join(buildDir(), 'tools', 'plugin-host'));
const server = testServerPath();

// plugin-host to its end (lib/run_host.mjs), with this suite's environment.
function runHost(args, { env = {}, timeoutMs = 30000, onStderr } = {}) {
  return runHostBinary(host, args, { env: { TZ: 'UTC', ...env }, timeoutMs, onStderr });
}

// The plugin's pid as plugin-host reports it.
function startedPid(stderr) {
  const m = stderr.match(/plugin-host: started .* \(pid (\d+)\)/);
  return m ? Number(m[1]) : null;
}

// The folder plugin-host gave the plugin as TMPDIR, from the plugin's "plugin address" line.
function socketFolder(stderr) {
  const line = logLines(stderr).find((l) => l['@message'] === 'plugin address');
  return line ? line.address.slice(0, line.address.lastIndexOf('/')) : null;
}

function scratch(t) {
  const dir = mkdtempSync(join(tmpdir(), 'orbiq-plugin-host-'));
  t.after(() => rmSync(dir, { recursive: true, force: true }));
  const write = (name, text) => {
    const path = join(dir, name);
    writeFileSync(path, text);
    return path;
  };
  return { dir, write };
}

test('runs every call in order, prints the answers and ends the plugin cleanly', async (t) => {
  const files = scratch(t);
  const settings = files.write('settings.json', '{"driver":"SQLite3"}');
  const query = files.write('query.json', '{"rawSql":"select 1"}');
  const body = files.write('body.json', '{"table":"t"}');
  const { code, stdout, stderr } = await runHost([
    '--plugin', server, '--settings', settings, '--uid', 'ds-1', 'health', 'metrics',
    'query', '--query', query, '--from', '2024-01-01T00:00:00Z', '--to', '2024-01-01T01:00:00Z',
    '--interval-ms', '15000', '--max-data-points', '300', 'resource', 'tables?a=1', '--body', body,
  ]);
  assert.equal(code, 0, stderr);

  const [health, ...rest] = stdout.split('\n');
  assert.deepEqual(JSON.parse(health), { status: 'OK', message: 'healthy orbiq-odbc-datasource' });
  assert.equal(rest.slice(0, 2).join('\n'), '# TYPE test_total counter\ntest_total 1');

  // The response JSON, frames decoded from the Arrow files the plugin sent.
  const response = JSON.parse(rest[2]);
  const [echo, context] = response.results.A.frames;
  assert.equal(response.results.A.status, 200);
  assert.deepEqual(echo.data.values, [
    [Date.parse('2024-01-01T00:00:00Z'), Date.parse('2024-01-01T01:00:00Z')],
    [300, 15], ['', '{"rawSql":"select 1"}'],
  ]);
  const info = JSON.parse(context.data.values[0][0]);
  assert.equal(info.pluginId, 'orbiq-odbc-datasource');
  assert.equal(info.dsType, 'orbiq-odbc-datasource');
  assert.match(info.userAgent, /^Orbiq\/\d+\.\d+\.\d+-pluginhost \(linux; \w+\)$/);

  // The resource answer as HTTP: status, headers, then the body of both stream messages.
  assert.equal(rest.slice(3).join('\n'),
    'HTTP 200\nContent-Type: text/plain\n\nPOST tables tables?a=1{"table":"t"}\n');

  // The plugin's own log lines reach our standard error; its process and folder are gone.
  assert.ok(logLines(stderr).some((l) => l['@message'] === 'Serving plugin'), stderr);
  assert.match(stderr, /plugin-host: the plugin exited with status 0\n$/);
  const pid = startedPid(stderr);
  assert.ok(pid && !isRunning(pid), `plugin pid ${pid} still runs`);
  const folder = socketFolder(stderr);
  assert.ok(folder && !existsSync(folder), `${folder} was left behind`);
});

test('query frames print as tables, and what the plugin writes later reaches our stderr', async (t) => {
  const files = scratch(t);
  const settings = files.write('settings.json', '{}');
  // The test server writes these byte counts to its standard output and error in the call.
  const query = files.write('query.json', '{"stdout":3000,"stderr":2000,"error":"bad query","status":400}');
  const { code, stdout, stderr } = await runHost([
    '--plugin', server, '--settings', settings, 'query', '--query', query, '--table',
  ]);
  assert.equal(code, 0, stderr);
  assert.match(stdout, /^== A\nerror: bad query\nName: echo\nDimensions: 3 Fields by 2 Rows\n/);
  assert.match(stdout, /Name: context\n/);
  const digits = (n) => '0123456789'.repeat(Math.ceil(n / 10)).slice(0, n);
  // Chunks of both streams may interleave; each stream's bytes arrive in order.
  const relayed = stderr.replace(/\{"@level".*$/gm, '').replace(/^plugin-host: .*$/gm, '');
  assert.ok(relayed.includes(digits(2000).slice(0, 1000)), stderr);
  assert.equal((relayed.match(/[0-9]/g) || []).length, 5000, relayed);
});

test('a failed call stops the run, and the plugin is still shut down', async (t) => {
  const files = scratch(t);
  const settings = files.write('settings.json', '{}');
  const query = files.write('query.json', '{"nilFrame":true}');
  const { code, stdout, stderr } = await runHost([
    '--plugin', server, '--settings', settings, 'query', '--query', query, 'health',
  ]);
  assert.equal(code, 1);
  assert.equal(stdout, '', 'the health call after the failed one never ran');
  assert.match(stderr, /plugin-host: QueryData: UNKNOWN: frame can not be nil\n/);
  assert.match(stderr, /plugin-host: the plugin exited with status 0\n/);
});

test('automatic mutual TLS: the plugin gets our certificate and we pin its own', async (t) => {
  const files = scratch(t);
  const settings = files.write('settings.json', '{}');
  const { code, stdout, stderr } = await runHost([
    '--plugin', server, '--mtls', '--settings', settings, 'health',
  ]);
  assert.equal(code, 0, stderr);
  assert.deepEqual(JSON.parse(stdout), { status: 'OK', message: 'healthy orbiq-odbc-datasource' });
  assert.ok(logLines(stderr).some((l) => l['@message'] === 'configuring server automatic mTLS'), stderr);
});

test('files are read before any plugin starts', async (t) => {
  const files = scratch(t);
  const settings = files.write('settings.json', '{}');
  const missing = join(files.dir, 'missing.json');
  const { code, stderr } = await runHost(['--plugin', server, '--settings', settings, 'query', '--query', missing]);
  assert.equal(code, 1);
  assert.equal(stderr, `plugin-host: cannot read ${missing}\n`);
});

test('usage errors exit with 2 and the usage text', async () => {
  const { code, stdout, stderr } = await runHost(['--plugin', server, 'health']);
  assert.equal(code, 2);
  assert.equal(stdout, '');
  assert.match(stderr, /^plugin-host: --settings is required for health, query and resource calls\nusage: plugin-host /);
});

test('the three tools read their command lines alike', async () => {
  const tools = [
    { name: 'plugin-host', valueOption: ['--plugin'] },
    { name: 'odbc-query', valueOption: ['--settings'] },
    { name: 'frame-tool', valueOption: ['json', '--include'], prefix: ['json'] },
  ];
  for (const tool of tools) {
    const path = requireBinary(join(buildDir(), 'tools', tool.name));
    const run = (args) => runHostBinary(path, args, { timeoutMs: 10000 });
    const prefix = tool.prefix || [];
    const help = await run([...prefix, '--help']);
    assert.equal(help.code, 0, `${tool.name}: ${help.stderr}`);
    assert.ok(help.stdout.startsWith(`usage: ${tool.name} `), help.stdout);
    assert.equal(help.stderr, '');
    const cases = [
      { args: [...prefix, '--bogus', 'x'], message: 'unknown option --bogus' },
      { args: tool.valueOption, message: `missing value for ${tool.valueOption.at(-1)}` },
    ];
    for (const c of cases) {
      const got = await run(c.args);
      assert.equal(got.code, 2, `${tool.name} ${c.args.join(' ')}: ${got.stderr}`);
      assert.equal(got.stdout, '');
      assert.ok(got.stderr.startsWith(`${tool.name}: ${c.message}\nusage: ${tool.name} `), got.stderr);
    }
  }
});

for (const signal of ['SIGTERM', 'SIGINT']) {
  test(`${signal} to plugin-host stops the plugin it started`, async (t) => {
    const files = scratch(t);
    const settings = files.write('settings.json', '{}');
    const query = files.write('query.json', '{"waitForCancel":true}');
    let sent = false;
    const { code, stderr } = await runHost(['--plugin', server, '--settings', settings, 'query', '--query', query], {
      // Signalled once the plugin is up and the call is under way: plugin-host is our child.
      onStderr: (text, child) => {
        if (!sent && startedPid(text) && socketFolder(text)) {
          sent = true;
          setTimeout(() => child.kill(signal), 300);
        }
      },
    });
    assert.ok(sent, stderr);
    assert.equal(code, 128 + (signal === 'SIGTERM' ? 15 : 2), stderr);
    assert.match(stderr, /plugin-host: interrupted by .*; the plugin was stopped\n$/);
    const pid = startedPid(stderr);
    assert.ok(!isRunning(pid), `plugin pid ${pid} still runs`);
    assert.ok(!existsSync(socketFolder(stderr)), 'the plugin folder was removed');
  });
}
