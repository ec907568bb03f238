// Decodes the Arrow IPC files that frame-tool writes with the apache-arrow package, an
// independent reader, and checks types, nullability, metadata and values for every field type;
// and the other way round, files that apache-arrow writes are read by `frame-tool from-arrow`.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
if (!existsSync(join(here, 'node_modules', 'apache-arrow'))) {
  throw new Error(`${here}/node_modules is missing: run scripts/install-deps.sh (npm ci in tests/e2e)`);
}
const {
  RecordBatchReader, Type, Precision, TimeUnit, makeData, Table, RecordBatch, Schema, Field, Struct,
  Int32, Uint16, Float64, Utf8, Bool, Binary, TimestampMillisecond, TimestampNanosecond,
  tableToIPC, vectorFromArray,
} = await import('apache-arrow');

const tool = process.env.FRAME_TOOL;
if (!tool || !existsSync(tool)) {
  throw new Error(`FRAME_TOOL must name the built frame-tool binary (got ${JSON.stringify(tool)})`);
}

// Runs `frame-tool arrow` on a frame JSON text and opens the result as an Arrow file.
function readArrow(frameJson) {
  const bytes = execFileSync(tool, ['arrow'], { input: frameJson });
  const reader = RecordBatchReader.from(bytes);
  reader.open();
  assert.ok(reader.isFile(), 'the output is an Arrow IPC file, not a stream');
  const batches = [];
  for (let i = 0; i < reader.numRecordBatches; i++) batches.push(reader.readRecordBatch(i));
  return { schema: reader.schema, batches };
}

// Field JSON text for the schema.
const fieldJson = (name, frame, nullable, extra = '') =>
  `{"name":"${name}","typeInfo":{"frame":"${frame}"${nullable ? ',"nullable":true' : ''}}${extra}}`;

// One case per element kind: the item type, the Arrow type expected, three values as JSON
// texts (written in a later field, so the typed reader keeps them exact) and what the reader
// must decode. The nullable variant replaces row 1 by null.
const int = (bitWidth, isSigned) => ({ typeId: Type.Int, bitWidth, isSigned });
const kinds = [
  { frame: 'int8', type: int(8, true), tstype: 'number', values: ['-128', '0', '127'], want: [-128, 0, 127] },
  { frame: 'int16', type: int(16, true), tstype: 'number', values: ['-32768', '1', '32767'], want: [-32768, 1, 32767] },
  { frame: 'int32', type: int(32, true), tstype: 'number', values: ['-2147483648', '2', '2147483647'], want: [-2147483648, 2, 2147483647] },
  { frame: 'int64', type: int(64, true), tstype: 'number', values: ['-9223372036854775808', '3', '9223372036854775807'], want: [-9223372036854775808n, 3n, 9223372036854775807n] },
  { frame: 'uint8', type: int(8, false), tstype: 'number', values: ['0', '1', '255'], want: [0, 1, 255] },
  { frame: 'uint16', type: int(16, false), tstype: 'number', values: ['0', '1', '65535'], want: [0, 1, 65535] },
  { frame: 'uint32', type: int(32, false), tstype: 'number', values: ['0', '1', '4294967295'], want: [0, 1, 4294967295] },
  { frame: 'uint64', type: int(64, false), tstype: 'number', values: ['0', '1', '18446744073709551615'], want: [0n, 1n, 18446744073709551615n] },
  { frame: 'float32', type: { typeId: Type.Float, precision: Precision.SINGLE }, tstype: 'number', values: ['1.5', '-0.25', '0'], entities: '{"Inf":[2]}', want: [1.5, -0.25, Infinity] },
  { frame: 'float64', type: { typeId: Type.Float, precision: Precision.DOUBLE }, tstype: 'number', values: ['1.5', '0', '0'], entities: '{"NaN":[2]}', want: [1.5, 0, NaN] },
  { frame: 'string', type: { typeId: Type.Utf8 }, tstype: 'string', values: ['"a"', '""', '"h\\u00e9llo <&>"'], want: ['a', '', 'héllo <&>'] },
  { frame: 'bool', type: { typeId: Type.Bool }, tstype: 'boolean', values: ['true', 'false', 'true'], want: [true, false, true] },
  { frame: 'time.Time', type: { typeId: Type.Timestamp, unit: TimeUnit.NANOSECOND, timezone: null }, tstype: 'time', values: ['0', '1000', '-1'], nanos: '[500,0,999999]', want: [500n, 1000000000n, -1n] },
  { frame: 'json.RawMessage', type: { typeId: Type.Binary }, tstype: 'other', values: ['{"a": 1}', '[1,2]', '"x"'], want: ['{"a": 1}', '[1,2]', '"x"'] },
  { frame: 'enum', type: int(16, false), tstype: 'enum', values: ['0', '1', '65535'], want: [0, 1, 65535] },
];

