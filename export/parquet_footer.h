// The Thrift structures of a Parquet file that this program writes (page headers and the footer),
// encoded with Thrift's compact protocol field by field: the few fields used, by their numbers in
// the format's definition.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace parquet {

// Physical types, repetitions, encodings, codecs and page types by their numbers in the format.
enum class Type : std::int32_t { Int64 = 2, Float = 4, Double = 5, ByteArray = 6 };
enum class Repetition : std::int32_t { Required = 0, Optional = 1 };
constexpr std::int32_t kEncodingPlain = 0;
constexpr std::int32_t kEncodingRle = 3;
constexpr std::int32_t kEncodingDeltaBinaryPacked = 5;
constexpr std::int32_t kEncodingByteStreamSplit = 9;
constexpr std::int32_t kCodecZstd = 6;
constexpr std::int32_t kDataPage = 0;

struct Statistics {
    std::int64_t nullCount = 0;
    bool hasMinMax = false;
    std::string min, max;  // PLAIN bytes of the least and greatest value
};

struct ColumnChunkMeta {
    Type type = Type::Float;
    bool optional = true;
    std::string name;
    std::int64_t values = 0;  // nulls included
    std::int64_t uncompressedBytes = 0;
    std::int64_t compressedBytes = 0;
    std::int64_t dataPageOffset = 0;
    std::vector<std::int32_t> encodings;  // of the values in the chunk's pages (RLE for the levels is added)
    Statistics statistics;
};

struct RowGroupMeta {
    std::vector<ColumnChunkMeta> columns;
    std::int64_t rows = 0;
    std::int64_t fileOffset = 0;
};

struct SchemaColumn {
    std::string name;
    Type type;
    bool optional;
    bool timestampNanosUtc;  // INT64 as TIMESTAMP(UTC, NANOS)
    bool utf8 = false;       // BYTE_ARRAY as STRING (UTF-8 text)
};

// The page header of a v1 data page of `values` values (nulls included), the values in `encoding`.
std::string dataPageHeader(std::int32_t uncompressedBytes, std::int32_t compressedBytes, std::int32_t values,
                           std::int32_t encoding = kEncodingPlain);

// The FileMetaData structure (without the length and the closing magic).
std::string fileMetaData(const std::vector<SchemaColumn>& columns, const std::vector<RowGroupMeta>& rowGroups,
                         std::int64_t rows, const std::vector<std::pair<std::string, std::string>>& keyValues,
                         const std::string& createdBy);

}  // namespace parquet
