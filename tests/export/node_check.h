// Parquet files read back by DuckDB and hyparquet (Node.js packages that
// scripts/install-duckdb-node.sh installs), against the CSV of the same table.
#pragma once

#include <QFile>
#include <cstdio>
#include <cstdlib>
#include <string>

#ifndef ORVIK_SOURCE_DIR
#error "the tests that include this define ORVIK_SOURCE_DIR"
#endif

// Where scripts/install-duckdb-node.sh put the npm packages; empty when `package` is not there.
inline std::string nodeModules(const std::string& package) {
    const char* given = std::getenv("ORVIK_NODE_MODULES");
    std::string dir = given ? given : std::string(std::getenv("HOME") ? std::getenv("HOME") : "") + "/.cache/orvik-test-node/node_modules";
    if (!QFile::exists(QString::fromStdString(dir + "/" + package + "/package.json"))) return {};
    return dir;
}
inline std::string duckdbModules() { return nodeModules("@duckdb/node-api"); }
inline std::string hyparquetModules() {
    return nodeModules("hyparquet-compressors").empty() ? std::string() : nodeModules("hyparquet");
}
inline const char* const kNoDuckdb = "DuckDB's npm package is not installed (scripts/install-duckdb-node.sh installs it)";
inline const char* const kNoHyparquet =
    "hyparquet's npm packages are not installed (scripts/install-duckdb-node.sh installs them)";

// Runs a check script on a Parquet file and the CSV of the same table: "" when it passes, else
// its report. `output` gets what it printed.
inline std::string nodeCheck(const std::string& script, const std::string& modules, const std::string& parquet,
                      const std::string& csv, const std::string& extra = {}, std::string* printed = nullptr) {
    const std::string command = "NODE_PATH='" + modules + "' node '" ORVIK_SOURCE_DIR "/tests/export/" + script +
                                "' '" + parquet + "' '" + csv + "' " + extra + " 2>&1";
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return "cannot start node";
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
    const int status = ::pclose(pipe);
    if (printed) *printed = output;
    return status == 0 ? std::string() : script + " failed:\n" + output;
}

inline std::string duckdbCheck(const std::string& parquet, const std::string& csv, const std::string& metadataKey = {}) {
    return nodeCheck("parquet_check.cjs", duckdbModules(), parquet, csv, metadataKey);
}
inline std::string hyparquetCheck(const std::string& parquet, const std::string& csv, std::string* printed = nullptr) {
    return nodeCheck("parquet_check_hyparquet.cjs", hyparquetModules(), parquet, csv, {}, printed);
}
