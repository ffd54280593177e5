// The chunk table of chunked LAZ files: an 8-byte offset at the start of the
// point data leads to it; it holds a version (0), the chunk count and, coded
// with the integer compressor, each chunk's byte count (and point count when
// chunks vary in size), each predicted from the previous chunk's.
#pragma once

#include <cstdint>
#include <vector>

#include "core/byte_source.h"
#include "core/error.h"

namespace gorvex::pointcloud::laz {

struct ChunkEntry {
  uint64_t points = 0;
  uint64_t bytes = 0;
};

// The entries of the table whose offset is stored at `data_start`; every
// size is checked against the file before it is used. With a fixed chunk
// size the point counts are chunk_size each (the table does not hold them).
Result<std::vector<ChunkEntry>> read_chunk_table(const ByteSource& source, uint64_t data_start, uint32_t chunk_size);

// The table's bytes (version, count, coded entries).
std::vector<uint8_t> chunk_table_bytes(const std::vector<ChunkEntry>& entries, bool variable);

}  // namespace gorvex::pointcloud::laz
