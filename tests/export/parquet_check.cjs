// Reads a Parquet file with DuckDB and compares it with the CSV of the same table (written with
// the shortest float texts): the same columns in the same order, Time a nanosecond UTC timestamp
// equal to the CSV's time stamp (to the microsecond: DuckDB reads UTC timestamps in microseconds), every value the CSV's float, NULL where the CSV cell is empty,
// and minimum, maximum and null count on every column chunk. Exits 1 with the first differences.
//   node parquet_check.cjs FILE.parquet FILE.csv [METADATA_KEY]
'use strict';
const fs = require('fs');
const { DuckDBInstance } = require('@duckdb/node-api');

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

function sameFloat(a, b) {
  if (Number.isNaN(a) || Number.isNaN(b)) return Number.isNaN(a) && Number.isNaN(b);
  return Object.is(a, b) || (a === 0 && b === 0 && Object.is(a, b));
}

async function main() {
  const [parquet, csvPath, metadataKey] = process.argv.slice(2);
  const problems = [];
  const fail = (m) => { if (problems.length < 20) problems.push(m); };
  const db = await (await DuckDBInstance.create(':memory:')).connect();
  const quote = (s) => "'" + s.replace(/'/g, "''") + "'";
  const all = async (sql) => (await db.runAndReadAll(sql)).getRowObjects();

  const csv = parseCsv(fs.readFileSync(csvPath, 'utf8'));
  const header = csv[0];
  const body = csv.slice(1);

  const schema = await all(`select name, type, repetition_type, logical_type from parquet_schema(${quote(parquet)}) where num_children is null`);
  const names = schema.map((c) => c.name);
  if (JSON.stringify(names) !== JSON.stringify(header)) fail(`columns ${JSON.stringify(names)} != CSV header ${JSON.stringify(header)}`);
  schema.forEach((c, i) => {
    if (i === 0) {
      if (c.type !== 'INT64' || c.repetition_type !== 'REQUIRED' || !/isAdjustedToUTC=1/.test(c.logical_type) || !/NANOS=NanoSeconds/.test(c.logical_type))
        fail(`Time is ${c.type} ${c.repetition_type} ${c.logical_type}`);
    } else if (c.type !== 'FLOAT' || c.repetition_type !== 'OPTIONAL') {
      fail(`${c.name} is ${c.type} ${c.repetition_type}`);
    }
  });

  const cols = header.slice(1).map((n) => '"' + n.replace(/"/g, '""') + '"');
  const select = ['epoch_us("Time")::VARCHAR AS t', ...cols].join(', ');
  const rows = (await db.runAndReadAll(`select ${select} from read_parquet(${quote(parquet)})`)).getRows();
  if (rows.length !== body.length) fail(`${rows.length} rows, the CSV has ${body.length}`);
  for (let r = 0; r < Math.min(rows.length, body.length); r++) {
    const [sec, ns] = body[r][0].split('.');
    const exact = BigInt(sec) * 1000000000n + BigInt(ns);
    const micros = exact / 1000n;
    if (BigInt(rows[r][0]) !== micros) fail(`row ${r}: Time ${rows[r][0]} us, CSV ${body[r][0]}`);
    for (let c = 1; c < header.length; c++) {
      const cell = body[r][c];
      const value = rows[r][c];
      if (cell === '') {
        if (value !== null) fail(`row ${r} ${header[c]}: ${value}, CSV empty`);
      } else if (value === null || !sameFloat(Number(value), csvFloat(cell))) {
        fail(`row ${r} ${header[c]}: ${value}, CSV ${cell}`);
      }
    }
  }

  const chunks = await all(`select row_group_id, path_in_schema, stats_min_value, stats_max_value, stats_null_count from parquet_metadata(${quote(parquet)})`);
  for (const k of chunks) {
    if (k.stats_null_count === null) fail(`row group ${k.row_group_id} ${k.path_in_schema}: no null count`);
  }
  // Minimum and maximum where a chunk holds a number, checked against the values themselves.
  const groups = await all(`select row_group_id, row_group_num_rows from parquet_metadata(${quote(parquet)}) group by all order by row_group_id`);
  let first = 0;
  for (const g of groups) {
    const n = Number(g.row_group_num_rows);
    for (let c = 1; c < header.length; c++) {
      const values = rows.slice(first, first + n).map((row) => row[c]).filter((v) => v !== null && !Number.isNaN(Number(v)));
      const chunk = chunks.find((k) => k.row_group_id === g.row_group_id && k.path_in_schema === header[c]);
      if (!chunk) { fail(`row group ${g.row_group_id}: no chunk for ${header[c]}`); continue; }
      const nulls = rows.slice(first, first + n).filter((row) => row[c] === null).length;
      if (Number(chunk.stats_null_count) !== nulls) fail(`row group ${g.row_group_id} ${header[c]}: null count ${chunk.stats_null_count}, ${nulls} NULLs`);
      if (values.length > 0) {
        let lo = Infinity, hi = -Infinity;
        for (const v of values) { lo = Math.min(lo, Number(v)); hi = Math.max(hi, Number(v)); }
        // DuckDB shows an infinite bound as NULL.
        const bound = (shown, v) => shown === null ? !Number.isFinite(v) : Math.fround(Number(shown)) === Math.fround(v);
        if (!bound(chunk.stats_min_value, lo) || !bound(chunk.stats_max_value, hi))
          fail(`row group ${g.row_group_id} ${header[c]}: min/max ${chunk.stats_min_value}/${chunk.stats_max_value}, values ${lo}/${hi}`);
      }
    }
    first += n;
  }

  if (metadataKey) {
    const kv = await all(`select decode(key) as key, decode(value) as value from parquet_kv_metadata(${quote(parquet)})`);
    const entry = kv.find((e) => e.key === metadataKey);
    if (!entry) fail(`no key-value metadata ${metadataKey}`);
    else { try { JSON.parse(entry.value); } catch (e) { fail(`${metadataKey} is not JSON: ${e}`); } }
  }

  if (problems.length) { console.log(problems.join('\n')); process.exit(1); }
  console.log(`ok: ${rows.length} rows, ${header.length} columns, ${groups.length} row groups`);
}

main().catch((e) => { console.log(String(e && e.stack || e)); process.exit(2); });