// The decoded value of row i of a column (times as raw int64 nanoseconds, binary as text).
function valueAt(column, kind, i) {
  if (!column.isValid(i)) return null;
  if (kind.frame === 'time.Time') return column.data[0].values[i];
  if (kind.frame === 'json.RawMessage') return Buffer.from(column.get(i)).toString('utf8');
  return column.get(i);
}

for (const kind of kinds) {
  for (const nullable of [false, true]) {
    const itemType = (nullable ? '*' : '') + kind.frame;
    test(`field type ${itemType}`, () => {
      const rows = nullable ? [kind.values[0], 'null', kind.values[2]] : kind.values;
      const values = `[${rows.join(',')}]`;
      const entities = kind.entities ? `,"entities":[null,${kind.entities}]` : '';
      const nanos = kind.nanos ? `,"nanos":[null,${kind.nanos}]` : '';
      const doc = `{"schema":{"fields":[${fieldJson('row', 'int8', false)},${fieldJson('v', kind.frame, nullable)}]},` +
        `"data":{"values":[[0,1,2],${values}]${entities}${nanos}}}`;
      const { schema, batches } = readArrow(doc);

      const field = schema.fields[1];
      assert.equal(field.name, 'v');
      assert.equal(field.nullable, nullable);
      for (const [key, want] of Object.entries(kind.type)) {
        assert.equal(field.type[key], want, `type.${key}`);
      }
      assert.deepEqual([...field.metadata], [['tstype', kind.tstype]]);

      assert.equal(batches.length, 1);
      const column = batches[0].getChildAt(1);
      assert.equal(column.length, 3);
      assert.equal(column.nullCount, nullable ? 1 : 0);
      const want = nullable ? [kind.want[0], null, kind.want[2]] : kind.want;
      const got = [0, 1, 2].map((i) => valueAt(column, kind, i));
      if (kind.frame === 'float32' || kind.frame === 'float64') {
        got.forEach((g, i) => assert.ok(Object.is(g, want[i]), `row ${i}: ${g} != ${want[i]}`));
      } else {
        assert.deepEqual(got, want);
      }
    });
  }
}

test('times beyond the int64 nanosecond range saturate at its ends, in order', () => {
  // 9999-12-31, 0001-01-01 (PostgreSQL's infinity and far dates), the epoch, and the last
  // millisecond that still fits.
  const millis = ['253402214400000', '-62135596800000', '0', '9223372036854'];
  const doc = `{"schema":{"fields":[${fieldJson('row', 'int8', false)},${fieldJson('t', 'time.Time', true)}]},` +
    `"data":{"values":[[0,1,2,3,4],[${millis.join(',')},null]]}}`;
  const { batches } = readArrow(doc);
  const column = batches[0].getChildAt(1);
  const got = [0, 1, 2, 3, 4].map((i) => (column.isValid(i) ? column.data[0].values[i] : null));
  assert.deepEqual(got, [9223372036854775807n, -9223372036854775808n, 0n, 9223372036854000000n, null]);
});

test('schema and field metadata', () => {
  const doc = '{"schema":{"name":"frame <1>","refId":"A","meta":{"executedQueryString":"SELECT 1 & 2"},"fields":[' +
    fieldJson('value', 'float64', true, ',"labels":{"host":"a","dc":"b"},"config":{"unit":"ms","decimals":2}') + ',' +
    fieldJson('empty labels', 'string', false, ',"labels":{}') + ',' +
    fieldJson('', 'int64', false) +
    ']},"data":{"values":[[1.5,null,null],["x","y","z"],[1,2,3]],"entities":[{"NaN":[2]},null,null]}}';
  const { schema, batches } = readArrow(doc);
  assert.deepEqual([...schema.metadata], [
    ['meta', '{"typeVersion":[0,0],"executedQueryString":"SELECT 1 \\u0026 2"}'],
    ['name', 'frame <1>'],
    ['refId', 'A'],
  ]);
  assert.deepEqual(schema.fields.map((f) => f.name), ['value', 'empty labels', '']);
  assert.deepEqual([...schema.fields[0].metadata], [
    ['config', '{"unit":"ms","decimals":2}'],
    ['labels', '{"dc":"b","host":"a"}'],
    ['tstype', 'number'],
  ]);
  assert.deepEqual([...schema.fields[1].metadata], [['labels', '{}'], ['tstype', 'string']]);
  assert.deepEqual([...schema.fields[2].metadata], [['tstype', 'number']]);

  const value = batches[0].getChildAt(0);
  assert.deepEqual([0, 1, 2].map((i) => value.isValid(i)), [true, false, true]);
  assert.equal(value.get(0), 1.5);
  assert.ok(Number.isNaN(value.get(2)), 'NaN kept');
});

