// Page compression codecs. Decompression is bounded by the page header's
// uncompressed size: a page that inflates to any other size is invalid.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "base/parquet/error.h"
#include "base/parquet/metadata.h"

namespace kxbase::parquet {

// Decompresses `in` into exactly `expected` bytes.
Result<std::vector<uint8_t>> decompress(Codec codec, std::span<const uint8_t> in, size_t expected);
// The same into `out`, resized to `expected`: a buffer reused page after
// page is not allocated (and faulted in) again each time.
Result<void> decompress_into(Codec codec, std::span<const uint8_t> in, size_t expected, std::vector<uint8_t>& out);
// Compresses `in` (Uncompressed copies); Snappy, Gzip and Zstd are written.
Result<std::vector<uint8_t>> compress(Codec codec, std::span<const uint8_t> in);
// The same into `scratch`, which only grows (so a buffer kept between pages
// is neither allocated nor cleared again); the compressed bytes are the
// returned span: of `scratch`, or `in` itself for Uncompressed.
Result<std::span<const uint8_t>> compress_into(Codec codec, std::span<const uint8_t> in,
                                               std::vector<uint8_t>& scratch);

}  // namespace kxbase::parquet
