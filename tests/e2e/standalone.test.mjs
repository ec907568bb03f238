// Standalone development mode of the real plugin executable: a server started by hand with
// -standalone beside host-started copies of the same executable, as a developer runs it.
//
// These tests start and kill processes. Each one works in a fresh temporary plugin folder
// holding its own copy of build/plugin/orbiq-odbc-datasource under a name unique to the test
// run. The server kills only processes that run that very file (a hard link would be the same
// file as the build's, and the server would kill the plugins other suites run meanwhile), so
// those are only ever the ones the test started; the test itself signals only its own children,
// by pid, and kills any that are still running when it ends.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import {
  copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync,
} from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { COOKIE_KEY, COOKIE_VALUE, grpc, loadProtos, unary } from './lib/plugin_host.mjs';
import {
  RANGE, TIME_SERIES_SQL, decodeFrames, frameContent, makeMetricsDatabase, metricFamilies, pluginContext,
  pluginPath, queryRequest, sqliteSettings,
} from './lib/odbc_plugin.mjs';

const ADDRESS_VARIABLE = 'OB_PLUGIN_GRPC_ADDRESS_ORBIQ_ODBC_DATASOURCE';
const PLAIN_LINE = /^\d{4}\/\d\d\/\d\d \d\d:\d\d:\d\d /;
const executable = pluginPath();

// Children still running; only these are ever signalled.
const running = new Set();
process.on('exit', () => {
  for (const child of running) {
    try { process.kill(child.pid, 'SIGKILL'); } catch { /* ended meanwhile */ }
  }
});

// A fresh plugin folder with the plugin under a unique name (with pattern characters in it,
// which must match only themselves) and a plugin.json naming it, removed after the test.
function pluginFolder(t, descriptor) {
  const dir = mkdtempSync(join(tmpdir(), 'orbiq-standalone-'));
  t.after(() => rmSync(dir, { recursive: true, force: true }));
  const name = `orbiq-sa.${randomBytes(6).toString('hex')}+[e2e]`;
  const path = join(dir, name);
  copyFileSync(executable, path);
  writeFileSync(join(dir, 'plugin.json'), JSON.stringify(descriptor ?? { executable: name }));
  mkdirSync(join(dir, 'tmp'));
  return { dir, name, path, file: (name_) => join(dir, name_) };
}

// Starts the plugin of `folder`: as the host does (cookie, protocol versions) or by hand.
function start(t, folder, { host = false, args = [], env = {}, cwd = folder.dir } = {}) {
  const environment = { ...process.env, TZ: 'UTC', TMPDIR: folder.file('tmp') };
  for (const name of [ADDRESS_VARIABLE, COOKIE_KEY, 'PLUGIN_PROTOCOL_VERSIONS', 'PLUGIN_CLIENT_CERT']) delete environment[name];
  if (host) Object.assign(environment, { [COOKIE_KEY]: COOKIE_VALUE, PLUGIN_PROTOCOL_VERSIONS: '2' });
  Object.assign(environment, env);
  const child = spawn(folder.path, args, { env: environment, cwd, stdio: ['ignore', 'pipe', 'pipe'] });
  running.add(child);
  // Reaped: from here on the id may belong to another process.
  child.on('exit', () => running.delete(child));
  const proc = {
    pid: child.pid, stdout: '', stderr: '', stdoutTimes: [],
    exited: new Promise((resolve) => child.on('close', (code, signal) => resolve({ code, signal }))),
    running: () => running.has(child),
    signal(name) { if (running.has(child)) process.kill(child.pid, name); },
  };
  child.stdout.setEncoding('utf8');
  child.stderr.setEncoding('utf8');
  child.stdout.on('data', (d) => { proc.stdout += d; proc.stdoutTimes.push(Date.now()); });
  child.stderr.on('data', (d) => { proc.stderr += d; });
  t.after(async () => { proc.signal('SIGKILL'); await proc.exited; });
  return proc;
}

async function until(check, what, timeoutMs = 15000) {
  const end = Date.now() + timeoutMs;
  while (!check()) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 20));
  }
}

function within(promise, what, timeoutMs = 15000) {
  let timer;
  const timeout = new Promise((_, reject) => { timer = setTimeout(() => reject(new Error(`timed out waiting for ${what}`)), timeoutMs); });
  return Promise.race([promise, timeout]).finally(() => clearTimeout(timer));
}

const firstLine = async (proc) => {
  await until(() => proc.stdout.includes('\n'), `a handshake line from ${proc.pid}; stderr:\n${proc.stderr}`);
  return proc.stdout.slice(0, proc.stdout.indexOf('\n') + 1);
};

