// Start-up of the real plugin executable: the build-information options (with this build's
// information, with a version only, and without any), the command-line complaints, the
// profiler's switch variables and its pages (a CPU profile that google-pprof reads), the
// message-size limit of the gRPC server, requests that are no valid message, and SIGTERM during
// a running statement.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { existsSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { grpc, loadProtos, runUntilExit, startPlugin, unary } from './lib/plugin_host.mjs';
import {
  pluginContext, pluginPath, pluginVariantPath, postgresSettings, queryRequest, sqliteSettings,
} from './lib/odbc_plugin.mjs';

const plugin = pluginPath();
const MiB = 1024 * 1024;

// Runs the executable by hand (no cookie), as a person would for the info options.
function runByHand(executable, args) {
  return runUntilExit(executable, { args, cookie: null, versions: null });
}

test('-version and -buildinfo print this build\'s information', async () => {
  const version = await runByHand(plugin, ['-version']);
  assert.equal(version.code, 0, version.stderr);
  assert.match(version.stdout, /^\S+\n$/);
  const info = await runByHand(plugin, ['--buildinfo']);
  assert.equal(info.code, 0, info.stderr);
  assert.ok(info.stdout.endsWith('\n'));
  const parsed = JSON.parse(info.stdout);
  assert.equal(parsed.version, version.stdout.trim());
  for (const key of Object.keys(parsed)) assert.ok(['time', 'version', 'repo', 'branch', 'hash'].includes(key), key);
  assert.equal((await runByHand(plugin, ['-buildinfo', '-version'])).stdout, version.stdout, '-version wins');
});

test('build information with a version only, and none at all', async () => {
  const versionOnly = pluginVariantPath('orbiq-odbc-datasource-version-only');
  assert.deepEqual(await runByHand(versionOnly, ['-version']), { code: 0, signal: null, stdout: '1.2.3\n', stderr: '' });
  assert.deepEqual(await runByHand(versionOnly, ['-buildinfo']), { code: 0, signal: null, stdout: '{"version":"1.2.3"}\n', stderr: '' });

  const none = pluginVariantPath('orbiq-odbc-datasource-no-build-info');
  for (const option of ['-version', '--buildinfo']) {
    assert.deepEqual(await runByHand(none, [option]), { code: 1, signal: null, stdout: '', stderr: '' }, option);
  }
});

test('an unknown option ends with code 2 and the option list; -h with code 0', async () => {
  const unknown = await runByHand(plugin, ['--no-such-option']);
  assert.equal(unknown.code, 2);
  assert.equal(unknown.stdout, '');
  assert.match(unknown.stderr, /^flag provided but not defined: -no-such-option\nUsage of .*orbiq-odbc-datasource:\n/);
  for (const option of ['-buildinfo', '-standalone', '-version']) assert.ok(unknown.stderr.includes(`  ${option}\n`), option);

  const help = await runByHand(plugin, ['-h']);
  assert.equal(help.code, 0);
  assert.match(help.stderr, /^Usage of .*orbiq-odbc-datasource:\n  -buildinfo\n\s+print build info and exit\n/);
});

// The lines of a plugin's standard error with this message.
function linesWith(p, message) {
  return p.logLines().filter((l) => l['@message'] === message);
}

async function withPlugin(env, fn) {
  const p = await startPlugin(plugin, { env });
  try {
    await fn(p);
    await p.shutdown();
    assert.equal((await p.waitForExit()).code, 0, p.stderr);
  } finally {
    await p.stop();
  }
}

// A health check of a SQLite data source in the plugin's temporary folder.
async function health(p) {
  const { diagnostics } = p.clients();
  const resp = await unary(diagnostics, 'CheckHealth', { pluginContext: pluginContext(sqliteSettings(join(p.tmpdir, 'health.db'))) });
  assert.equal(resp.status, 'OK', resp.message);
}

test('profiler switch: the older variable, once set, decides alone', async () => {
  const env = {
    OB_PLUGINS_PROFILER: 'some-other-plugin', OB_PLUGIN_PROFILING_ENABLED: 'true', OB_PLUGIN_PROFILING_PORT: '',
  };
  await withPlugin(env, async (p) => {
    assert.deepEqual(linesWith(p, 'Profiler').map((l) => [l['@level'], l.enabled, l.port]), [['debug', false, undefined]]);
    assert.equal(linesWith(p, 'Profiler listening').length, 0);
  });
});

test('profiler taking a port that is in use: an error line, and the plugin serves on', async (t) => {
  const blocker = createServer();
  await new Promise((resolve) => blocker.listen(0, resolve));
  t.after(() => blocker.close());
  const port = String(blocker.address().port);
  await withPlugin({ OB_PLUGINS_PROFILER: 'orbiq-odbc-datasource', OB_PLUGINS_PROFILER_PORT: port }, async (p) => {
    assert.deepEqual(linesWith(p, 'Profiler').map((l) => [l['@level'], l.enabled ?? l.port]), [['debug', true], ['info', port]]);
    const [failure] = linesWith(p, 'Error Running profiler');
    assert.equal(failure['@level'], 'error');
    assert.match(failure.error, new RegExp(`^listen tcp 127\\.0\\.0\\.1:${port}: Address already in use$`));
    await health(p);
  });
});

