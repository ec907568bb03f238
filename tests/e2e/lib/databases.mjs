// Settings for the test MariaDB server of scripts/run-tests.sh (ORBIQ_MARIADB_*), and helpers
// that the database suites share: a skip (or, in CI, a failure) without the server, and a frame's
// meta object.
import assert from 'node:assert/strict';

// The MariaDB data source: Connector/ODBC over TCP, the password a secure value, several
// statements per text allowed (OPTION=67108864).
export function mariadbSettings() {
  const env = process.env;
  return {
    jsonData: {
      driver: 'MariaDB Unicode', timeout: '10',
      settings: [
        { name: 'Server', value: env.ORBIQ_MARIADB_HOST || '127.0.0.1' },
        { name: 'Port', value: env.ORBIQ_MARIADB_PORT },
        { name: 'Database', value: env.ORBIQ_MARIADB_DATABASE || 'orbiq' },
        { name: 'Uid', value: env.ORBIQ_MARIADB_USER || 'orbiq' },
        { name: 'Pwd', secure: true },
        { name: 'OPTION', value: '67108864' },
      ],
    },
    secure: { Pwd: env.ORBIQ_MARIADB_PASSWORD || 'orbiq-test' },
  };
}

// True when the server named by `portVariable` is there; otherwise skips the test, or fails it
// in CI.
export function requireServer(t, portVariable) {
  if (process.env[portVariable]) return true;
  if (process.env.CI === 'true') assert.fail(`${portVariable} is not set: run the suite through scripts/run-tests.sh`);
  t.skip(`${portVariable} is not set`);
  return false;
}

// The frame's meta object (from the Arrow schema's metadata).
export function frameMeta({ schema }) {
  const meta = schema.metadata.get('meta');
  return meta ? JSON.parse(meta) : {};
}

// Every byte value 0x00-0xff as the hex text a binary column becomes.
export const ALL_BYTES_HEX = '\\x' + Buffer.from([...Array(256).keys()]).toString('hex');