// The plain-text log lines ("2024/03/01 14:05:09 message") without their time.
const plainLines = (proc) => proc.stderr.split('\n').filter((l) => PLAIN_LINE.test(l)).map((l) => l.replace(PLAIN_LINE, ''));
const logLines = (proc) => proc.stderr.split('\n').filter((l) => l.startsWith('{"@')).map((l) => JSON.parse(l));

function mode(path) {
  return statSync(path).mode & 0o777;
}

async function freePort() {
  const server = createServer();
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  await new Promise((resolve) => server.close(resolve));
  return port;
}

// grpc-js clients for the services a standalone server may or may not carry.
function tcpClients(t, port, host = '127.0.0.1') {
  const protos = loadProtos();
  const target = `${host}:${port}`;
  const make = (Ctor) => {
    const client = new Ctor(target, grpc.credentials.createInsecure());
    t.after(() => client.close());
    return client;
  };
  return {
    data: make(protos.pluginv2.Data),
    diagnostics: make(protos.pluginv2.Diagnostics),
    health: make(protos.grpc.health.v1.Health),
    reflection: make(protos.grpc.reflection.v1alpha.ServerReflection),
    controller: make(protos.plugin.GRPCController),
  };
}

async function failureCode(promise) {
  try {
    await promise;
  } catch (err) {
    return err.code;
  }
  return 'succeeded';
}

function reflectionCode(client) {
  return new Promise((resolve) => {
    const call = client.ServerReflectionInfo();
    call.on('data', () => resolve('answered'));
    call.on('error', (err) => resolve(err.code));
    call.write({ list_services: '' });
  });
}

// Starts the standalone server and waits for its two files.
async function startServer(t, folder, options = {}) {
  const server = start(t, folder, { args: ['-standalone'], ...options });
  await until(() => existsSync(folder.file('standalone.txt')) && existsSync(folder.file('pid.txt')),
    `the standalone files; stderr:\n${server.stderr}`);
  // The start-up pass kills the host copies it finds; a copy started during it could be one.
  await until(() => logLines(server).some((l) => l['@message'] === 'Standalone server ready'),
    `the server's kill pass; stderr:\n${server.stderr}`);
  return server;
}

test('server mode: files, host copies killed, plugin services alone on TCP, clean-up on SIGTERM', async (t) => {
  const folder = pluginFolder(t);
  const database = makeMetricsDatabase(folder.dir);

  // Before the server: an ordinary host start says why it is no client and serves.
  const before = start(t, folder, { host: true });
  assert.match(await firstLine(before), /^1\|2\|unix\|\/.*\|grpc\|\n$/);
  await until(() => plainLines(before).length > 0, 'the plain-text error line');
  assert.deepEqual(plainLines(before), ['Error: address is empty']);

  const server = await startServer(t, folder);
  const address = readFileSync(folder.file('standalone.txt'), 'utf8');
  assert.match(address, /^:\d+$/);
  assert.equal(readFileSync(folder.file('pid.txt'), 'utf8'), String(server.pid));
  assert.equal(mode(folder.file('standalone.txt')), 0o600);
  assert.equal(mode(folder.file('pid.txt')), 0o600);
  assert.deepEqual(await within(before.exited, 'the host copy to be killed'), { code: null, signal: 'SIGKILL' });
  assert.ok(plainLines(server).includes(`Killing process: ${before.pid}`), server.stderr);

  const clients = tcpClients(t, Number(address.slice(1)));
  await new Promise((resolve, reject) => clients.diagnostics.waitForReady(Date.now() + 10000, (e) => (e ? reject(e) : resolve())));
  const context = pluginContext(sqliteSettings(database));
  assert.deepEqual(await unary(clients.diagnostics, 'CheckHealth', { pluginContext: context }),
    { status: 'OK', message: 'Data source is working', jsonDetails: Buffer.alloc(0) });
  const resp = await unary(clients.data, 'QueryData',
    queryRequest(context, [{ refId: 'A', rawSql: TIME_SERIES_SQL, format: 0 }], RANGE));
  const [frame] = decodeFrames(resp.responses.A).map(frameContent);
  assert.deepEqual(frame.fields.map((f) => [f.name, f.labels, f.values.length]),
    [['time', null, 3], ['cpu', { host: 'a' }, 3], ['cpu', { host: 'b' }, 3]]);
  assert.deepEqual(frame.fields[1].values, [1.5, 3, null]);

  // No framework service, and calls counted without the handling-time histogram.
  assert.equal(await failureCode(unary(clients.health, 'Check', { service: '' })), grpc.status.UNIMPLEMENTED);
  assert.equal(await failureCode(unary(clients.controller, 'Shutdown', {})), grpc.status.UNIMPLEMENTED);
  assert.equal(await reflectionCode(clients.reflection), grpc.status.UNIMPLEMENTED);
  const { families } = metricFamilies(await unary(clients.diagnostics, 'CollectMetrics', {}));
  assert.ok(families.grpc_server_handled_total, 'calls are counted');
  assert.equal(families.grpc_server_handling_seconds, undefined);
  assert.deepEqual(logLines(server).find((l) => l['@message'] === 'Standalone plugin server').capabilities,
    ['diagnostics', 'resources', 'data', 'stream']);

  // A host copy started now points the host to the server, and goes when the server goes.
  const locator = start(t, folder, { host: true });
  assert.equal(await firstLine(locator), `1|2|tcp|${address}|grpc\n`);
  server.signal('SIGTERM');
  assert.deepEqual(await within(server.exited, 'the server to stop'), { code: 0, signal: null });
  assert.equal(existsSync(folder.file('standalone.txt')), false);
  assert.equal(existsSync(folder.file('pid.txt')), false);
  assert.deepEqual(await within(locator.exited, 'the locator to be killed'), { code: null, signal: 'SIGKILL' });
  assert.ok(plainLines(server).includes(`Killing process: ${locator.pid}`), server.stderr);
  const messages = logLines(server).map((l) => l['@message']);
  for (const message of ['Creating standalone address and pid files', 'Plugin server exited', 'Cleaning up standalone address and pid files']) {
    assert.ok(messages.includes(message), message);
  }

  // With the files gone the next host copy serves again.
  assert.match(await firstLine(start(t, folder, { host: true })), /^1\|2\|unix\|/);
});