test('empty name and refId are still written', () => {
  const { schema } = readArrow(`{"schema":{"fields":[${fieldJson('a', 'int8', false)}]},"data":{"values":[[1]]}}`);
  assert.deepEqual([...schema.metadata], [['name', ''], ['refId', '']]);
});

test('a frame with fields but no rows has a schema and no record batch', () => {
  const { schema, batches } = readArrow(
    `{"schema":{"fields":[${fieldJson('a', 'float64', true)},${fieldJson('b', 'string', false)}]},"data":{"values":[[],[]]}}`);
  assert.deepEqual(schema.fields.map((f) => [f.name, String(f.type), f.nullable]),
    [['a', 'Float64', true], ['b', 'Utf8', false]]);
  assert.equal(batches.length, 0);
});

test('a frame without fields has an empty schema and no record batch', () => {
  const { schema, batches } = readArrow('{"schema":{"name":"n","fields":[]},"data":{"values":[]}}');
  assert.equal(schema.fields.length, 0);
  assert.equal(schema.metadata.get('name'), 'n');
  assert.equal(batches.length, 0);
});

test('many rows with nulls across several bitmap bytes', () => {
  const n = 1000;
  const floats = Array.from({ length: n }, (_, i) => (i % 7 === 0 ? 'null' : String(i / 4)));
  const texts = Array.from({ length: n }, (_, i) => (i % 5 === 0 ? 'null' : `"s${i}"`));
  const doc = `{"schema":{"fields":[${fieldJson('f', 'float64', true)},${fieldJson('s', 'string', true)}]},` +
    `"data":{"values":[[${floats}],[${texts}]]}}`;
  const { batches } = readArrow(doc);
  const [f, s] = [batches[0].getChildAt(0), batches[0].getChildAt(1)];
  assert.equal(f.nullCount, Math.ceil(n / 7));
  assert.equal(s.nullCount, n / 5);
  for (let i = 0; i < n; i++) {
    assert.equal(f.get(i), i % 7 === 0 ? null : i / 4);
    assert.equal(s.get(i), i % 5 === 0 ? null : `s${i}`);
  }
});

// The other commands of the tool, through the same binary.
function runTool(args, input) {
  try {
    const stdout = execFileSync(tool, args, { input, stdio: ['pipe', 'pipe', 'pipe'] });
    return { status: 0, stdout: stdout.toString() };
  } catch (err) {
    return { status: err.status, stdout: String(err.stdout), stderr: String(err.stderr) };
  }
}

const longFrame = '{"schema":{"fields":[' + fieldJson('time', 'time.Time', false) + ',' +
  fieldJson('host', 'string', false) + ',' + fieldJson('v', 'float64', false) + ']},' +
  '"data":{"values":[[1000,1000,2000],["a","b","a"],[1,2,3]],"nanos":[[0,0,1],null,null]}}';

