// The byte codecs of TIFF chunks.
//
// LZW and PackBits are written here; deflate and Zstandard wrap libdeflate,
// ISA-L, zlib and libzstd. The core's GeoTIFF reader and writer and the
// library's own codecs share them. Decoders take the number of bytes the
// chunk should unpack to and never produce more: data beyond it is ignored,
// so a hostile stream cannot make them allocate without bound. Every function keeps its state
// local, so any number of threads may code at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"

struct libdeflate_decompressor;

namespace kxgeotiff::compression {

// A codec failure: its message only; callers add context.
struct CodecError {
  std::string message;
};
template <class T>
using CodecResult = kxbase::Result<T, CodecError>;

// TIFF LZW (TIFF 6.0, section 13): 8-bit alphabet, codes of 9 to 12 bits
// packed most significant bit first, the code width growing one code before
// the table fills, Clear (256) first and End of Information (257) last.
std::vector<uint8_t> lzw_encode(std::span<const uint8_t> in);
// Stops at End of Information, at the end of the input, or when `max_out`
// bytes are produced. A code that is not yet defined is an error.
CodecResult<std::vector<uint8_t>> lzw_decode(std::span<const uint8_t> in, size_t max_out);

// PackBits (Apple Technical Note TN1023, TIFF 6.0 section 9). The encoder
// writes runs of `min_run` or more equal bytes (at least 2) as repeat
// packets and everything else as literals of at most 128 bytes.
std::vector<uint8_t> packbits_encode(std::span<const uint8_t> in, size_t min_run = 3);
// Decodes packets while fewer than `stop_at` bytes are out; each packet is
// stored whole as far as `out` has room. Returns the bytes stored.
CodecResult<size_t> packbits_decode_runs(std::span<const uint8_t> in, std::span<uint8_t> out, size_t stop_at);
// Stops at the end of the input or at `max_out` bytes; a literal or repeat
// cut off by the end of the input is an error.
CodecResult<std::vector<uint8_t>> packbits_decode(std::span<const uint8_t> in, size_t max_out);

// Decoders into a caller's buffer: they fill at most out.size() bytes and
// return how many they wrote.
CodecResult<size_t> lzw_decode_into(std::span<const uint8_t> in, std::span<uint8_t> out);
CodecResult<size_t> packbits_decode_into(std::span<const uint8_t> in, std::span<uint8_t> out);
CodecResult<size_t> zlib_decode_into(std::span<const uint8_t> in, std::span<uint8_t> out);
CodecResult<size_t> zstd_decode_into(std::span<const uint8_t> in, std::span<uint8_t> out);

// This thread's libdeflate decompressor, kept from call to call: allocating
// one per chunk costs more than small chunks take to inflate. Null when it
// cannot be allocated.
libdeflate_decompressor* thread_decompressor();

// A zlib stream (RFC 1950) at the given level.
CodecResult<std::vector<uint8_t>> zlib_encode(std::span<const uint8_t> in, int level);
// Inflates a zlib stream into at most `max_out` bytes.
CodecResult<std::vector<uint8_t>> zlib_decode(std::span<const uint8_t> in, size_t max_out);

// One Zstandard frame at the given level.
CodecResult<std::vector<uint8_t>> zstd_encode(std::span<const uint8_t> in, int level);
CodecResult<std::vector<uint8_t>> zstd_decode(std::span<const uint8_t> in, size_t max_out);

}  // namespace kxgeotiff::compression
