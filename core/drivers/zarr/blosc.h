// Blosc version 1 containers and the BloscLZ inner format, decoded by our own
// code: the 16-byte header, the block offset table, one or `typesize` streams
// per block each compressed with the inner codec named in the header
// (BloscLZ, LZ4, zlib or Zstandard), then the byte or bit shuffle undone.
//
// The container layout follows the published Blosc 1 format description.
// Departures from the reference decoder, on purpose: the version bytes and
// the compressed size field are not checked, and an inner stream that
// decodes to more than its share of the block is cut rather than refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/error.h"

namespace gorvex::drivers::zarr {

// The decoded bytes of a container. A header whose nbytes exceeds `limit`
// (the size the caller expects) is refused with InvalidData "Zarr: decoded
// data exceed {limit} bytes" before anything is allocated.
Result<std::vector<uint8_t>> blosc_decompress(const uint8_t* data, size_t size, uint64_t limit);

// The same into `out`, whose storage is reused (its old bytes are lost).
Result<void> blosc_decompress_into(const uint8_t* data, size_t size, uint64_t limit, std::vector<uint8_t>& out);

// One BloscLZ stream. `expected` only sizes the first allocation; the output
// stops growing at `cap` bytes (the stream is then cut, as the container
// cuts every stream to its share). Corrupt input: InvalidData
// "Zarr: BloscLZ: corrupt stream".
Result<std::vector<uint8_t>> blosclz_decompress(const uint8_t* data, size_t size, size_t expected,
                                                size_t cap = SIZE_MAX);

}  // namespace gorvex::drivers::zarr
