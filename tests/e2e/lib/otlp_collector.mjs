// A test OTLP/gRPC trace collector for the tracing tests (tracing.test.mjs,
// plugin-tracing*.test.mjs). It decodes ExportTraceServiceRequest with the decoder generated
// from the official OTLP protos that @opentelemetry/otlp-transformer ships, so our own schema is
// checked by an independent one.
//
//   const collector = await startCollector();               // 127.0.0.1:<free port>
//   ... point OB_INSTANCE_OTLP_ADDRESS at collector.address, make calls, end the process ...
//   const spans = exportedSpans(collector.requests);        // [{ span, resource, scope, attributes }]
//   collector.stop();
import { existsSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const e2eDir = dirname(dirname(fileURLToPath(import.meta.url)));
const require = createRequire(import.meta.url);
for (const pkg of ['@grpc/grpc-js', '@opentelemetry/otlp-transformer']) {
  if (!existsSync(join(e2eDir, 'node_modules', pkg))) {
    throw new Error(`${e2eDir}/node_modules/${pkg} is missing: run scripts/install-deps.sh (npm ci in tests/e2e)`);
  }
}
const grpc = require('@grpc/grpc-js');
const otlpRoot = require('@opentelemetry/otlp-transformer/build/src/generated/root.js');
const { ExportTraceServiceRequest } = otlpRoot.opentelemetry.proto.collector.trace.v1;

export const SPAN_KIND_SERVER = 2;
export const STATUS_CODE_ERROR = 2;

// A collector on a free local port that keeps every decoded export request.
export async function startCollector() {
  const requests = [];
  const server = new grpc.Server();
  server.addService({
    Export: {
      path: '/opentelemetry.proto.collector.trace.v1.TraceService/Export',
      requestStream: false,
      responseStream: false,
      requestDeserialize: (bytes) => ExportTraceServiceRequest.decode(bytes),
      responseSerialize: () => Buffer.alloc(0),
    },
  }, {
    Export(call, callback) {
      requests.push(call.request);
      callback(null, {});
    },
  });
  const port = await new Promise((resolve, reject) => {
    server.bindAsync('127.0.0.1:0', grpc.ServerCredentials.createInsecure(), (err, p) => (err ? reject(err) : resolve(p)));
  });
  return { address: `127.0.0.1:${port}`, requests, stop: () => server.forceShutdown() };
}

export const hex = (bytes) => Buffer.from(bytes).toString('hex');
// An int64 of the decoder (a Long, or a number) as a number.
export const number = (v) => (typeof v === 'object' && v !== null && 'low' in v ? Number(BigInt.asIntN(64, (BigInt(v.high) << 32n) | BigInt(v.low >>> 0))) : Number(v));

// Attributes as a plain object; the decoder names the oneof case that is set in `value.value`.
export function attributeMap(keyValues) {
  const out = {};
  for (const { key, value } of keyValues) {
    const kind = value.value;
    out[key] = kind === 'intValue' ? number(value.intValue) : value[kind];
  }
  return out;
}

// Every exported span with its resource and scope.
export function exportedSpans(requests) {
  const spans = [];
  for (const request of requests) {
    for (const rs of request.resourceSpans) {
      const resource = attributeMap(rs.resource?.attributes ?? []);
      for (const ss of rs.scopeSpans) {
        for (const span of ss.spans) spans.push({ span, resource, scope: ss.scope?.name, attributes: attributeMap(span.attributes) });
      }
    }
  }
  return spans;
}
