// Runs the README's DuckDB query for exact time stamps (the first sql block of its "## Parquet"
// section, 'run.parquet' replaced by FILE.parquet) and checks its time column against the Time
// column of the CSV of the same recording, to the nanosecond, row by row. Also checks that the
// file's Time, as DuckDB reads it, is what the README says: correct to the microsecond only.
// Exits 1 with the first differences.
//   node duckdb_time_ns.cjs README.md FILE.parquet FILE.csv
'use strict';
const fs = require('fs');
const { DuckDBInstance } = require('@duckdb/node-api');

async function main() {
  const [readme, parquet, csvPath] = process.argv.slice(2);
  const problems = [];
  const fail = (m) => { if (problems.length < 20) problems.push(m); };

  const text = fs.readFileSync(readme, 'utf8');
  const section = text.split(/^## /m).find((s) => s.startsWith('Parquet\n'));
  const block = section && /```sql\n([\s\S]*?)```/.exec(section);
  if (!block) throw new Error(`no sql block in the Parquet section of ${readme}`);
  const query = block[1].trim().replace(/;$/, '').split("'run.parquet'").join("'" + parquet.replace(/'/g, "''") + "'");

  // The CSV's time stamps: seconds and nine decimals, as integer nanoseconds.
  const lines = fs.readFileSync(csvPath, 'utf8').split('\r\n').filter((l) => l !== '');
  const expected = lines.slice(1).map((l) => {
    const m = /^(-?)(\d+)\.(\d{9}),/.exec(l);
    if (!m) throw new Error(`a CSV time stamp not in seconds and nine decimals: ${l.slice(0, 40)}`);
    const ns = BigInt(m[2]) * 1000000000n + BigInt(m[3]);
    return m[1] ? -ns : ns;
  });

  const db = await (await DuckDBInstance.create(':memory:')).connect();
  const rows = async (sql) => (await db.runAndReadAll(sql)).getRows();
  const types = (await db.runAndReadAll(`describe ${query}`)).getRowObjects();
  if (types[0].column_name !== 'time' || types[0].column_type !== 'TIMESTAMP_NS')
    fail(`the query's first column is ${types[0].column_name} ${types[0].column_type}, not time TIMESTAMP_NS`);
  const got = (await rows(`select epoch_ns(time) from (${query})`)).map((r) => BigInt(r[0]));
  if (got.length !== expected.length) fail(`${got.length} rows, the CSV has ${expected.length}`);
  for (let i = 0; i < Math.min(got.length, expected.length); i++)
    if (got[i] !== expected[i]) fail(`row ${i + 1}: ${got[i]} ns, the CSV says ${expected[i]}`);

  // Time itself, to the microsecond: truncated towards minus infinity, never off by more.
  const micros = (await rows(`select epoch_us("Time") from '${parquet.replace(/'/g, "''")}'`)).map((r) => BigInt(r[0]));
  let truncated = 0;
  for (let i = 0; i < Math.min(micros.length, expected.length); i++) {
    const floor = expected[i] >= 0n ? expected[i] / 1000n : -((-expected[i] + 999n) / 1000n);
    if (micros[i] !== floor) fail(`row ${i + 1}: Time read as ${micros[i]} us for ${expected[i]} ns`);
    if (micros[i] * 1000n !== expected[i]) truncated++;
  }
  console.log(`${got.length} rows exact to the nanosecond; Time alone is off for ${truncated}`);
  if (problems.length) {
    console.error(problems.join('\n'));
    process.exit(1);
  }
}

main().catch((e) => { console.error(e.stack || String(e)); process.exit(1); });
