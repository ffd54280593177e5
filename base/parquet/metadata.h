// The Parquet footer (FileMetaData) and page headers as typed structs, read
// from and written to the Thrift compact encoding. Only the members this
// engine uses are kept; unknown members are skipped when reading.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/parquet/error.h"

namespace kxbase::parquet {

enum class PhysicalType : int32_t { Boolean = 0, Int32 = 1, Int64 = 2, Int96 = 3, Float = 4, Double = 5,
                                    ByteArray = 6, FixedLenByteArray = 7 };
enum class Repetition : int32_t { Required = 0, Optional = 1, Repeated = 2 };
enum class Codec : int32_t { Uncompressed = 0, Snappy = 1, Gzip = 2, Lzo = 3, Brotli = 4, Lz4 = 5, Zstd = 6,
                             Lz4Raw = 7 };
enum class Encoding : int32_t { Plain = 0, PlainDictionary = 2, Rle = 3, BitPacked = 4, DeltaBinaryPacked = 5,
                                DeltaLengthByteArray = 6, DeltaByteArray = 7, RleDictionary = 8,
                                ByteStreamSplit = 9 };
enum class PageType : int32_t { Data = 0, Index = 1, Dictionary = 2, DataV2 = 3 };

// Legacy converted types (the subset with a meaning here).
namespace converted {
inline constexpr int32_t kUtf8 = 0, kMap = 1, kMapKeyValue = 2, kList = 3, kEnum = 4, kDecimal = 5, kDate = 6,
                         kTimeMillis = 7, kTimeMicros = 8, kTimestampMillis = 9, kTimestampMicros = 10,
                         kUint8 = 11, kUint16 = 12, kUint32 = 13, kUint64 = 14, kInt8 = 15, kInt16 = 16,
                         kInt32 = 17, kInt64 = 18, kJson = 19, kBson = 20;
}

// The logical type annotation (the union's member id) and its parameters.
struct LogicalType {
  enum Kind : int16_t { None = 0, String = 1, Map = 2, List = 3, Enum = 4, Decimal = 5, Date = 6, Time = 7,
                        Timestamp = 8, Integer = 10, Unknown = 11, Json = 12, Bson = 13, Uuid = 14, Float16 = 15 };
  Kind kind = None;
  int32_t scale = 0, precision = 0;  // Decimal
  bool utc = false;                  // Time, Timestamp
  int unit = 0;                      // Time, Timestamp: 1 millis, 2 micros, 3 nanos
  int bit_width = 0;                 // Integer
  bool is_signed = true;             // Integer
};

struct SchemaElement {
  std::optional<PhysicalType> type;  // absent for groups
  int32_t type_length = 0;
  Repetition repetition = Repetition::Required;
  bool has_repetition = false;
  std::string name;
  int32_t num_children = 0;
  std::optional<int32_t> converted_type;
  int32_t scale = 0, precision = 0;
  LogicalType logical;
};

struct Statistics {
  std::optional<std::string> min, max;  // min_value/max_value, else the legacy min/max
  std::optional<int64_t> null_count;
};

struct ColumnMetaData {
  PhysicalType type = PhysicalType::Int32;
  std::vector<Encoding> encodings;
  std::vector<std::string> path;
  Codec codec = Codec::Uncompressed;
  int64_t num_values = 0;
  int64_t total_uncompressed_size = 0;
  int64_t total_compressed_size = 0;
  int64_t data_page_offset = 0;
  std::optional<int64_t> dictionary_page_offset;
  std::optional<Statistics> statistics;
};

struct RowGroup {
  std::vector<ColumnMetaData> columns;
  int64_t total_byte_size = 0;
  int64_t num_rows = 0;
};

struct FileMetaData {
  int32_t version = 1;
  std::vector<SchemaElement> schema;
  int64_t num_rows = 0;
  std::vector<RowGroup> row_groups;
  std::vector<std::pair<std::string, std::optional<std::string>>> key_value;
  std::string created_by;
};

struct PageHeader {
  PageType type = PageType::Data;
  int32_t uncompressed_size = 0;
  int32_t compressed_size = 0;
  int32_t num_values = 0;
  Encoding encoding = Encoding::Plain;
  // Data page v2.
  int32_t num_nulls = 0;
  int32_t num_rows = 0;
  int32_t def_bytes = 0;
  int32_t rep_bytes = 0;
  bool compressed = true;
};

Result<FileMetaData> parse_file_metadata(std::span<const uint8_t> bytes);
// A page header at the start of `bytes`; `consumed` receives its length.
Result<PageHeader> parse_page_header(std::span<const uint8_t> bytes, size_t* consumed);

std::vector<uint8_t> serialize_file_metadata(const FileMetaData& meta);
void serialize_page_header(const PageHeader& h, std::vector<uint8_t>& out);

}  // namespace kxbase::parquet
