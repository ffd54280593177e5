// What the Huffman codes of a deflate stream's first block say about its
// symbols, read from the block header alone (RFC 1951, section 3.2.7),
// without decoding any data: the inflater to use is chosen from it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace kxgeotiff::compression {

// The mean length in bits of the first block's literal/length codes, each
// code weighted as the share 2^-length of the symbols it would code in an
// ideal stream: about 8 for bytes that are all alike likely (noise, float
// mantissas), 4-5 for residuals clustered near zero. None when the zlib
// stream (RFC 1950) needs a preset dictionary or does not begin with a
// block of dynamic codes, or its header is cut short or not a valid code.
std::optional<double> first_block_mean_code_length(std::span<const uint8_t> zlib_stream);

}  // namespace kxgeotiff::compression
