// Reading Parquet files into Arrow record batches.
//
// Opening reads only the footer. Reads fetch the byte ranges of the wanted
// column chunks of the wanted row groups, decode every (row group, leaf
// column) pair on the worker pool and assemble the top-level columns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/arrow/array.h"
#include "core/byte_source.h"
#include "core/error.h"
#include "core/parquet/schema.h"

namespace gorvex::parquet {

inline constexpr int64_t kBatchRows = 65536;

class FileReader {
 public:
  // InvalidData "Parquet: ..." when the footer is missing or damaged.
  static Result<FileReader> open(std::shared_ptr<ByteSource> source);

  const FileMetaData& metadata() const { return *meta_; }
  const Schema& schema() const { return *schema_; }
  // The top-level columns as Arrow fields, with the key-value metadata.
  arrow::SchemaPtr arrow_schema() const;
  size_t num_row_groups() const { return meta_->row_groups.size(); }
  int64_t row_group_rows(size_t rg) const { return meta_->row_groups[rg].num_rows; }
  // The first value of the key-value metadata entry `key`; none when absent
  // or without a value.
  std::optional<std::string> key_value(const std::string& key) const;

  // The given top-level columns (all when `columns` is empty) of the given
  // row groups, as record batches of at most kBatchRows rows, in row group
  // order. Chunk decoding runs on the worker pool.
  Result<arrow::ArrowTable> read(const std::vector<size_t>& row_groups, const std::vector<size_t>& columns) const;
  // Every row group, every column.
  Result<arrow::ArrowTable> read_all() const;

  // Whether top-level column `column` is one leaf outside any list or
  // struct, which read_pages takes.
  bool flat_column(size_t column) const;
  // The flat column `column` of row group `row_group`, one data page at a
  // time as an array of that page's rows (the arrays read() would give,
  // sliced by page), so that a caller copying the values into its own
  // columns never holds the whole chunk decoded. The array may view
  // buffers that the next page is decoded into: it is valid during the
  // call only. Returns the rows read; InvalidData when they differ from the
  // row group's count.
  Result<int64_t> read_pages(size_t row_group, size_t column,
                             const std::function<Result<void>(const arrow::Array&)>& page) const;
  // The same, with `check` run on the worker pool for each page as soon as
  // it is decoded (the pages of a batch at once): its answer reaches `page`
  // with the page (nullopt where the page could not be checked there: pages
  // with nulls, which are assembled in order).
  using PageCheck = std::function<bool(const arrow::Array&)>;
  Result<int64_t> read_pages(size_t row_group, size_t column, const PageCheck& check,
                             const std::function<Result<void>(const arrow::Array&, std::optional<bool>)>& page) const;

 private:
  std::shared_ptr<ByteSource> source_;
  std::shared_ptr<const FileMetaData> meta_;
  std::shared_ptr<const Schema> schema_;
};

// Reads a whole file from a path: Io errors as the file system gives them.
Result<arrow::ArrowTable> read_file(const std::string& path);

}  // namespace gorvex::parquet
