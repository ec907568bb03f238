// Shared pieces of the adapter tests (adapters*.test.mjs): the path of adapters-test-server,
// requests for its test instances, and readers of what its fake handlers report.
//
//   const plugin = await startPlugin(adaptersServerPath());
//   const resp = await unary(plugin.clients().data, 'QueryData', queryRequest(7, [{ refId: 'A' }]));
//   const info = callInfo(resp, 'A');   // { instance, key, tenant, config }
import { join } from 'node:path';
import { buildDir, requireBinary } from './plugin_host.mjs';

const { tableFromIPC } = await import('apache-arrow');

export const PLUGIN_ID = 'orbiq-adapters-test';

export function adaptersServerPath() {
  return requireBinary(join(buildDir(), 'tests', 'backend', 'serve', 'adapters-test-server'));
}

// A plugin context for the data source `id`. `jsonData` (an object) selects the test instance's
// behaviour; `updated` is its lastUpdatedMS.
export function pluginContext(id, { jsonData = {}, orbiqConfig = {}, updated = 1700000000000 } = {}) {
  return {
    orgId: 1,
    pluginId: PLUGIN_ID,
    user: { login: 'bob', name: 'Bob', email: 'bob@example.com', role: 'Admin' },
    dataSourceInstanceSettings: {
      id: String(id), uid: `uid-${id}`, name: `ds-${id}`,
      jsonData: Buffer.from(JSON.stringify(jsonData)), lastUpdatedMS: String(updated),
    },
    orbiqConfig,
  };
}

// A QueryDataRequest whose queries carry the given JSON objects as their commands.
export function queryRequest(id, queries, options = {}) {
  return {
    pluginContext: pluginContext(id, options),
    queries: queries.map(({ refId, json = {} }) => ({ refId, json: Buffer.from(JSON.stringify(json)) })),
  };
}

// What the instance reported for the query `refId` of a QueryData response.
export function callInfo(resp, refId) {
  const response = resp.responses[refId];
  if (!response) throw new Error(`no response for ${refId}: ${JSON.stringify(Object.keys(resp.responses))}`);
  const table = tableFromIPC(response.frames[0]);
  return JSON.parse(table.getChild('info').get(0));
}

// Resource response messages in a comparable form: code, headers as name -> values, body text.
export function resourceMessages(messages) {
  return messages.map((m) => ({
    code: m.code,
    headers: Object.fromEntries(Object.entries(m.headers).map(([k, v]) => [k, v.values])),
    body: m.body.toString('utf8'),
  }));
}
