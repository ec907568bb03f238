// Drives a plugin executable the way the host does, for every end-to-end test of the wire.
//
//   import { startPlugin, testServerPath } from './lib/plugin_host.mjs';
//   const plugin = await startPlugin(testServerPath());      // cookie, versions, fresh TMPDIR
//   try {
//     const { data } = plugin.clients();                     // grpc-js clients on the socket
//     const resp = await unary(data, 'QueryData', { queries: [{ refId: 'A' }] });
//     await plugin.shutdown();                               // plugin.GRPCController/Shutdown
//     const { code } = await plugin.waitForExit();
//   } finally {
//     await plugin.stop();                                   // kills it if still running, cleans up
//   }
//
// startPlugin(executable, options) launches the executable with the magic cookie
// (orbiq_plugin_type=datasource), PLUGIN_PROTOCOL_VERSIONS and TMPDIR set to a fresh folder,
// reads the handshake line from its standard output and collects everything else it writes
// there and on standard error. Options:
//   cookie      the cookie value; null leaves the variable unset (default "datasource")
//   versions    PLUGIN_PROTOCOL_VERSIONS; null leaves it unset (default "2")
//   env         extra environment variables (the parent's environment is inherited)
//   args        command-line arguments
//   tmpdir      TMPDIR for the plugin (default: a new folder, removed by stop())
//   mtls        true: generate a client certificate with the openssl CLI and pass it in
//               PLUGIN_CLIENT_CERT; or { certPem, keyPem } to pass a given one. The plugin's
//               certificate (field 6) is then parsed and used to verify the server.
//   clientCertEnv  overrides the PLUGIN_CLIENT_CERT text (with mtls, e.g. for a broken one)
//   handshakeTimeoutMs  (default 15000)
// runUntilExit(executable, options) is the same launch for a process expected to end without
// a handshake; it resolves { code, signal, stdout, stderr }.
//
// Only the child that a call started is ever signalled, by its pid; any child still running
// when the test process exits is killed then.
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { X509Certificate } from 'node:crypto';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir as systemTmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const e2eDir = dirname(here);
if (!existsSync(join(e2eDir, 'node_modules', '@grpc', 'grpc-js'))) {
  throw new Error(`${e2eDir}/node_modules is missing: run scripts/install-deps.sh (npm ci in tests/e2e)`);
}
const grpc = await import('@grpc/grpc-js');
const protoLoader = await import('@grpc/proto-loader');
export { grpc };

export const COOKIE_KEY = 'orbiq_plugin_type';
export const COOKIE_VALUE = 'datasource';
export const GRPC_PROTO_DIR = '/usr/share/grpc-proto';

// Children started here and not yet reaped.
const live = new Set();
process.on('exit', () => {
  for (const child of live) {
    try { process.kill(child.pid, 'SIGKILL'); } catch { /* already gone */ }
  }
});

export function buildDir() {
  const dir = process.env.ORBIQ_BUILD_DIR;
  if (!dir) throw new Error('ORBIQ_BUILD_DIR is not set (run the test through ctest)');
  return dir;
}

export function sourceDir() {
  return process.env.ORBIQ_SOURCE_DIR || dirname(dirname(e2eDir));
}

// Fails with a clear message when a binary the test needs was not built.
export function requireBinary(path) {
  if (!existsSync(path)) throw new Error(`${path} is missing: build it first (cmake --build)`);
  return path;
}

export function testServerPath() {
  return requireBinary(join(buildDir(), 'tests', 'backend', 'grpcplugin', 'plugin-test-server'));
}

let packages;
// The grpc-js package tree of the host protocol, the framework services, health and both
// reflection versions.
export function loadProtos() {
  if (packages) return packages;
  const hostDir = join(sourceDir(), 'proto', 'host');
  const files = [
    join(hostDir, 'backend.proto'),
    join(hostDir, 'grpc_broker.proto'),
    join(hostDir, 'grpc_controller.proto'),
    join(hostDir, 'grpc_stdio.proto'),
    'grpc/health/v1/health.proto',
    'grpc/reflection/v1alpha/reflection.proto',
    'grpc/reflection/v1/reflection.proto',
  ];
  const definition = protoLoader.loadSync(files, {
    keepCase: true, longs: String, enums: String, bytes: Buffer, defaults: true, oneofs: true,
    includeDirs: [hostDir, GRPC_PROTO_DIR, '/usr/include'],
  });
  packages = grpc.loadPackageDefinition(definition);
  return packages;
}

// A self-signed client certificate made by the openssl CLI, as a host makes one.
export function makeClientCertificate(dir) {
  const keyPath = join(dir, 'client-key.pem');
  const certPath = join(dir, 'client-cert.pem');
  execFileSync('openssl', [
    'req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes',
    '-keyout', keyPath, '-out', certPath, '-days', '1', '-subj', '/CN=localhost',
    '-addext', 'basicConstraints=critical,CA:TRUE',
    '-addext', 'keyUsage=critical,digitalSignature,keyCertSign',
    '-addext', 'extendedKeyUsage=clientAuth,serverAuth',
    '-addext', 'subjectAltName=DNS:localhost',
  ], { stdio: ['ignore', 'ignore', 'pipe'] });
  return { certPem: readFileSync(certPath, 'utf8'), keyPem: readFileSync(keyPath, 'utf8') };
}

