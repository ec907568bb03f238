// Automatic mutual TLS as the host sets it up: a client certificate made with the openssl CLI in
// PLUGIN_CLIENT_CERT, the plugin's own certificate from the handshake line as the only trusted
// root. Connections without a trusted client certificate are refused, and a host certificate of
// which nothing parses stops the start-up of the real plugin.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import {
  logLines, makeClientCertificate, runUntilExit, startPlugin, testServerPath, unary,
} from './lib/plugin_host.mjs';
import { pluginPath } from './lib/odbc_plugin.mjs';

const server = testServerPath();
const HOURS = 3600 * 1000;

async function refused(client) {
  await assert.rejects(unary(client, 'Check', { service: '' }, { deadlineMs: 5000 }));
}

test('the plugin serves TLS with its announced certificate and requires a trusted client', async (t) => {
  const plugin = await startPlugin(server, { mtls: true });
  t.after(() => plugin.stop());

  const cert = plugin.certificate;
  assert.ok(cert, 'field 6 carries the certificate');
  assert.doesNotMatch(plugin.handshake.cert, /=/, 'Base64 without padding');
  assert.match(cert.subject, /CN=localhost/);
  assert.match(cert.subject, /O=\S+/);
  assert.equal(cert.checkHost('localhost'), 'localhost');
  assert.equal(cert.ca, true);
  assert.ok(cert.verify(cert.publicKey), 'self-signed');
  assert.equal(cert.publicKey.asymmetricKeyDetails.namedCurve, 'secp521r1');
  assert.ok(BigInt(`0x${cert.serialNumber}`) < 2n ** 128n);
  assert.deepEqual([...cert.keyUsage].sort(), ['1.3.6.1.5.5.7.3.1', '1.3.6.1.5.5.7.3.2']);
  const from = Date.parse(cert.validFrom);
  const to = Date.parse(cert.validTo);
  assert.ok(from <= Date.now() - 29 * 1000 && from >= Date.now() - 120 * 1000, cert.validFrom);
  assert.ok(Math.abs(to - from - 262980 * HOURS) < 60 * 1000, cert.validTo);
  assert.ok(plugin.logLines().some((l) => l['@message'] === 'configuring server automatic mTLS'));

  const trusted = plugin.clients();
  assert.equal((await unary(trusted.health, 'Check', { service: 'plugin' })).status, 'SERVING');

  await refused(plugin.clients({ clientCert: null }).health);
  const scratch = mkdtempSync(join(tmpdir(), 'orbiq-wire-other-'));
  t.after(() => rmSync(scratch, { recursive: true, force: true }));
  await refused(plugin.clients({ clientCert: makeClientCertificate(scratch) }).health);

  await plugin.shutdown();
  assert.equal((await plugin.waitForExit()).code, 0);
});

// No client could connect to a plugin that trusts no certificate, not even to shut it down.
test('an unparsable host certificate is logged and stops the start-up', async () => {
  for (const text of ['not a certificate', '-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n']) {
    const { code, stdout, stderr } = await runUntilExit(pluginPath(), { clientCertEnv: text, mtls: true });
    assert.equal(code, 1, stderr);
    assert.equal(stdout, '', 'no handshake line');
    const line = logLines(stderr).find((l) => l['@message'] === 'client cert provided but failed to parse');
    assert.ok(line, stderr);
    assert.equal(line['@level'], 'error');
    assert.equal(line.cert, text);
  }
});
