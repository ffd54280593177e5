// Reading every value of one Zarr array: the chunk grid, chunk files, codec
// pipelines and shards, samples placed into one array-sized buffer.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/drivers/zarr/array.h"
#include "core/drivers/zarr/codecs.h"
#include "raster_lib/raster_data.h"

namespace gorvex::drivers::zarr {

// Where decoded samples go: a C-order little-endian buffer of `shape` cells
// whose first cell is the array cell `base` (all zero: the whole array).
// Cells outside [lo, hi) (array coordinates) are never written: that is the
// part of the outermost chunk being decoded that the buffer holds, so that
// chunks decoded at the same time on several threads never touch the same
// cells, even when a crafted shard's inner chunks reach past their shard.
struct ChunkTarget {
  uint8_t* buffer = nullptr;
  std::span<const uint64_t> shape;
  size_t element_size = 1;
  std::span<const uint64_t> lo;
  std::span<const uint64_t> hi;
  std::span<const uint64_t> base;  // empty: the origin
};

// The chunk key of the grid coordinates: prefix + coordinates joined with
// the separator ("0.3", "c/0/3"); prefix + "0" for a zero-dimensional array.
std::string chunk_key(const Array& a, std::span<const uint64_t> coords);

// The largest decoded size a chunk of this pipeline and shape may have;
// saturates instead of overflowing.
uint64_t decoded_bound(const Pipeline& p, std::span<const uint64_t> chunk_shape, size_t element_size);

// Every value of the array in C order. Chunks are read and decoded on the
// worker pool; the error of the lowest chunk in grid order wins. Only a
// missing chunk file means "fill"; any other read failure is an error.
Result<kxraster::RasterData> read_values(const Array& a);

// The values of the box [lo, hi) of the array (one entry per dimension, lo <
// hi <= shape) in C order over the box: only the chunks it meets are read.
Result<kxraster::RasterData> read_region(const Array& a, std::span<const uint64_t> lo,
                                         std::span<const uint64_t> hi);

// Decodes one chunk's bytes (shards recursively) into the target.
Result<void> decode_chunk(const Pipeline& p, Bytes bytes, std::span<const uint64_t> origin,
                          std::span<const uint64_t> chunk_shape, const ChunkTarget& target);

// Bytes of the whole array (product of the shape × element size); Error
// when the product overflows or cannot be held in memory.
Result<uint64_t> array_bytes(const Array& a);

}  // namespace gorvex::drivers::zarr