test('the address variable serves both roles; SIGINT stops the server and cleans up', async (t) => {
  const folder = pluginFolder(t);
  const address = `127.0.0.1:${await freePort()}`;
  const env = { [ADDRESS_VARIABLE]: address };
  // Started from elsewhere: the folder is still the one beside the executable.
  const server = await startServer(t, folder, { env, cwd: tmpdir() });
  assert.equal(readFileSync(folder.file('standalone.txt'), 'utf8'), address);

  const locator = start(t, folder, { host: true, env });
  assert.equal(await firstLine(locator), `1|2|tcp|${address}|grpc\n`);
  server.signal('SIGINT');
  assert.deepEqual(await within(server.exited, 'the server to stop'), { code: 0, signal: null });
  assert.equal(existsSync(folder.file('standalone.txt')) || existsSync(folder.file('pid.txt')), false);
  assert.deepEqual(await within(locator.exited, 'the locator to be killed'), { code: null, signal: 'SIGKILL' });
});

test('client mode: the TCP handshake line and then nothing for 10 seconds', async (t) => {
  const folder = pluginFolder(t);
  writeFileSync(folder.file('standalone.txt'), ':4321');
  writeFileSync(folder.file('pid.txt'), String(process.pid));  // a running process, never signalled

  const locator = start(t, folder, { host: true });
  assert.equal(await firstLine(locator), '1|2|tcp|:4321|grpc\n');
  const announced = locator.stdoutTimes[0];
  await until(() => locator.stdout.split('\n').length > 2, 'the first "using address" line', 13000);
  assert.ok(locator.stdoutTimes[1] - announced >= 9900, `next output after ${locator.stdoutTimes[1] - announced} ms`);
  assert.match(locator.stdout, /^1\|2\|tcp\|:4321\|grpc\n\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] using address: :4321\n$/);
  const line = logLines(locator).find((l) => l['@message'] === 'Running dummy plugin locator');
  assert.deepEqual([line.addr, line.pid], [':4321', String(process.pid)]);
});

test('client mode is refused for a stale pid and for an empty address variable', async (t) => {
  const folder = pluginFolder(t);
  const ended = spawn('true');
  await new Promise((resolve) => ended.on('exit', resolve));
  writeFileSync(folder.file('standalone.txt'), ':4321');
  writeFileSync(folder.file('pid.txt'), String(ended.pid));
  const stale = start(t, folder, { host: true });
  assert.match(await firstLine(stale), /^1\|2\|unix\|/);
  await until(() => plainLines(stale).length > 0, 'the plain-text error line');
  assert.deepEqual(plainLines(stale), ['Error: standalone server is not running']);

  writeFileSync(folder.file('pid.txt'), String(process.pid));
  const empty = start(t, folder, { host: true, env: { [ADDRESS_VARIABLE]: '' } });
  assert.match(await firstLine(empty), /^1\|2\|unix\|/);
  await until(() => plainLines(empty).length > 0, 'the plain-text error line');
  assert.deepEqual(plainLines(empty), ['Error: address is empty']);

  // The server cannot take an empty address either, and leaves the files alone.
  const server = start(t, folder, { args: ['-standalone'], env: { [ADDRESS_VARIABLE]: '' } });
  assert.equal((await within(server.exited, 'the server to fail')).code, 1);
  assert.equal(logLines(server).at(-1)['@message'], 'standalone address must be specified');
  assert.equal(readFileSync(folder.file('standalone.txt'), 'utf8'), ':4321');
});