// The PEM form of the handshake line's sixth field (unpadded Base64 of the DER bytes).
export function certificateFromField(field) {
  const der = Buffer.from(field, 'base64');
  const body = der.toString('base64').match(/.{1,64}/g).join('\n');
  return `-----BEGIN CERTIFICATE-----\n${body}\n-----END CERTIFICATE-----\n`;
}

// "1|2|unix|/tmp/plugin…|grpc|<cert>\n" into its fields.
export function parseHandshakeLine(line) {
  const fields = line.replace(/\n$/, '').split('|');
  if (fields.length !== 6) throw new Error(`handshake line has ${fields.length} fields: ${JSON.stringify(line)}`);
  const [coreVersion, version, network, address, protocol, cert] = fields;
  return { coreVersion: Number(coreVersion), version: Number(version), network, address, protocol, cert };
}

function launch(executable, options) {
  const ownTmp = options.tmpdir === undefined;
  const tmp = ownTmp ? mkdtempSync(join(systemTmpdir(), 'orbiq-wire-')) : options.tmpdir;
  const env = { ...process.env, TMPDIR: tmp, ...(options.env || {}) };
  delete env[COOKIE_KEY];
  delete env.PLUGIN_PROTOCOL_VERSIONS;
  delete env.PLUGIN_CLIENT_CERT;
  const cookie = options.cookie === undefined ? COOKIE_VALUE : options.cookie;
  if (cookie !== null) env[COOKIE_KEY] = cookie;
  const versions = options.versions === undefined ? '2' : options.versions;
  if (versions !== null) env.PLUGIN_PROTOCOL_VERSIONS = versions;

  let clientCert = null;
  if (options.mtls) {
    clientCert = options.mtls === true ? makeClientCertificate(tmp) : options.mtls;
    env.PLUGIN_CLIENT_CERT = clientCert.certPem;
  }
  if (options.clientCertEnv !== undefined) env.PLUGIN_CLIENT_CERT = options.clientCertEnv;

  const child = spawn(executable, options.args || [], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  live.add(child);
  const io = { stdout: '', stderr: '' };
  child.stdout.setEncoding('utf8');
  child.stderr.setEncoding('utf8');
  child.stdout.on('data', (d) => { io.stdout += d; });
  child.stderr.on('data', (d) => { io.stderr += d; });
  const exited = new Promise((resolve) => {
    child.on('close', (code, signal) => { live.delete(child); resolve({ code, signal }); });
  });
  const cleanup = () => { if (ownTmp) rmSync(tmp, { recursive: true, force: true }); };
  return { child, io, exited, tmp, clientCert, cleanup };
}

function killAndWait(launched) {
  const { child, exited } = launched;
  if (live.has(child)) {
    try { process.kill(child.pid, 'SIGKILL'); } catch { /* already gone */ }
  }
  return exited;
}

function withTimeout(promise, ms, what) {
  let timer;
  const timeout = new Promise((_, reject) => { timer = setTimeout(() => reject(new Error(`${what} timed out after ${ms} ms`)), ms); });
  return Promise.race([promise, timeout]).finally(() => clearTimeout(timer));
}

export async function runUntilExit(executable, options = {}) {
  const launched = launch(executable, options);
  try {
    const { code, signal } = await withTimeout(launched.exited, options.timeoutMs || 15000, 'plugin exit');
    return { code, signal, stdout: launched.io.stdout, stderr: launched.io.stderr };
  } finally {
    await killAndWait(launched);
    launched.cleanup();
  }
}

// JSON log lines of a text (other lines are skipped).
export function logLines(text) {
  const out = [];
  for (const line of text.split('\n')) {
    const start = line.indexOf('{"@');
    if (start < 0) continue;
    try { out.push(JSON.parse(line.slice(start))); } catch { /* not a log line */ }
  }
  return out;
}

export async function startPlugin(executable, options = {}) {
  const launched = launch(executable, options);
  const { child, io } = launched;
  let line;
  try {
    line = await withTimeout(new Promise((resolve, reject) => {
      const check = () => {
        const end = io.stdout.indexOf('\n');
        if (end >= 0) resolve(io.stdout.slice(0, end + 1));
      };
      child.stdout.on('data', check);
      check();
      launched.exited.then(({ code, signal }) => reject(new Error(
        `plugin exited (code ${code}, signal ${signal}) before its handshake; stderr:\n${io.stderr}`)));
    }), options.handshakeTimeoutMs || 15000, 'plugin handshake');
  } catch (err) {
    await killAndWait(launched);
    launched.cleanup();
    throw err;
  }
  const handshake = parseHandshakeLine(line);
  const serverCertPem = handshake.cert ? certificateFromField(handshake.cert) : null;
  const openClients = [];

  const plugin = {
    pid: child.pid,
    child,
    tmpdir: launched.tmp,
    handshakeLine: line,
    handshake,
    serverCertPem,
    certificate: serverCertPem ? new X509Certificate(serverCertPem) : null,
    clientCert: launched.clientCert,
    exited: launched.exited,
    // Standard output after the handshake line, and standard error, so far.
    get stdout() { return io.stdout.slice(line.length); },
    get stderr() { return io.stderr; },
    logLines() { return logLines(io.stderr); },
    // grpc-js clients for every service on the plugin's socket. With mTLS the plugin's
    // certificate is the only trusted root; `clientCert: null` connects without a client
    // certificate, or pass another { certPem, keyPem }.
    clients(opts = {}) {
      const protos = loadProtos();
      let creds = grpc.credentials.createInsecure();
      const channelOptions = {};
      if (serverCertPem) {
        const cert = opts.clientCert === undefined ? launched.clientCert : opts.clientCert;
        creds = cert
          ? grpc.credentials.createSsl(Buffer.from(serverCertPem), Buffer.from(cert.keyPem), Buffer.from(cert.certPem))
          : grpc.credentials.createSsl(Buffer.from(serverCertPem));
        channelOptions['grpc.ssl_target_name_override'] = 'localhost';
        channelOptions['grpc.default_authority'] = 'localhost';
      }
      const target = `unix://${handshake.address}`;
      const make = (Ctor) => {
        const client = new Ctor(target, creds, channelOptions);
        openClients.push(client);
        return client;
      };
      return {
        data: make(protos.pluginv2.Data),
        diagnostics: make(protos.pluginv2.Diagnostics),
        resource: make(protos.pluginv2.Resource),
        stream: make(protos.pluginv2.Stream),
        health: make(protos.grpc.health.v1.Health),
        reflectionV1alpha: make(protos.grpc.reflection.v1alpha.ServerReflection),
        reflectionV1: make(protos.grpc.reflection.v1.ServerReflection),
        broker: make(protos.plugin.GRPCBroker),
        controller: make(protos.plugin.GRPCController),
        stdio: make(protos.plugin.GRPCStdio),
      };
    },
    // Calls plugin.GRPCController/Shutdown. The plugin may close the connection before its
    // answer arrives, so a closed connection after the call went out counts as done; check
    // the outcome with waitForExit().
    async shutdown() {
      const { controller } = plugin.clients();
      const closed = [grpc.status.UNAVAILABLE, grpc.status.CANCELLED, grpc.status.INTERNAL];
      try {
        await unary(controller, 'Shutdown', {});
      } catch (err) {
        if (!closed.includes(err.code)) throw err;
      }
    },
    async waitForExit(timeoutMs = 15000) {
      return withTimeout(launched.exited, timeoutMs, 'plugin exit');
    },
    // Kills the plugin when it still runs, closes the clients and removes its TMPDIR.
    async stop() {
      for (const client of openClients) client.close();
      await killAndWait(launched);
      launched.cleanup();
    },
  };
  return plugin;
}

// One unary call as a promise.
export function unary(client, method, request, { deadlineMs = 10000, metadata } = {}) {
  return new Promise((resolve, reject) => {
    const args = [request];
    if (metadata) args.push(metadata);
    args.push({ deadline: Date.now() + deadlineMs }, (err, resp) => (err ? reject(err) : resolve(resp)));
    client[method](...args);
  });
}

// Every message of a server-streaming call, once it ends.
export function collect(call) {
  return new Promise((resolve, reject) => {
    const messages = [];
    call.on('data', (m) => messages.push(m));
    call.on('error', reject);
    call.on('end', () => resolve(messages));
  });
}

// Reads a stream until `done(messages)` holds, then cancels it.
export function readUntil(call, done, timeoutMs = 10000) {
  return withTimeout(new Promise((resolve, reject) => {
    const messages = [];
    call.on('data', (m) => {
      messages.push(m);
      if (done(messages)) { call.cancel(); resolve(messages); }
    });
    call.on('error', (err) => { if (err.code !== grpc.status.CANCELLED) reject(err); });
  }), timeoutMs, 'stream read');
}

// The end of a suite's shared plugin: Shutdown, then the process must exit with code 0.
export async function shutdownCleanly(plugin) {
  await plugin.shutdown();
  const { code } = await plugin.waitForExit();
  await plugin.stop();
  assert.equal(code, 0, plugin.stderr);
}

// The grpc-js error of a call that must fail, as { code, details }.
export async function callFailure(promise) {
  try {
    await promise;
  } catch (err) {
    return { code: err.code, details: err.details };
  }
  throw new Error('the call succeeded');
}

// Whether a process of this user with that pid exists (signal 0 sends nothing).
export function isRunning(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch (err) {
    return err.code !== 'ESRCH';
  }
}