test('frame-tool json writes the selected parts back', () => {
  const both = runTool(['json'], longFrame);
  assert.equal(both.status, 0);
  assert.equal(both.stdout.trim(), '{"schema":{"fields":[' +
    '{"name":"time","type":"time","typeInfo":{"frame":"time.Time"}},' +
    '{"name":"host","type":"string","typeInfo":{"frame":"string"}},' +
    '{"name":"v","type":"number","typeInfo":{"frame":"float64"}}]},' +
    '"data":{"values":[[1000,1000,2000],["a","b","a"],[1,2,3]],"nanos":[[0,0,1],null,null]}}');
  const data = runTool(['json', '--include', 'data'], longFrame);
  assert.equal(data.stdout.trim(), '{"data":{"values":[[1000,1000,2000],["a","b","a"],[1,2,3]],"nanos":[[0,0,1],null,null]}}');
  assert.match(runTool(['json', '--include', 'schema'], longFrame).stdout, /^\{"schema":\{"fields":\[/);
});

test('frame-tool tsschema, wide and table', () => {
  assert.equal(runTool(['tsschema'], longFrame).stdout.trim(),
    '{"type":"long","timeIndex":0,"timeIsNullable":false,"valueIndices":[2],"factorIndices":[1]}');
  const wide = JSON.parse(runTool(['wide', '--fill', 'null'], longFrame).stdout);
  assert.deepEqual(wide.schema.fields.map((f) => f.labels ?? null), [null, { host: 'a' }, { host: 'b' }]);
  assert.deepEqual(wide.data.values.slice(1), [[1, 3], [2, null]]);
  const table = runTool(['table', '--max-rows', '2'], longFrame);
  assert.equal(table.status, 0);
  assert.match(table.stdout, /Dimensions: 3 Fields by 3 Rows/);
});

test('frame-tool exit statuses', () => {
  const cases = [
    { args: ['arrow'], input: '{"schema":', status: 1 },
    { args: ['arrow'], input: '{"data":{"values":[[1]]}}', status: 1, stderr: /fields is nil, malformed key order or frame without schema/ },
    { args: ['table', '--max-fields', '1'], input: longFrame, status: 1, stderr: /maxFields must be less than 0/ },
    { args: ['nonsense'], input: '', status: 2 },
    { args: ['json', '--include'], input: '', status: 2 },
    { args: ['wide', '--fill', 'sideways'], input: '', status: 2 },
    { args: [], input: '', status: 2 },
  ];
  for (const c of cases) {
    const got = runTool(c.args, c.input);
    assert.equal(got.status, c.status, `${c.args.join(' ')}: ${got.stderr}`);
    if (c.stderr) assert.match(got.stderr, c.stderr);
  }
});

// A table of two record batches written by apache-arrow, with a millisecond and a nanosecond
// timestamp, the enum and JSON markers in "tstype", labels, config and frame metadata.
test('frame-tool from-arrow reads a file that apache-arrow writes', () => {
  const fields = [
    new Field('t', new TimestampMillisecond(), true),
    new Field('ns', new TimestampNanosecond(), false),
    new Field('v', new Float64(), true, new Map([['labels', '{"host":"a"}'], ['config', '{"unit":"ms"}']])),
    new Field('n', new Int32(), true),
    new Field('s', new Utf8(), true),
    new Field('b', new Bool(), false),
    new Field('e', new Uint16(), false, new Map([['tstype', 'enum']])),
    new Field('j', new Binary(), true, new Map([['tstype', 'other']])),
  ];
  const schema = new Schema(fields,
    new Map([['name', 'x'], ['refId', 'B'], ['meta', '{"executedQueryString":"SELECT 1"}']]));
  const bytesOf = (text) => new TextEncoder().encode(text);
  const batch = (rows) => new RecordBatch(schema, makeData({
    type: new Struct(schema.fields), length: rows.length, nullCount: 0,
    children: fields.map((f, i) => {
      const column = rows.map((r) => r[i]);
      // The nanosecond builder takes milliseconds; raw nanoseconds go in as the data buffer.
      return f.name === 'ns'
        ? makeData({ type: f.type, length: rows.length, nullCount: 0, data: BigInt64Array.from(column) })
        : vectorFromArray(column, f.type).data[0];
    }),
  }));
  const table = new Table([
    batch([[1000, 5n, 1.5, 7, 'a', true, 2, bytesOf('{"a":1}')], [null, -1n, NaN, null, null, false, 0, null]]),
    batch([[-1, 9007199254740993n, null, -2147483648, 'h\u00e9llo', true, 65535, bytesOf('[]')]]),
  ]);
  const got = runTool(['from-arrow'], Buffer.from(tableToIPC(table, 'file')));
  assert.equal(got.status, 0, got.stderr);
  assert.equal(got.stdout.trim(), '{"schema":{"name":"x","refId":"B",' +
    '"meta":{"typeVersion":[0,0],"executedQueryString":"SELECT 1"},"fields":[' +
    '{"name":"t","type":"time","typeInfo":{"frame":"time.Time","nullable":true}},' +
    '{"name":"ns","type":"time","typeInfo":{"frame":"time.Time"}},' +
    '{"name":"v","type":"number","typeInfo":{"frame":"float64","nullable":true},"labels":{"host":"a"},"config":{"unit":"ms"}},' +
    '{"name":"n","type":"number","typeInfo":{"frame":"int32","nullable":true}},' +
    '{"name":"s","type":"string","typeInfo":{"frame":"string","nullable":true}},' +
    '{"name":"b","type":"boolean","typeInfo":{"frame":"bool"}},' +
    '{"name":"e","type":"enum","typeInfo":{"frame":"enum"}},' +
    '{"name":"j","type":"other","typeInfo":{"frame":"json.RawMessage","nullable":true}}]},' +
    '"data":{"values":[[1000,null,-1],[0,-1,9007199254],[1.5,null,null],[7,null,-2147483648],' +
    '["a",null,"h\u00e9llo"],[true,false,true],[2,0,65535],[{"a":1},null,[]]],' +
    '"entities":[null,null,{"NaN":[1]},null,null,null,null,null],' +
    '"nanos":[null,[5,999999,740993],null,null,null,null,null,null]}}');
});

test('frame-tool from-arrow refuses what is not an Arrow file', () => {
  const got = runTool(['from-arrow'], longFrame);
  assert.equal(got.status, 1);
  assert.match(got.stderr, /arrow reader: not an Arrow IPC file/);
});
