// The handshake as a host meets it, against the test plugin server: the cookie, version
// negotiation, the handshake line, the start-up failures, SIGINT, and the orderly end through
// plugin.GRPCController/Shutdown.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, mkdtempSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import {
  collect, grpc, runUntilExit, startPlugin, testServerPath, unary,
} from './lib/plugin_host.mjs';

const server = testServerPath();
const COOKIE_TEXT = 'This binary is a plugin. These are not meant to be executed directly.\n' +
  'Please execute the program that consumes these plugins, which will\n' +
  'load any plugins automatically\n';

const sleep = (ms) => new Promise((resolve) => { setTimeout(resolve, ms); });

test('start-up failures end the process without a handshake line', async (t) => {
  const scratch = mkdtempSync(join(tmpdir(), 'orbiq-wire-fail-'));
  t.after(() => rmSync(scratch, { recursive: true, force: true }));
  // A socket path must fit in 108 bytes; this directory leaves no room for one.
  const longDir = join(scratch, 'd'.repeat(100));
  mkdirSync(longDir);
  const cases = [
    { name: 'no cookie', options: { cookie: null }, code: 1, stderr: COOKIE_TEXT },
    { name: 'wrong cookie', options: { cookie: 'Datasource' }, code: 1, stderr: COOKIE_TEXT },
    { name: 'pipes fail', options: { env: { PLUGIN_TEST_SERVER_PIPE_ERROR: '1' } }, code: 1,
      stderr: 'Error preparing plugin: pipe2: Too many open files\n' },
    { name: 'temporary directory missing', options: { tmpdir: join(scratch, 'missing') }, code: 1,
      log: 'plugin init error' },
    { name: 'socket path too long', options: { tmpdir: longDir }, code: 1, log: 'plugin init error' },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const { code, stdout, stderr } = await runUntilExit(server, c.options);
      assert.equal(code, c.code, stderr);
      assert.equal(stdout, '', 'nothing reaches standard output');
      if (c.stderr) assert.ok(stderr.endsWith(c.stderr), stderr);
      if (c.log) {
        assert.match(stderr, new RegExp(`"@level":"error","@message":"${c.log}"`));
        assert.match(stderr, /"error":"[^"]+"/);
      }
    });
  }
});

