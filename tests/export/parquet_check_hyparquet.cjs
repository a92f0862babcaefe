// Reads a Parquet file with hyparquet (a reader written apart from DuckDB, in JavaScript) and
// compares it with the CSV of the same table (written with the shortest float texts): the same
// columns, Time to the nanosecond, every value the CSV's float bit for bit, NULL where the CSV cell
// is empty. Then walks every page header of every column chunk: the encodings the chunk's metadata
// lists are exactly those its pages use (RLE added for the definition levels of a nullable
// column). Prints every chunk's encodings and compressed size as JSON on its last line. Exits 1 with the first
// differences.
//   node parquet_check_hyparquet.cjs FILE.parquet FILE.csv
'use strict';
const fs = require('fs');
const { pathToFileURL } = require('url');

function parseCsv(text) {
  const rows = [];
  let row = [], cell = '', i = 0, quoted = false;
  while (i < text.length) {
    const ch = text[i];
    if (quoted) {
      if (ch === '"' && text[i + 1] === '"') { cell += '"'; i += 2; continue; }
      if (ch === '"') { quoted = false; i++; continue; }
      cell += ch; i++; continue;
    }
    if (ch === '"') { quoted = true; i++; continue; }
    if (ch === ',') { row.push(cell); cell = ''; i++; continue; }
    if (ch === '\r' && text[i + 1] === '\n') { row.push(cell); rows.push(row); row = []; cell = ''; i += 2; continue; }
    cell += ch; i++;
  }
  if (cell !== '' || row.length) { row.push(cell); rows.push(row); }
  return rows;
}

function csvFloat(text) {
  if (text === 'nan') return NaN;
  if (text === 'inf') return Infinity;
  if (text === '-inf') return -Infinity;
  return Math.fround(Number(text));
}

// The same float, -0 apart from +0; every NaN alike.
function sameFloat(a, b) {
  if (Number.isNaN(a) || Number.isNaN(b)) return Number.isNaN(a) && Number.isNaN(b);
  return Object.is(a, b);
}

const load = (name) => import(pathToFileURL(require.resolve(name)).href);

async function main() {
  const [parquet, csvPath] = process.argv.slice(2);
  const problems = [];
  const fail = (m) => { if (problems.length < 20) problems.push(m); };
  const hyparquet = await load('hyparquet');
  const { compressors } = await load('hyparquet-compressors');
  const { parquetHeader } = await import(pathToFileURL(require.resolve('hyparquet/src/column.js')).href);

  const bytes = fs.readFileSync(parquet);
  const file = bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength);
  const metadata = hyparquet.parquetMetadata(file);
  const csv = parseCsv(fs.readFileSync(csvPath, 'utf8'));
  const header = csv[0];
  const body = csv.slice(1);

  const names = metadata.schema.slice(1).map((c) => c.name);
  if (JSON.stringify(names) !== JSON.stringify(header)) fail(`columns ${JSON.stringify(names)} != CSV header ${JSON.stringify(header)}`);

  // Time stays a BigInt of nanoseconds rather than a Date.
  let rows = [];
  await hyparquet.parquetRead({
    file, metadata, compressors, rowFormat: 'array',
    parsers: { timestampFromNanoseconds: (v) => BigInt(v) },
    onComplete: (all) => { rows = all; },
  });
  if (rows.length !== body.length) fail(`${rows.length} rows, the CSV has ${body.length}`);
  for (let r = 0; r < Math.min(rows.length, body.length); r++) {
    const [sec, ns] = body[r][0].split('.');
    const exact = BigInt(sec) * 1000000000n + BigInt(ns);
    if (typeof rows[r][0] !== 'bigint' || rows[r][0] !== exact) fail(`row ${r}: Time ${rows[r][0]} ns, CSV ${body[r][0]}`);
    for (let c = 1; c < header.length; c++) {
      const cell = body[r][c];
      const value = rows[r][c];
      if (cell === '') {
        if (value !== null && value !== undefined) fail(`row ${r} ${header[c]}: ${value}, CSV empty`);
      } else if (value === null || value === undefined || !sameFloat(value, csvFloat(cell))) {
        fail(`row ${r} ${header[c]}: ${value}, CSV ${cell}`);
      }
    }
  }

  // Every page of every chunk, by its header.
  const chunks = [];
  metadata.row_groups.forEach((group, g) => {
    for (const chunk of group.columns) {
      const meta = chunk.meta_data;
      const name = meta.path_in_schema.join('.');
      const optional = metadata.schema.find((s) => s.name === name)?.repetition_type === 'OPTIONAL';
      const used = new Set(optional ? ['RLE'] : []);
      const reader = { view: new DataView(file), offset: Number(meta.data_page_offset) };
      const end = reader.offset + Number(meta.total_compressed_size);
      let values = 0;
      while (reader.offset < end) {
        const page = parquetHeader(reader);
        if (page.type !== 'DATA_PAGE') { fail(`row group ${g} ${name}: a ${page.type} page`); break; }
        used.add(page.data_page_header.encoding);
        values += page.data_page_header.num_values;
        reader.offset += page.compressed_page_size;
      }
      if (reader.offset !== end) fail(`row group ${g} ${name}: pages end at ${reader.offset}, the chunk at ${end}`);
      if (values !== Number(group.num_rows)) fail(`row group ${g} ${name}: ${values} values in pages, ${group.num_rows} rows`);
      const listed = [...meta.encodings].sort();
      const seen = [...used].sort();
      if (JSON.stringify(listed) !== JSON.stringify(seen))
        fail(`row group ${g} ${name}: encodings listed ${listed}, pages use ${seen}`);
      chunks.push({ group: g, column: name, encodings: listed, bytes: Number(meta.total_compressed_size) });
    }
  });

  if (problems.length) { console.log(problems.join('\n')); process.exit(1); }
  console.log(`ok: ${rows.length} rows, ${header.length} columns, ${metadata.row_groups.length} row groups`);
  console.log(JSON.stringify(chunks));
}

main().catch((e) => { console.log(String(e && e.stack || e)); process.exit(2); });
