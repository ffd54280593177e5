// Writing column chunks as data pages (v1) of PLAIN values with
// RLE/bit-packed definition levels, each page compressed with the chosen
// codec: the page pieces every writer shares, and a whole flat column chunk
// cut by bytes and by rows for writers that lay out their own schema and
// collect values themselves, without an Arrow layer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/parquet/encodings.h"
#include "base/parquet/error.h"
#include "base/parquet/metadata.h"

namespace kxbase::parquet {

// A page's definition levels as the page starts with them: the RLE/bit-packed
// run behind its 4-byte length.
void append_levels(std::span<const uint32_t> levels, int bit_width, std::vector<uint8_t>& page);

// One BYTE_ARRAY value, PLAIN: its 4-byte length, then its bytes.
// InvalidData when the value is longer than a 32-bit length holds.
Result<void> append_plain_bytes(std::string_view value, std::vector<uint8_t>& page);

// The page (levels and values of `rows` rows) compressed with `codec` and
// appended to `out` behind its header; the header's and the page's
// uncompressed bytes are added to `uncompressed`. InvalidData when a size
// exceeds the format's 32-bit fields.
Result<void> append_data_page(std::span<const uint8_t> page, int32_t rows, Codec codec, std::vector<uint8_t>& out,
                              int64_t& uncompressed, Encoding values = Encoding::Plain);
// A dictionary page of `count` PLAIN values, appended the same way.
Result<void> append_dictionary_page(std::span<const uint8_t> page, int32_t count, Codec codec,
                                    std::vector<uint8_t>& out, int64_t& uncompressed);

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
