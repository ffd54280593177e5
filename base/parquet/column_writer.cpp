#include "base/parquet/column_writer.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "base/parquet/codecs.h"

namespace kxbase::parquet {

void append_levels(std::span<const uint32_t> levels, int bit_width, std::vector<uint8_t>& page) {
  std::vector<uint8_t> lv;
  encode_rle(levels, bit_width, lv);
  const uint32_t len = static_cast<uint32_t>(lv.size());
  const size_t at = page.size();
  page.resize(at + 4);
  std::memcpy(page.data() + at, &len, 4);
  page.insert(page.end(), lv.begin(), lv.end());
}

Result<void> append_plain_bytes(std::string_view value, std::vector<uint8_t>& page) {
  if (value.size() > std::numeric_limits<uint32_t>::max())
    return kxbase::Err(Error::invalid_data("Parquet: value too long"));
  const uint32_t len = static_cast<uint32_t>(value.size());
  const size_t at = page.size();
  page.resize(at + 4 + value.size());
  std::memcpy(page.data() + at, &len, 4);
  std::memcpy(page.data() + at + 4, value.data(), value.size());
  return {};
}

namespace {

Result<void> append_page(std::span<const uint8_t> page, PageType type, int32_t count, Encoding encoding, Codec codec,
                         std::vector<uint8_t>& out, int64_t& uncompressed) {
  // The compressor writes into a buffer each thread keeps between pages:
  // allocating and clearing a page-sized buffer per page cost about as much
  // as compressing it. A buffer grown past a few pages is let go after use.
  thread_local std::vector<uint8_t> scratch;
  struct Shrink {
    ~Shrink() {
      if (scratch.capacity() > (8u << 20)) std::vector<uint8_t>().swap(scratch);
    }
  } shrink;
  KX_ASSIGN_OR_RETURN(std::span<const uint8_t> body, compress_into(codec, page, scratch));
  if (page.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max()) ||
      body.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
    return kxbase::Err(Error::invalid_data("Parquet: page too large"));
  PageHeader h;
  h.type = type;
  h.uncompressed_size = static_cast<int32_t>(page.size());
  h.compressed_size = static_cast<int32_t>(body.size());
  h.num_values = count;
  h.encoding = encoding;
  const size_t before = out.size();
  serialize_page_header(h, out);
  uncompressed += static_cast<int64_t>(out.size() - before + page.size());
  out.insert(out.end(), body.begin(), body.end());
  return {};
}

}  // namespace

Result<void> append_data_page(std::span<const uint8_t> page, int32_t rows, Codec codec, std::vector<uint8_t>& out,
                              int64_t& uncompressed, Encoding values) {
  return append_page(page, PageType::Data, rows, values, codec, out, uncompressed);
}

Result<void> append_dictionary_page(std::span<const uint8_t> page, int32_t count, Codec codec,
                                    std::vector<uint8_t>& out, int64_t& uncompressed) {
  return append_page(page, PageType::Dictionary, count, Encoding::Plain, codec, out, uncompressed);
}

Result<ColumnMetaData> write_column_chunk(const FlatColumn& col, std::vector<std::string> path,
                                          const PageLimits& limits, uint64_t file_offset, std::vector<uint8_t>& out) {
  const size_t rows = static_cast<size_t>(col.rows);
  const bool fixed = col.values.width > 0;
  const size_t width = static_cast<size_t>(col.values.width);
  const size_t start_size = out.size();
  ColumnMetaData meta;
  meta.type = col.physical;
  meta.encodings = {Encoding::Plain, Encoding::Rle};
  meta.path = std::move(path);
  meta.codec = limits.codec;
  meta.num_values = col.rows;
  meta.data_page_offset = static_cast<int64_t>(file_offset);
  int64_t uncompressed = 0;
  int64_t nulls = 0;

  std::vector<uint32_t> levels;
  std::vector<uint8_t> page;
  size_t row = 0, value = 0;
  do {
    // The page's rows: until the value bytes or the row limit is reached.
    size_t end = row, bytes = 0, nvals = 0;
    while (end < rows && end - row < limits.page_rows && (bytes < limits.page_bytes || end == row)) {
      const bool present = !col.optional || col.defined[end];
      if (present) {
        bytes += fixed ? width : 4 + col.values.bytes(value + nvals).size();
        ++nvals;
      }
      ++end;
    }
    page.clear();
    if (col.optional) {
      levels.assign(col.defined.begin() + static_cast<ptrdiff_t>(row), col.defined.begin() + static_cast<ptrdiff_t>(end));
      nulls += static_cast<int64_t>((end - row) - nvals);
      append_levels(levels, 1, page);
    }
    if (col.physical == PhysicalType::Boolean) {
      const size_t at = page.size();
      page.resize(at + (nvals + 7) / 8, 0);
      for (size_t k = 0; k < nvals; ++k)
        if (col.values.fixed[value + k]) page[at + k / 8] |= static_cast<uint8_t>(1u << (k % 8));
    } else if (fixed) {
      const uint8_t* src = col.values.fixed.data() + value * width;
      page.insert(page.end(), src, src + nvals * width);
    } else {
      page.reserve(page.size() + bytes);
      for (size_t k = 0; k < nvals; ++k) KX_RETURN_IF_ERROR(append_plain_bytes(col.values.bytes(value + k), page));
    }
    KX_RETURN_IF_ERROR(append_data_page(page, static_cast<int32_t>(end - row), limits.codec, out, uncompressed));
    value += nvals;
    row = end;
  } while (row < rows);

  meta.total_uncompressed_size = uncompressed;
  meta.total_compressed_size = static_cast<int64_t>(out.size() - start_size);
  Statistics stats;
  stats.null_count = nulls;
  meta.statistics = std::move(stats);
  return meta;
}

}  // namespace kxbase::parquet
