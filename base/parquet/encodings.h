// Parquet value and level encodings: PLAIN, the RLE/bit-packed hybrid
// (levels, dictionary indices, booleans), DELTA_BINARY_PACKED,
// DELTA_LENGTH_BYTE_ARRAY, DELTA_BYTE_ARRAY and BYTE_STREAM_SPLIT. Decoders
// append to a ValueBuffer and fail with InvalidData when the encoded data
// runs out before the requested count.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/no_init_allocator.h"
#include "base/parquet/error.h"
#include "base/parquet/metadata.h"

namespace kxbase::parquet {

// Decoded values of one leaf column: fixed-width values packed back to back
// (`width` bytes each; booleans one byte 0/1), or byte arrays as offsets into
// `data` (width 0). The decoders write every slot they size, so the
// buffers are not cleared first: a page's values are written once, not
// zeroed and then written.
struct ValueBuffer {
  int width = 0;
  NoInitVector<uint8_t> fixed;
  NoInitVector<int64_t> offsets{0};
  NoInitVector<uint8_t> data;

  size_t size() const { return width ? fixed.size() / static_cast<size_t>(width) : offsets.size() - 1; }
  std::string_view bytes(size_t i) const {
    return {reinterpret_cast<const char*>(data.data() + offsets[i]), static_cast<size_t>(offsets[i + 1] - offsets[i])};
  }
  void append_bytes(const uint8_t* p, size_t n) {
    append_copy(data, p, n);
    offsets.push_back(static_cast<int64_t>(data.size()));
  }
  // Appends values[indices[k]] for every k (dictionary pages).
  Result<void> gather(const ValueBuffer& dict, std::span<const uint32_t> indices);
};

// The value width in bytes of a physical type (0 for byte arrays).
int value_width(PhysicalType type, int32_t type_length);

// The RLE/bit-packed hybrid over a buffer (no length prefix).
class RleDecoder {
 public:
  RleDecoder(std::span<const uint8_t> data, int bit_width) : d_(data), width_(bit_width) {}
  // Decodes exactly out.size() values.
  Result<void> get(std::span<uint32_t> out);
  // The value of the first n, when the data starts with a repeated run of
  // at least n values (a page of levels without nulls); none otherwise.
  // Reads nothing for get.
  std::optional<uint32_t> leading_run(size_t n) const;

 private:
  Result<void> next_run();
  std::span<const uint8_t> d_;
  size_t pos_ = 0;
  int width_;
  uint64_t rle_left_ = 0;
  uint32_t rle_value_ = 0;
  uint64_t packed_left_ = 0;  // values left in the current bit-packed run
  size_t packed_pos_ = 0;     // byte offset of the current bit-packed run
  uint64_t packed_index_ = 0; // next value within that run
};

// PLAIN: `n` values of the buffer's kind from `data`; `consumed` gets the bytes used.
Result<void> decode_plain(std::span<const uint8_t> data, size_t n, PhysicalType type, ValueBuffer& out,
                          size_t* consumed = nullptr);
Result<void> decode_delta_binary_packed(std::span<const uint8_t> data, size_t n, bool int32, ValueBuffer& out,
                                        size_t* consumed = nullptr);
Result<void> decode_delta_length_byte_array(std::span<const uint8_t> data, size_t n, ValueBuffer& out);
Result<void> decode_delta_byte_array(std::span<const uint8_t> data, size_t n, ValueBuffer& out);
Result<void> decode_byte_stream_split(std::span<const uint8_t> data, size_t n, ValueBuffer& out);

// Writing: the RLE/bit-packed hybrid of `values` at `bit_width`, appended to out.
void encode_rle(std::span<const uint32_t> values, int bit_width, std::vector<uint8_t>& out);
// The number of bits that hold values up to max_value.
int bit_width_of(uint64_t max_value);

}  // namespace kxbase::parquet
