// plugin-host against plugins that misbehave, written here as small scripts: one that dies or
// stays silent before its handshake, one that ignores Shutdown, one whose TLS certificate is not
// the one it announces, one whose answer is far above gRPC's default 4 MiB, one whose refId
// would lead --out's files elsewhere, a copy that points to a standalone server over TCP, and
// plugin-host --address on a running server. Every
// process a test starts gets a fresh folder; only those processes are ever signalled.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import {
  chmodSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync,
} from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import {
  buildDir, grpc, isRunning, loadProtos, makeClientCertificate, requireBinary, sourceDir,
} from './lib/plugin_host.mjs';
import { runHost as runHostBinary } from './lib/run_host.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const host = requireBinary(join(buildDir(), 'tools', 'plugin-host'));
const frameTool = requireBinary(join(buildDir(), 'tools', 'frame-tool'));

// plugin-host to its end (lib/run_host.mjs).
function runHost(args, options = {}) {
  return runHostBinary(host, args, options);
}

function pidIn(text) {
  const m = text.match(/\(pid (\d+)\)/);
  assert.ok(m, `no pid in ${text}`);
  return Number(m[1]);
}

function scratch(t) {
  const dir = mkdtempSync(join(tmpdir(), 'orbiq-plugin-host-fake-'));
  t.after(() => rmSync(dir, { recursive: true, force: true }));
  return dir;
}

function script(dir, name, text) {
  const path = join(dir, name);
  writeFileSync(path, text);
  chmodSync(path, 0o700);
  return path;
}

// A plugin in Node on grpc-js: Diagnostics, Data (answering with the Arrow file `frameFile`) and
// the controller, configured by FAKE_PLUGIN. It logs each call it gets to `callLog`.
const FAKE_PLUGIN = `#!${process.execPath}
const fs = require('fs');
const path = require('path');
const e2e = ${JSON.stringify(here)};
const grpc = require(path.join(e2e, 'node_modules/@grpc/grpc-js'));
const protoLoader = require(path.join(e2e, 'node_modules/@grpc/proto-loader'));
const protoDir = ${JSON.stringify(join(sourceDir(), 'proto', 'host'))};
const cfg = JSON.parse(process.env.FAKE_PLUGIN || '{}');
const def = protoLoader.loadSync(['backend.proto', 'grpc_controller.proto'].map((f) => path.join(protoDir, f)),
  { keepCase: true, longs: String, enums: String, bytes: Buffer, defaults: true, includeDirs: [protoDir] });
const pkg = grpc.loadPackageDefinition(def);
const record = (name) => { if (cfg.callLog) fs.appendFileSync(cfg.callLog, name + '\\n'); };
const server = new grpc.Server({ 'grpc.max_send_message_length': -1 });
server.addService(pkg.pluginv2.Diagnostics.service, {
  CheckHealth: (call, cb) => { record('CheckHealth'); cb(null, { status: 'OK', message: 'fake plugin' }); },
  CollectMetrics: (call, cb) => { record('CollectMetrics'); cb(null, { metrics: { prometheus: Buffer.from('fake_total 1\\n') } }); },
});
server.addService(pkg.pluginv2.Data.service, {
  QueryData: (call, cb) => {
    record('QueryData');
    cb(null, { responses: { [cfg.refId || 'A']: { frames: [fs.readFileSync(cfg.frameFile)], status: 200 } } });
  },
});
server.addService(pkg.plugin.GRPCController.service, {
  Shutdown: (call, cb) => {
    record('Shutdown');
    cb(null, {});
    if (!cfg.ignoreShutdown) setTimeout(() => process.exit(0), 20);
  },
});
let creds = grpc.ServerCredentials.createInsecure();
let announced = '';
if (cfg.tls) {
  const pair = { private_key: fs.readFileSync(cfg.tls.key), cert_chain: fs.readFileSync(cfg.tls.cert) };
  creds = grpc.ServerCredentials.createSsl(Buffer.from(process.env.PLUGIN_CLIENT_CERT), [pair], true);
  announced = fs.readFileSync(cfg.tls.announce, 'utf8').replace(/-----[^-]+-----/g, '').replace(/\\s+/g, '').replace(/=+$/, '');
}
const socket = path.join(process.env.TMPDIR, 'fake.sock');
server.bindAsync('unix://' + socket, creds, (err) => {
  if (err) { console.error(err.message); process.exit(5); }
  process.stdout.write('1|2|unix|' + socket + '|grpc|' + announced + '\\n');
});
`;