test('a plugin.json without an executable kills nothing and says so at start and end', async (t) => {
  const folder = pluginFolder(t, { executable: '' });
  const bystander = start(t, folder, { host: true });
  await firstLine(bystander);
  const server = await startServer(t, folder);
  await until(() => server.stdout.length > 0, 'the complaint at start');
  server.signal('SIGTERM');
  assert.deepEqual(await within(server.exited, 'the server to stop'), { code: 0, signal: null });
  const complaint = 'missing executable in plugin.json (standalone)';
  assert.equal(server.stdout, complaint + complaint);
  assert.equal(plainLines(server).filter((l) => l.startsWith('Killing')).length, 0);
  await new Promise((r) => setTimeout(r, 300));
  assert.ok(bystander.running(), 'the host copy is still running');
});

// A process that only mentions the plugin, and another copy of the plugin executable, are left
// alone; only the host's copy of the very file plugin.json names dies.
test('the server kills the host copy of its own executable and nothing else', async (t) => {
  const folder = pluginFolder(t);
  const hostCopy = start(t, folder, { host: true });
  await firstLine(hostCopy);

  const sleepCopy = folder.file(`${folder.name}-sleep`);
  copyFileSync('/bin/sleep', sleepCopy);
  const decoy = spawn(sleepCopy, ['60'], { argv0: `${folder.path} --decoy ${folder.name}`, stdio: 'ignore' });
  running.add(decoy);
  decoy.on('exit', () => running.delete(decoy));
  t.after(() => { if (running.has(decoy)) process.kill(decoy.pid, 'SIGKILL'); });

  const other = pluginFolder(t);
  const otherCopy = start(t, other, { host: true });
  await firstLine(otherCopy);

  const server = await startServer(t, folder);
  assert.deepEqual(await within(hostCopy.exited, 'the host copy to be killed'), { code: null, signal: 'SIGKILL' });
  await new Promise((r) => setTimeout(r, 300));
  assert.ok(running.has(decoy), 'the process that mentions the name runs on');
  assert.ok(otherCopy.running(), 'the copy of the executable elsewhere runs on');
  assert.deepEqual(plainLines(server).filter((l) => l.startsWith('Killing')), [`Killing process: ${hostCopy.pid}`]);
  server.signal('SIGTERM');
  assert.deepEqual(await within(server.exited, 'the server to stop'), { code: 0, signal: null });
  assert.ok(running.has(decoy) && otherCopy.running(), 'neither is killed at the end either');
});

test('the files and the host copy carry the port bound; a port out of range is refused', async (t) => {
  for (const [address, prefix, host] of [[':0', ':', '127.0.0.1'], ['127.0.0.1:0', '127.0.0.1:', '127.0.0.1'], ['[::1]:0', '[::1]:', '[::1]']]) {
    const folder = pluginFolder(t);
    const env = { [ADDRESS_VARIABLE]: address };
    const server = await startServer(t, folder, { env });
    const written = readFileSync(folder.file('standalone.txt'), 'utf8');
    assert.ok(written.startsWith(prefix), written);
    const port = Number(written.slice(prefix.length));
    assert.ok(port > 0 && port < 65536, written);
    // The host copy reads the file: the address variable names the wish, not the port.
    const locator = start(t, folder, { host: true });
    assert.equal(await firstLine(locator), `1|2|tcp|${written}|grpc\n`);
    const clients = tcpClients(t, port, host);
    await new Promise((resolve, reject) => clients.diagnostics.waitForReady(Date.now() + 10000, (e) => (e ? reject(e) : resolve())));
    server.signal('SIGTERM');
    assert.deepEqual(await within(server.exited, 'the server to stop'), { code: 0, signal: null });
  }

  for (const address of ['127.0.0.1:99999', ':65536', ':-1']) {
    const folder = pluginFolder(t);
    const server = start(t, folder, { args: ['-standalone'], env: { [ADDRESS_VARIABLE]: address } });
    assert.equal((await within(server.exited, 'the server to fail')).code, 1, address);
    assert.equal(logLines(server).at(-1)['@message'], `address ${address}: invalid port`);
    assert.equal(existsSync(folder.file('standalone.txt')) || existsSync(folder.file('pid.txt')), false);
  }
});

test('a pid.txt of 0 or below means no server runs', async (t) => {
  const folder = pluginFolder(t);
  writeFileSync(folder.file('standalone.txt'), ':4321');
  for (const pid of ['0', '-1']) {
    writeFileSync(folder.file('pid.txt'), pid);
    const copy = start(t, folder, { host: true });
    assert.match(await firstLine(copy), /^1\|2\|unix\|/, pid);
    await until(() => plainLines(copy).length > 0, 'the plain-text error line');
    assert.deepEqual(plainLines(copy), ['Error: standalone server is not running']);
  }
});
