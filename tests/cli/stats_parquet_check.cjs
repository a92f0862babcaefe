// Reads a statistics file written as Parquet with DuckDB and compares it with the same statistics
// as CSV (written with the shortest float texts): the columns and their types, every cell (NULL
// where the CSV cell is empty, times to DuckDB's microsecond). Exits 1 with the first differences.
//   node stats_parquet_check.cjs STATS.parquet STATS.csv
'use strict';
const fs = require('fs');
const { DuckDBInstance } = require('@duckdb/node-api');

async function main() {
  const [parquet, csvPath] = process.argv.slice(2);
  const problems = [];
  const fail = (m) => { if (problems.length < 20) problems.push(m); };
  const db = await (await DuckDBInstance.create(':memory:')).connect();
  const quote = (s) => "'" + s.replace(/'/g, "''") + "'";
  const all = async (sql) => (await db.runAndReadAll(sql)).getRowObjects();
  // The CSV of the tests has no quoted cells.
  const csv = fs.readFileSync(csvPath, 'utf8').split('\r\n').filter((l) => l.length).map((l) => l.split(','));
  const header = csv[0];
  const types = {
    channel: 'BYTE_ARRAY', kind: 'BYTE_ARRAY', count: 'INT64', min: 'FLOAT', min_time: 'INT64', max: 'FLOAT',
    max_time: 'INT64', mean: 'DOUBLE', rms: 'DOUBLE', std: 'DOUBLE', p2p: 'DOUBLE', first: 'FLOAT',
    first_time: 'INT64', last: 'FLOAT', last_time: 'INT64', rising: 'INT64', falling: 'INT64',
  };
  const schema = await all(`select name, type, logical_type from parquet_schema(${quote(parquet)}) where num_children is null`);
  if (JSON.stringify(schema.map((c) => c.name)) !== JSON.stringify(header)) fail(`columns ${schema.map((c) => c.name)}`);
  for (const c of schema) {
    if (c.type !== types[c.name]) fail(`${c.name} is ${c.type}`);
    if (c.name.endsWith('_time') && !/NANOS/.test(String(c.logical_type))) fail(`${c.name} is ${c.logical_type}`);
    if (types[c.name] === 'BYTE_ARRAY' && !/String/i.test(String(c.logical_type))) fail(`${c.name} is ${c.logical_type}`);
  }
  const select = header.map((n) => (n.endsWith('_time') ? `epoch_us(${n}) as ${n}` : `cast(${n} as varchar) as ${n}`));
  const rows = await all(`select ${select.join(', ')} from read_parquet(${quote(parquet)})`);
  if (rows.length !== csv.length - 1) fail(`${rows.length} rows, the CSV ${csv.length - 1}`);
  const number = (t) => (t === 'nan' ? NaN : t === 'inf' ? Infinity : t === '-inf' ? -Infinity : Number(t));
  rows.forEach((row, r) => {
    header.forEach((name, c) => {
      const want = csv[r + 1][c];
      const got = row[name];
      const where = `row ${r + 1} ${name}: ${got} for ${want}`;
      if (want === '') { if (got !== null) fail(where); return; }
      if (got === null) return fail(where);
      if (name.endsWith('_time')) {
        const [s, ns] = want.split('.');
        if (BigInt(got) !== BigInt(s) * 1000000n + BigInt(ns.padEnd(9, '0').slice(0, 6))) fail(where);
      } else if (types[name] === 'BYTE_ARRAY' || types[name] === 'INT64') {
        if (String(got) !== want) fail(where);
      } else {
        const a = Math.fround(number(String(got).replace('Infinity', 'inf'))), b = Math.fround(number(want));
        if (!(Object.is(a, b) || (Number.isNaN(a) && Number.isNaN(b)))) fail(where);
      }
    });
  });
  if (problems.length) { console.log(problems.join('\n')); process.exit(1); }
  console.log(`ok: ${rows.length} rows`);
}
main().catch((e) => { console.log(String(e)); process.exit(1); });