test('version negotiation always settles on version 2 over grpc', async (t) => {
  const cases = [
    { versions: '1,x', invalid: ['x'] },
    { versions: null, invalid: [] },
    { versions: '1', invalid: [] },
    { versions: '3,2,', invalid: [''] },
  ];
  for (const c of cases) {
    await t.test(`PLUGIN_PROTOCOL_VERSIONS=${c.versions}`, async () => {
      const plugin = await startPlugin(server, { versions: c.versions });
      try {
        assert.equal(plugin.handshake.version, 2);
        assert.equal(plugin.handshake.protocol, 'grpc');
        const warnings = [...plugin.stderr.matchAll(/server sent invalid plugin version ("[^"]*")/g)];
        assert.deepEqual(warnings.map((m) => JSON.parse(m[1])), c.invalid);
        // Each message ends its line, so the host's line reader sees the next log line whole.
        for (const m of warnings) assert.equal(plugin.stderr[m.index + m[0].length], '\n');
        const lines = plugin.stderr.split('\n').filter((l) => l !== '');
        for (const l of lines) {
          if (!l.startsWith('server sent invalid plugin version')) assert.doesNotThrow(() => JSON.parse(l), l);
        }
      } finally {
        await plugin.stop();
      }
    });
  }
});

test('handshake, health, SIGINT and Shutdown', async () => {
  const plugin = await startPlugin(server);
  try {
    const { handshake } = plugin;
    assert.match(plugin.handshakeLine, /^1\|2\|unix\|[^|]+\|grpc\|\n$/);
    assert.equal(handshake.coreVersion, 1);
    assert.equal(handshake.network, 'unix');
    assert.ok(handshake.address.startsWith(join(plugin.tmpdir, 'plugin')), handshake.address);
    assert.ok(statSync(handshake.address).isSocket());

    const { health } = plugin.clients();
    for (const service of ['', 'plugin']) {
      const resp = await unary(health, 'Check', { service });
      assert.equal(resp.status, 'SERVING', `service "${service}"`);
    }
    await assert.rejects(unary(health, 'Check', { service: 'unknown' }), { code: grpc.status.NOT_FOUND });

    for (const count of [1, 2]) {
      process.kill(plugin.pid, 'SIGINT');
      for (let i = 0; i < 100 && !plugin.logLines().some((l) => l.count === count); i++) await sleep(20);
      const line = plugin.logLines().find((l) => l.count === count);
      assert.ok(line, `interrupt ${count} was logged:\n${plugin.stderr}`);
      assert.equal(line['@level'], 'trace');
      assert.equal(line['@message'], 'plugin received interrupt signal, ignoring');
      assert.equal((await unary(health, 'Check', { service: 'plugin' })).status, 'SERVING');
    }

    await plugin.shutdown();
    const { code, signal } = await plugin.waitForExit();
    assert.equal(code, 0, plugin.stderr);
    assert.equal(signal, null);
    assert.equal(plugin.stdout, '', 'the handshake line is the only output on standard output');
    assert.ok(!existsSync(handshake.address), 'the socket file is removed');
    assert.ok(plugin.logLines().some((l) => l['@message'] === 'Plugin server exited'));
  } finally {
    await plugin.stop();
  }
});

test('Shutdown cancels open calls at once', async () => {
  const plugin = await startPlugin(server);
  try {
    const { data, stream, broker, health } = plugin.clients();
    const openQuery = unary(data, 'QueryData', {
      queries: [{ refId: 'A', json: Buffer.from('{"waitForCancel":true}') }],
    }, { deadlineMs: 60000 }).then(() => null, (err) => err);
    const openRun = collect(stream.RunStream({ path: 'wait' })).then(() => null, (err) => err);
    const brokerStream = broker.StartStream();
    const brokerEnded = new Promise((resolve) => { brokerStream.on('error', resolve); brokerStream.on('end', resolve); });
    brokerStream.on('data', () => {});
    brokerStream.write({ service_id: 1, network: 'unix', address: '/tmp/x' });
    // Health answers once the calls above are in flight on the same connection.
    await unary(health, 'Check', { service: '' });
    await sleep(100);

    await plugin.shutdown();
    const { code } = await plugin.waitForExit(10000);
    assert.equal(code, 0, plugin.stderr);
    assert.ok(await openQuery, 'the open query ends with an error');
    assert.ok(await openRun, 'the open stream ends with an error');
    await brokerEnded;
  } finally {
    await plugin.stop();
  }
});


// A handler that ignores its cancel (a statement stuck in a database driver) must not keep the
// plugin alive: serving ends, the socket goes and the process exits with code 0 all the same.
test('Shutdown and SIGTERM end the process within seconds even with a call stuck', async () => {
  for (const end of ['Shutdown', 'SIGTERM']) {
    const plugin = await startPlugin(server);
    try {
      const { data, health } = plugin.clients();
      const stuck = unary(data, 'QueryData', {
        queries: [{ refId: 'A', json: Buffer.from('{"ignoreCancel":60}') }],
      }, { deadlineMs: 90000 }).then(() => null, (err) => err);
      await unary(health, 'Check', { service: '' });
      await sleep(100);
      const started = Date.now();
      if (end === 'SIGTERM') process.kill(plugin.pid, 'SIGTERM'); else await plugin.shutdown();
      const { code, signal } = await plugin.waitForExit(10000);
      assert.deepEqual({ code, signal }, { code: 0, signal: null }, plugin.stderr);
      assert.ok(Date.now() - started < 6000, `${end}: exited after ${Date.now() - started} ms`);
      assert.ok(!existsSync(plugin.handshake.address), `${end}: the socket file is gone`);
      assert.ok(plugin.logLines().some((l) => l['@message'] === 'calls still running after shutdown are left behind'), plugin.stderr);
      assert.ok(await stuck, `${end}: the stuck call ends with an error for the client`);
    } finally {
      await plugin.stop();
    }
  }
});
