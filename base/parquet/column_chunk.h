// One column chunk decoded: its definition and repetition levels and its
// non-null values, page by page (dictionary pages, data pages v1 and v2,
// every codec and value encoding the engine knows).
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "base/parquet/error.h"
#include "base/parquet/encodings.h"
#include "base/parquet/metadata.h"
#include "base/parquet/schema.h"

namespace kxbase::parquet {

struct LeafData {
  // One entry per level slot; empty when the leaf's maximum level is 0.
  std::vector<uint16_t> def, rep;
  int64_t levels = 0;
  ValueBuffer values;  // only the values whose definition level is the maximum
};

// The byte range of a chunk in the file (dictionary page first when there is one).
struct ChunkRange {
  uint64_t offset = 0;
  uint64_t length = 0;
};
Result<ChunkRange> chunk_range(const ColumnMetaData& meta, uint64_t file_size);

Result<LeafData> read_column_chunk(std::span<const uint8_t> chunk, const ColumnMetaData& meta, const Leaf& leaf);

// The same chunk one data page at a time: `page` gets each page's levels and
// values (`levels` its level count), in buffers that are reused for the
// next page, so a caller that copies the values out keeps only one page's
// worth of decoded memory instead of the whole chunk's. Pages decode a batch
// at a time on the pool; `ready`, when given, runs there too, for each page
// of the batch as soon as it is decoded (at once, in no order), before
// `page` takes the batch's pages in order, each the same LeafData object
// `ready` saw.
Result<void> for_each_page(std::span<const uint8_t> chunk, const ColumnMetaData& meta, const Leaf& leaf,
                           const std::function<Result<void>(LeafData&)>& page,
                           const std::function<void(LeafData&)>& ready = {});

}  // namespace kxbase::parquet
