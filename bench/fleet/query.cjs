// Reads Parquet files with DuckDB, once per glob given: prints the glob, count(*), sum("1!ch1")
// and the seconds the query took (the database is opened before the clock starts), tab-separated.
//   NODE_PATH=$(scripts/install-duckdb-node.sh) node bench/fleet/query.cjs 'OUT/*.parquet'...
const { DuckDBInstance } = require('@duckdb/node-api');

async function main() {
  const globs = process.argv.slice(2);
  if (globs.length === 0) {
    console.error('usage: node query.cjs GLOB...');
    process.exit(2);
  }
  const db = await (await DuckDBInstance.create(':memory:')).connect();
  for (const glob of globs) {
    const sql = `select count(*) as n, sum("1!ch1") as total from read_parquet('${glob.replaceAll("'", "''")}')`;
    const start = process.hrtime.bigint();
    const rows = (await db.runAndReadAll(sql)).getRowObjects();
    const seconds = Number(process.hrtime.bigint() - start) / 1e9;
    const { n, total } = rows[0];
    console.log([glob, String(n), Number(total).toPrecision(17), seconds.toFixed(3)].join('\t'));
  }
}

main().catch((e) => {
  console.error(`query: ${e.message}`);
  process.exit(1);
});
