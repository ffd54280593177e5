#include "core/pointcloud/laz/chunk_table.h"

#include <algorithm>
#include <string>

#include "core/pointcloud/laz/arithmetic_coder.h"
#include "core/pointcloud/laz/bytes.h"
#include "core/pointcloud/laz/chunk_codec.h"
#include "core/pointcloud/laz/integer_compressor.h"

namespace gorvex::pointcloud::laz {

Result<std::vector<ChunkEntry>> read_chunk_table(const ByteSource& source, uint64_t data_start, uint32_t chunk_size) {
  const uint64_t size = source.size();
  uint8_t word[8];
  if (data_start > size || size - data_start < 8) {
    return kxbase::Err(Error::invalid_data("the point data ends before the chunk table offset"));
  }
  KX_RETURN_IF_ERROR(source.read_exact_at(data_start, std::span<uint8_t>(word, 8)));
  int64_t offset = load<int64_t>(word);
  if (offset == -1) {
    // Written by a streaming writer: the offset follows the table at the end.
    KX_RETURN_IF_ERROR(source.read_exact_at(size - 8, std::span<uint8_t>(word, 8)));
    offset = load<int64_t>(word);
  }
  const uint64_t first_chunk = data_start + 8;
  if (offset < static_cast<int64_t>(first_chunk) || static_cast<uint64_t>(offset) > size ||
      size - static_cast<uint64_t>(offset) < 8) {
    return kxbase::Err(Error::invalid_data("the chunk table offset " + std::to_string(offset) + " lies outside the file"));
  }
  const uint64_t table = static_cast<uint64_t>(offset);
  KX_RETURN_IF_ERROR(source.read_exact_at(table, std::span<uint8_t>(word, 8)));
  const uint32_t version = load<uint32_t>(word);
  const uint32_t count = load<uint32_t>(word + 4);
  if (version != 0) return kxbase::Err(Error::invalid_data("chunk table version " + std::to_string(version) + " is not supported"));
  std::vector<ChunkEntry> entries;
  if (count == 0) return entries;
  // Every chunk holds at least one byte before the table.
  if (count > table - first_chunk) {
    return kxbase::Err(Error::invalid_data("the chunk table lists " + std::to_string(count) + " chunks, more than fit"));
  }
  // Coded entries take at most ~10 bytes each; read no further than the file.
  const uint64_t want = std::min<uint64_t>(size - table - 8, uint64_t{count} * 24 + 64);
  KX_ASSIGN_OR_RETURN(std::vector<uint8_t> coded, source.read_vec(table + 8, want));
  const bool variable = chunk_size == kVariableChunks;
  ArithmeticDecoder dec;
  dec.init(coded);
  IntegerCompressor ic(32, 2, true);
  entries.resize(count);
  int32_t last_points = 0, last_bytes = 0;
  for (uint32_t i = 0; i < count; ++i) {
    if (variable) {
      last_points = ic.decompress(dec, last_points, 0);
      entries[i].points = static_cast<uint32_t>(last_points);
    } else {
      entries[i].points = chunk_size;
    }
    last_bytes = ic.decompress(dec, last_bytes, 1);
    entries[i].bytes = static_cast<uint32_t>(last_bytes);
    if (dec.overrun()) return kxbase::Err(Error::invalid_data("the chunk table ends early"));
  }
  uint64_t end = first_chunk;
  for (const ChunkEntry& e : entries) {
    if (e.bytes > table - end) return kxbase::Err(Error::invalid_data("a chunk runs past the chunk table"));
    end += e.bytes;
  }
  return entries;
}

std::vector<uint8_t> chunk_table_bytes(const std::vector<ChunkEntry>& entries, bool variable) {
  std::vector<uint8_t> out(8, 0);
  store<uint32_t>(out.data(), 0);
  store<uint32_t>(out.data() + 4, static_cast<uint32_t>(entries.size()));
  if (entries.empty()) return out;
  ArithmeticEncoder enc;
  enc.init(&out);
  IntegerCompressor ic(32, 2, false);
  for (size_t i = 0; i < entries.size(); ++i) {
    if (variable) {
      ic.compress(enc, i ? static_cast<int32_t>(entries[i - 1].points) : 0, static_cast<int32_t>(entries[i].points), 0);
    }
    ic.compress(enc, i ? static_cast<int32_t>(entries[i - 1].bytes) : 0, static_cast<int32_t>(entries[i].bytes), 1);
  }
  enc.done();
  return out;
}

}  // namespace gorvex::pointcloud::laz
