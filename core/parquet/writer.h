// Writing Arrow record batches as a Parquet file, in memory or handed on
// to a sink as it is made.
//
// Each batch becomes one row group. Columns may be of the flat types this
// system produces (booleans, integers, floats, strings, binaries, dates,
// timestamps, fixed-size binaries) and structs of them. Values are PLAIN
// encoded (texts and numbers that repeat through a dictionary page and
// RLE_DICTIONARY indices) in data pages (v1) of about 1 MiB with RLE
// definition levels,
// compressed with the chosen codec, with min/max statistics and null counts;
// the column chunks of a row group are encoded on the worker pool, and the
// pages of a chunk of many MB too; a leaf whose arrays are those of an
// earlier one (the same buffers) is encoded once. The Arrow
// schema is stored as "ARROW:schema" after the caller's key-value pairs.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/thread_pool.h"
#include "core/arrow/array.h"
#include "core/error.h"
#include "core/parquet/engine.h"

namespace gorvex::parquet {

struct WriteOptions {
  Codec codec = Codec::Snappy;
  std::string created_by = "gorvex";
  // Bytes of plain values per data page, roughly.
  size_t page_bytes = 1u << 20;
  // The pool that encodes the column chunks; the process-wide one when null.
  // The bytes written do not depend on its size.
  kxbase::ThreadPool* pool = nullptr;
  // When set, the file's bytes are handed to it in order as they are made
  // (each write of row groups, then the footer by finish(), which returns
  // nothing) instead of being gathered in memory: a file written out this
  // way is not copied whole once more.
  std::function<Result<void>(std::span<const uint8_t>)> sink;
};

class FileWriter {
 public:
  // Unsupported when a column's Arrow type cannot be written.
  static Result<FileWriter> make(arrow::SchemaPtr schema, std::vector<std::pair<std::string, std::string>> key_value,
                                 WriteOptions options = {});
  // One row group of the batch's rows (a batch of 0 rows writes nothing).
  Result<void> write_row_group(const arrow::RecordBatch& batch);
  // One row group per batch, in order; all their column chunks are encoded
  // on the pool together.
  Result<void> write_row_groups(std::span<const arrow::RecordBatch> batches);
  // The caller's key-value pairs replaced (they are written in the footer,
  // so pairs known only once the rows are written may be given here).
  Result<void> set_key_value(std::vector<std::pair<std::string, std::string>> key_value);
  // The footer written; the whole file returned.
  Result<std::vector<uint8_t>> finish();

 private:
  struct LeafSpec {
    std::vector<size_t> path;      // top-level column, then struct child indices
    std::vector<bool> nullable;    // per level of the path
    PhysicalType physical = PhysicalType::Int32;
    int32_t type_length = 0;
    arrow::TypeId arrow_type = arrow::TypeId::Int32;
    std::vector<std::string> names;
  };
  struct Encoded;
  struct Buffer;
  class Buffers;
  static std::vector<arrow::Array> leaf_chain(const LeafSpec& spec, const arrow::RecordBatch& batch);
  Result<Encoded> encode(const LeafSpec& spec, const arrow::RecordBatch& batch) const;
  Result<void> append_row_group(int64_t rows, std::span<Encoded> encoded);
  // Bytes of the file in order: kept in out_, or handed to the sink.
  Result<void> put(std::span<const uint8_t> bytes);

  arrow::SchemaPtr schema_;
  WriteOptions options_;
  FileMetaData meta_;
  std::vector<LeafSpec> leaves_;
  std::vector<uint8_t> out_;
  std::shared_ptr<Buffers> buffers_;
  uint64_t written_ = 0;  // bytes of the file so far, kept or handed on
};

// Convenience: all batches of a table, one row group each.
Result<std::vector<uint8_t>> write_table(const arrow::ArrowTable& table,
                                         std::vector<std::pair<std::string, std::string>> key_value,
                                         WriteOptions options = {});

}  // namespace gorvex::parquet