async function fetchOk(url, init) {
  const res = await fetch(url, init);
  return { status: res.status, type: res.headers.get('content-type'), body: Buffer.from(await res.arrayBuffer()) };
}

test('profiler pages on a port the system chooses, with a CPU profile google-pprof reads', async () => {
  const env = { OB_PLUGIN_PROFILING_ENABLED: 'true', OB_PLUGINS_PROFILER_PORT: '', OB_PLUGIN_PROFILING_PORT: '1' };
  await withPlugin(env, async (p) => {
    assert.equal(linesWith(p, 'Profiler').find((l) => l['@level'] === 'info').port, '');
    const [listening] = linesWith(p, 'Profiler listening');
    assert.ok(listening.port > 1, JSON.stringify(listening));
    const base = `http://127.0.0.1:${listening.port}/debug/pprof`;

    const index = await fetchOk(`${base}/`);
    assert.equal(index.status, 200);
    for (const page of ['profile', 'cmdline', 'symbol', 'trace']) assert.ok(index.body.toString().includes(`>${page}</a>`), page);
    const cmdline = await fetchOk(`${base}/cmdline`);
    assert.equal(cmdline.body.toString(), plugin);
    assert.equal((await fetchOk(`${base}/symbol`)).body.toString(), 'num_symbols: 1\n');
    const trace = await fetchOk(`${base}/trace`);
    assert.equal(trace.status, 501);
    assert.match(trace.body.toString(), /not supported by this runtime/);

    // Keep the plugin busy while it is being profiled; a second profile meanwhile is refused.
    const profile = fetchOk(`${base}/profile?seconds=2`);
    await new Promise((r) => setTimeout(r, 300));
    const second = await fetchOk(`${base}/profile?seconds=1`);
    assert.equal(second.status, 409);
    assert.equal(second.body.toString(), 'Could not enable CPU profiling: CPU profiling already in use\n');
    const until = Date.now() + 1500;
    while (Date.now() < until) await health(p);
    const { status, type, body } = await profile;
    assert.equal(status, 200);
    assert.equal(type, 'application/octet-stream');

    const file = join(p.tmpdir, 'cpu.prof');
    writeFileSync(file, body);
    const { stdout } = await promisify(execFile)('google-pprof', ['--text', plugin, file], { maxBuffer: 1 << 24 });
    assert.match(stdout, /^Total: \d+ samples/m);
  });
});

// A QueryData request of exactly `size` bytes: a valid request for a data source in `dir`,
// followed by an unknown length-delimited field (number 15) that fills it up.
function paddedRequest(size, dir) {
  const serialize = loadProtos().pluginv2.Data.service.QueryData.requestSerialize;
  const request = serialize({ pluginContext: pluginContext(sqliteSettings(join(dir, 'limit.db'))) });
  const payload = size - request.length - 5;  // a tag byte and a four-byte length
  const field = Buffer.alloc(5 + payload, 'x');
  field[0] = 0x7a;
  for (let i = 0, n = payload; i < 4; i++, n >>>= 7) field[1 + i] = (n & 0x7f) | (i < 3 ? 0x80 : 0);
  return Buffer.concat([request, field]);
}

test('the gRPC server accepts a 16 MiB request and refuses one byte more', async () => {
  await withPlugin({}, async (p) => {
    const client = new grpc.Client(`unix://${p.handshake.address}`, grpc.credentials.createInsecure());
    const call = (bytes) => new Promise((resolve) => {
      client.makeUnaryRequest('/pluginv2.Data/QueryData', (b) => b, (b) => b, bytes, { deadline: Date.now() + 20000 },
        (err) => resolve(err ? err : { code: grpc.status.OK }));
    });
    try {
      const atLimit = await call(paddedRequest(16 * MiB, p.tmpdir));
      assert.equal(atLimit.code, grpc.status.OK, atLimit.details);
      const over = await call(paddedRequest(16 * MiB + 1, p.tmpdir));
      assert.equal(over.code, grpc.status.RESOURCE_EXHAUSTED);
      assert.match(over.details, /16777217 vs\. 16777216/);
    } finally {
      client.close();
    }
  });
});

