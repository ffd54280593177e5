// Writing one flat column chunk: data pages (v1) of PLAIN values with
// RLE/bit-packed definition levels, cut by bytes and by rows, each page
// compressed with the chosen codec. For writers that lay out their own
// schema and collect values themselves, without an Arrow layer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/parquet/encodings.h"
#include "base/parquet/error.h"
#include "base/parquet/metadata.h"

namespace kxbase::parquet {

// One column of a row group: a definition flag per row (for an OPTIONAL
// column) and the present values only, PLAIN-ready: fixed-width values of
// `width` bytes back to back (booleans one byte 0/1), or byte arrays.
struct FlatColumn {
  PhysicalType physical = PhysicalType::ByteArray;
  int32_t type_length = 0;
  bool optional = true;
  std::vector<uint8_t> defined;  // one per row when optional: 1 present, 0 null
  ValueBuffer values;
  int64_t rows = 0;
};

struct PageLimits {
  size_t page_bytes = 1u << 20;  // plain value bytes per data page, roughly
  size_t page_rows = 20000;      // rows per data page at most
  Codec codec = Codec::Uncompressed;
};

// The column chunk's pages appended to `out`, whose first byte sits at
// `file_offset` in the file; the chunk's metadata (path, sizes, offsets,
// null count) returned. InvalidData when a value or page exceeds what the
// format's 32-bit sizes hold.
Result<ColumnMetaData> write_column_chunk(const FlatColumn& column, std::vector<std::string> path,
                                          const PageLimits& limits, uint64_t file_offset, std::vector<uint8_t>& out);

}  // namespace kxbase::parquet
