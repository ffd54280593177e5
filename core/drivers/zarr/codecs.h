// The bytes-to-bytes codecs of Zarr chunks: zlib, gzip, Zstandard (any number
// of concatenated frames), LZ4 (a 4-byte size prefix and one raw block), the
// CRC32C trailer and Blosc (blosc.h).
//
// Every decoder is given the most bytes its output may hold: sizes written
// inside a chunk (an LZ4 prefix, a Blosc nbytes, a zstd frame header) or the
// length a deflate stream inflates to are untrusted, and a crafted chunk must
// not exhaust memory.
#pragma once

#include <cstdint>
#include <vector>

#include "core/drivers/zarr/array.h"

namespace gorvex::drivers::zarr {

using Bytes = std::vector<uint8_t>;

// A decoder's output when it stopped at its bound: `more` says that the
// input would have produced further bytes.
struct Bounded {
  Bytes bytes;
  bool more = false;
};

// Undoes one codec. Output beyond `limit` bytes is refused with InvalidData
// "Zarr: decoded data exceed {limit} bytes".
Result<Bytes> decompress(BytesCodec codec, Bytes bytes, uint64_t limit);

// CRC32C (Castagnoli) of the bytes, as the crc32c codec stores it.
uint32_t crc32c(const uint8_t* data, size_t size);

// Checks the 4-byte little-endian CRC32C that ends the bytes against the bytes
// before it: InvalidData "Zarr: crc32c: ..." when it is missing or differs.
Result<void> check_crc32c_trailer(const uint8_t* data, size_t size);

// Every Zstandard frame of the input, concatenated, cut at `limit`. A frame
// that cannot be started: InvalidData "Zarr: zstd: {}"; damaged content: Io.
Result<Bounded> zstd_decode(const uint8_t* data, size_t size, uint64_t limit);

// The same into dst[0, cap): the bytes it gave.
Result<size_t> zstd_decode_to(const uint8_t* data, size_t size, uint8_t* dst, size_t cap);

// A buffer this thread let go of earlier (empty, or holding old bytes), and
// one to keep for later: chunk reads reuse their pages from chunk to chunk.
Bytes take_buffer();
void keep_buffer(Bytes&& b);

// One zlib (RFC 1950) or gzip (RFC 1952) member inflated to its end or to
// `limit`; bytes after it are ignored. A damaged stream is Io.
Result<Bounded> inflate_bounded(const uint8_t* data, size_t size, bool gzip, uint64_t limit);

}  // namespace gorvex::drivers::zarr
