// Reading a chunked netCDF-4 dataset without libnetcdf: the stored chunks
// are read with positional reads (or, for datasets with very many chunks,
// fetched raw through libhdf5 under the library lock), then inflated,
// unshuffled, checked and copied into place on the worker pool. Anything
// this path does not handle exactly as the library would is reported, and
// the caller reads the variable through the library instead.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"
#include "core/drivers/netcdf/file_model.h"

namespace gorvex::drivers::netcdf {

// The Fletcher-32 checksum as HDF5 stores it after a filtered chunk: sums
// over big-endian 16-bit words, an odd last byte as the high byte of one.
uint32_t fletcher32(std::span<const unsigned char> bytes);

// Undoes the filters of one stored chunk (bit i of `skipped`: filter i was
// not applied to it) into `out`, which holds data.chunk_bytes(). False when
// the bytes do not decode to exactly one chunk or a checksum differs.
bool unfilter_chunk(const ChunkedData& data, uint32_t skipped, std::span<const unsigned char> stored,
                    unsigned char* out);

// Reads the whole dataset into `dst` (the product of data.shape values of
// data.width bytes, native byte order; the buffer comes zeroed). The reason
// when it cannot: a chunk that does not decode, bytes past the end of the
// file, chunks never written without a fill value, an unexpected chunk list.
// The reason read_chunked gives for a chunk stored without its filters and
// shorter than a chunk: the file is damaged, and libhdf5 would copy a whole
// chunk out of the shorter buffer, so the caller must not hand it the read.
inline constexpr const char* kShortUnfilteredChunk = "a chunk stored without its filters is shorter than a chunk";

kxbase::Result<void, std::string> read_chunked(const std::string& path, uint64_t file_size,
                                               const ChunkedData& data, void* dst);

}  // namespace gorvex::drivers::netcdf