test('a plugin that fails before its handshake is reported and never left running', async (t) => {
  const dir = scratch(t);
  const cases = [
    { name: 'exits', body: 'echo "no database driver" >&2\nexit 3', args: [],
      error: /^plugin-host: the plugin \(pid \d+\) exited with status 3 before its handshake line\n$/m,
      stderr: 'no database driver\n' },
    { name: 'stays silent', body: 'exec sleep 60', args: ['--start-timeout', '1'],
      error: /^plugin-host: the plugin \(pid \d+\) wrote no handshake line within 1 s; killed it \(signal 9 \(Killed\)\)\n$/m },
    { name: 'writes something else', body: 'echo "listening on 8080"\nexec sleep 60', args: [],
      error: /^plugin-host: plugin handshake: unrecognised line "listening on 8080"\n$/m },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const plugin = script(dir, `fails-${c.name.replace(/ /g, '-')}`, `#!/bin/sh\n${c.body}\n`);
      const { code, stdout, stderr } = await runHost(['--plugin', plugin, ...c.args, 'metrics']);
      assert.equal(code, 1, stderr);
      assert.equal(stdout, '');
      assert.match(stderr, c.error);
      if (c.stderr) assert.ok(stderr.startsWith(c.stderr), stderr);
      const pid = pidIn(stderr);
      assert.ok(!isRunning(pid), `pid ${pid} still runs`);
    });
  }
});

test('a plugin that ignores Shutdown is killed after the grace period and reported', async (t) => {
  const dir = scratch(t);
  const plugin = script(dir, 'stubborn-plugin', FAKE_PLUGIN);
  const callLog = join(dir, 'calls.log');
  const { code, stdout, stderr } = await runHost(['--plugin', plugin, 'metrics'], {
    env: { FAKE_PLUGIN: JSON.stringify({ ignoreShutdown: true, callLog }) },
  });
  assert.equal(code, 1, stderr);
  assert.equal(stdout, 'fake_total 1\n');
  assert.match(stderr, /plugin-host: the plugin did not exit within 5 s of Shutdown; killed it \(signal 9 \(Killed\)\)\n$/);
  assert.deepEqual(readFileSync(callLog, 'utf8').split('\n'), ['CollectMetrics', 'Shutdown', '']);
  assert.ok(!isRunning(pidIn(stderr)));
});

test('mutual TLS trusts exactly the certificate the handshake announced', async (t) => {
  const dir = scratch(t);
  const plugin = script(dir, 'tls-plugin', FAKE_PLUGIN);
  const served = join(dir, 'served');
  const other = join(dir, 'other');
  mkdirSync(served);
  mkdirSync(other);
  makeClientCertificate(served);
  makeClientCertificate(other);
  // A "localhost" certificate issued by the other one: its chain ends in the announced
  // certificate, yet it is not that certificate.
  const extensions = join(dir, 'leaf.ext');
  writeFileSync(extensions, 'subjectAltName=DNS:localhost\nextendedKeyUsage=serverAuth,clientAuth\n');
  execFileSync('openssl', ['req', '-new', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1',
    '-nodes', '-keyout', join(dir, 'leaf-key.pem'), '-out', join(dir, 'leaf.csr'), '-subj', '/CN=localhost'],
  { stdio: 'ignore' });
  execFileSync('openssl', ['x509', '-req', '-in', join(dir, 'leaf.csr'), '-CA', join(other, 'client-cert.pem'),
    '-CAkey', join(other, 'client-key.pem'), '-CAcreateserial', '-days', '1', '-extfile', extensions,
    '-out', join(dir, 'leaf-cert.pem')], { stdio: 'ignore' });
  const settings = join(dir, 'settings.json');
  writeFileSync(settings, '{}');

  const cases = [
    { name: 'the announced certificate', key: join(served, 'client-key.pem'),
      cert: join(served, 'client-cert.pem'), announce: join(served, 'client-cert.pem'), ok: true },
    { name: 'another self-signed localhost certificate', key: join(served, 'client-key.pem'),
      cert: join(served, 'client-cert.pem'), announce: join(other, 'client-cert.pem'), ok: false,
      why: /certificate verify failed/ },
    { name: 'a certificate the announced one issued', key: join(dir, 'leaf-key.pem'),
      cert: join(dir, 'leaf-cert.pem'), announce: join(other, 'client-cert.pem'), ok: false,
      why: /the plugin's certificate is not the one its handshake announced/ },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const { code, stdout, stderr } = await runHost(['--plugin', plugin, '--mtls', '--settings', settings, 'health'], {
        env: { FAKE_PLUGIN: JSON.stringify({ tls: c }) },
      });
      if (c.ok) {
        assert.equal(code, 0, stderr);
        assert.deepEqual(JSON.parse(stdout), { status: 'OK', message: 'fake plugin' });
        return;
      }
      assert.equal(code, 1, stderr);
      assert.equal(stdout, '');
      assert.match(stderr, /plugin-host: CheckHealth: UNAVAILABLE: .*\nplugin-host: the plugin cannot be reached to shut it down; killed it \(signal 9 \(Killed\)\)\n$/);
      assert.match(stderr, c.why);
      assert.ok(!isRunning(pidIn(stderr)));
    });
  }
});