test('a request that is no valid message is answered InvalidArgument and logged', async () => {
  await withPlugin({}, async (p) => {
    const client = new grpc.Client(`unix://${p.handshake.address}`, grpc.credentials.createInsecure());
    const unaryCall = (path, bytes) => new Promise((resolve) => {
      client.makeUnaryRequest(path, (b) => b, (b) => b, bytes, { deadline: Date.now() + 10000 },
        (err) => resolve(err || { code: grpc.status.OK }));
    });
    const streamCall = (path, bytes) => new Promise((resolve) => {
      const call = client.makeServerStreamRequest(path, (b) => b, (b) => b, bytes, { deadline: Date.now() + 10000 });
      call.on('data', () => {});
      call.on('error', resolve);
      call.on('end', () => resolve({ code: grpc.status.OK }));
    });
    const cases = [
      { name: 'truncated', bytes: Buffer.from([0x1a, 0x05, 0x0a, 0x01]) },
      { name: 'garbage', bytes: Buffer.from([0xff, 0xff, 0xff, 0xff, 0x0f]) },
      // queries[0].refId holding the byte 0xff, which no UTF-8 text has
      { name: 'invalid UTF-8 in a string field', bytes: Buffer.from([0x1a, 0x03, 0x0a, 0x01, 0xff]) },
    ];
    try {
      for (const c of cases) {
        const data = await unaryCall('/pluginv2.Data/QueryData', c.bytes);
        assert.equal(data.code, grpc.status.INVALID_ARGUMENT, c.name);
        assert.equal(data.details, 'the request is not a valid pluginv2.QueryDataRequest message', c.name);
      }
      const check = await unaryCall('/pluginv2.Diagnostics/CheckHealth', Buffer.from([0xff]));
      assert.equal(check.code, grpc.status.INVALID_ARGUMENT);
      assert.equal(check.details, 'the request is not a valid pluginv2.CheckHealthRequest message');
      const resource = await streamCall('/pluginv2.Resource/CallResource', Buffer.from([0xff]));
      assert.equal(resource.code, grpc.status.INVALID_ARGUMENT);
      assert.equal(resource.details, 'the request is not a valid pluginv2.CallResourceRequest message');
      const stdio = await streamCall('/plugin.GRPCStdio/StreamStdio', Buffer.from([0xff]));
      assert.equal(stdio.code, grpc.status.INVALID_ARGUMENT);
      assert.equal(stdio.details, 'the request is not a valid google.protobuf.Empty message');
      // The status can reach us before the log line that the plugin writes beside it.
      const want = cases.length + 3;
      for (let i = 0; i < 100 && linesWith(p, 'invalid request message').length < want; i++) {
        await new Promise((resolve) => setTimeout(resolve, 20));
      }
      const logged = linesWith(p, 'invalid request message');
      assert.equal(logged.length, want, p.stderr);
      for (const line of logged) assert.equal(line['@level'], 'error');
      await health(p);  // and the plugin serves on
    } finally {
      client.close();
    }
  });
});

// The statements of the plugin's connections that run pg_sleep, from pg_stat_activity.
async function sleepingStatements() {
  const env = process.env;
  const { stdout } = await promisify(execFile)('psql', [
    '-h', env.ORBIQ_PG_HOST || '127.0.0.1', '-p', env.ORBIQ_PG_PORT, '-U', env.ORBIQ_PG_USER || 'orbiq',
    '-d', env.ORBIQ_PG_DATABASE || 'orbiq', '-At', '-c',
    "SELECT count(*) FROM pg_stat_activity WHERE query LIKE '%select pg_sleep(60)%' AND state = 'active' AND pid <> pg_backend_pid()",
  ], { env: { ...env, PGPASSWORD: env.ORBIQ_PG_PASSWORD || 'orbiq-test' } });
  return Number(stdout.trim());
}

test('SIGTERM during a running PostgreSQL statement: the statement is cancelled, the socket goes, exit 0', async (t) => {
  if (!process.env.ORBIQ_PG_PORT) {
    if (process.env.CI === 'true') assert.fail('ORBIQ_PG_PORT is not set: run the suite through scripts/run-tests.sh');
    t.skip('ORBIQ_PG_PORT is not set');
    return;
  }
  const p = await startPlugin(plugin);
  try {
    const { data } = p.clients();
    const { jsonData, secure } = postgresSettings();
    const request = queryRequest(pluginContext(jsonData, { id: 60, secure }), [{ refId: 'S', rawSql: 'select pg_sleep(60)', format: 1 }]);
    const answer = unary(data, 'QueryData', request, { deadlineMs: 90000 }).then(() => 'answered', (err) => err.code);
    for (let i = 0; i < 200 && (await sleepingStatements()) === 0; i++) await new Promise((r) => setTimeout(r, 50));
    assert.equal(await sleepingStatements(), 1, 'the statement runs');

    const signalled = Date.now();
    process.kill(p.pid, 'SIGTERM');
    const { code, signal } = await p.waitForExit(10000);
    assert.equal(signal, null);
    assert.equal(code, 0, p.stderr);
    assert.ok(Date.now() - signalled < 5000, `exited after ${Date.now() - signalled} ms`);
    assert.ok(!existsSync(p.handshake.address), 'the socket file is gone');
    assert.notEqual(await answer, 'answered');
    for (let i = 0; i < 100 && (await sleepingStatements()) > 0; i++) await new Promise((r) => setTimeout(r, 50));
    assert.equal(await sleepingStatements(), 0, 'the statement is gone from pg_stat_activity');
  } finally {
    await p.stop();
  }
});