test('an answer far above 4 MiB is received and decoded', async (t) => {
  const dir = scratch(t);
  const plugin = script(dir, 'big-plugin', FAKE_PLUGIN);
  const text = 'x'.repeat(12 * 1024 * 1024);
  const frameFile = join(dir, 'big.arrow');
  writeFileSync(frameFile, execFileSync(frameTool, ['arrow'], {
    input: JSON.stringify({
      schema: { name: 'big', fields: [{ name: 's', type: 'string', typeInfo: { frame: 'string' } }] },
      data: { values: [[text, 'end']] },
    }),
    maxBuffer: 64 * 1024 * 1024,
  }));
  const settings = join(dir, 'settings.json');
  const query = join(dir, 'query.json');
  writeFileSync(settings, '{}');
  writeFileSync(query, '{}');
  const { code, stdout, stderr } = await runHost(['--plugin', plugin, '--settings', settings, 'query', '--query', query], {
    env: { FAKE_PLUGIN: JSON.stringify({ frameFile }) },
  });
  assert.equal(code, 0, stderr);
  const [frame] = JSON.parse(stdout).results.A.frames;
  assert.equal(frame.schema.name, 'big');
  assert.equal(frame.data.values[0][0].length, text.length);
  assert.equal(frame.data.values[0][1], 'end');
});

test('--out writes only inside its folder, and a folder it cannot make fails the call', async (t) => {
  const dir = scratch(t);
  const plugin = script(dir, 'frame-plugin', FAKE_PLUGIN);
  const frameFile = join(dir, 'one.arrow');
  writeFileSync(frameFile, execFileSync(frameTool, ['arrow'], {
    input: '{"schema":{"fields":[{"name":"v","type":"number","typeInfo":{"frame":"float64"}}]},"data":{"values":[[1]]}}',
  }));
  const settings = join(dir, 'settings.json');
  const query = join(dir, 'query.json');
  writeFileSync(settings, '{}');
  writeFileSync(query, '{}');
  const notAFolder = join(dir, 'file');
  writeFileSync(notAFolder, '');
  const cases = [
    { name: 'a refId with a slash', refId: '../escape', out: join(dir, 'out'),
      error: `plugin-host: refId "../escape" cannot name a file in ${join(dir, 'out')}\n` },
    { name: 'a file where the folder should be', refId: 'A', out: notAFolder,
      error: `plugin-host: cannot create ${notAFolder}: Not a directory\n` },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const { code, stdout, stderr } = await runHost(['--plugin', plugin, '--settings', settings,
        'query', '--query', query, '--out', c.out], { env: { FAKE_PLUGIN: JSON.stringify({ frameFile, refId: c.refId }) } });
      assert.equal(code, 1, stderr);
      assert.equal(stdout, '');
      assert.ok(stderr.includes(c.error), stderr);
      assert.match(stderr, /plugin-host: the plugin exited with status 0\n$/);
    });
  }
  assert.deepEqual(readdirSync(dir).sort(), ['file', 'frame-plugin', 'one.arrow', 'query.json', 'settings.json']);
});

// A standalone plugin server in this test process: TCP on loopback, the plugin services only
// (no controller, no stdio), recording the calls it gets.
async function standaloneServer(t) {
  const protos = loadProtos();
  const calls = [];
  const server = new grpc.Server();
  server.addService(protos.pluginv2.Diagnostics.service, {
    CheckHealth: (call, cb) => {
      calls.push(`CheckHealth ${call.request.pluginContext.dataSourceInstanceSettings.uid}`);
      cb(null, { status: 'OK', message: 'standalone' });
    },
    CollectMetrics: (call, cb) => { calls.push('CollectMetrics'); cb(null, { metrics: { prometheus: Buffer.from('standalone_total 1\n') } }); },
  });
  const port = await new Promise((resolve, reject) => {
    server.bindAsync('127.0.0.1:0', grpc.ServerCredentials.createInsecure(), (err, p) => (err ? reject(err) : resolve(p)));
  });
  t.after(() => server.forceShutdown());
  return { port, calls };
}

test('--address drives a running standalone server: nothing started, nothing shut down', async (t) => {
  const dir = scratch(t);
  const { port, calls } = await standaloneServer(t);
  const settings = join(dir, 'settings.json');
  writeFileSync(settings, '{}');
  const { code, stdout, stderr } = await runHost(['--address', `:${port}`, '--settings', settings, '--uid', 'dev', 'health', 'metrics']);
  assert.equal(code, 0, stderr);
  assert.equal(stdout, '{"status":"OK","message":"standalone"}\nstandalone_total 1\n');
  assert.equal(stderr, '');
  assert.deepEqual(calls, ['CheckHealth dev', 'CollectMetrics']);
});

test('a host-started copy that points to a standalone server is stopped after the calls', async (t) => {
  const dir = scratch(t);
  const { port, calls } = await standaloneServer(t);
  // What the plugin's dummy locator does: the TCP handshake line, then it waits for ever.
  const copy = script(dir, 'locator-copy', `#!/bin/sh\necho "1|2|tcp|:${port}|grpc"\nexec sleep 60\n`);
  const { code, stdout, stderr } = await runHost(['--plugin', copy, 'metrics']);
  assert.equal(code, 0, stderr);
  assert.equal(stdout, 'standalone_total 1\n');
  assert.deepEqual(calls, ['CollectMetrics']);
  assert.match(stderr, /plugin-host: the handshake pointed to a standalone server, which keeps running; stopped the started copy \(signal 9 \(Killed\)\)\n$/);
  assert.ok(!isRunning(pidIn(stderr)));
});
