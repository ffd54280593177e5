// Records of the SQLite 3 file format: a varint header of serial types
// followed by the value bodies. Decoding never fails: a body that runs past
// the payload reads as zero or empty of its kind, and the read position still
// advances by the body's declared size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "base/sqlite/value.h"

namespace kxbase::sqlite {

// Body bytes of a serial type.
size_t serial_size(uint64_t serial_type);

struct RecordHeader {
  std::vector<uint64_t> types;
  size_t header_len = 0;  // where the bodies start, as stored
};
RecordHeader record_types(std::span<const uint8_t> payload);

// The value of a serial type at `offset` and the body size of the type. Text
// is decoded from the database's encoding to UTF-8 with U+FFFD for invalid
// sequences, or with `raw_text` kept byte for byte.
std::pair<Value, size_t> decode_value(std::span<const uint8_t> payload, uint64_t serial_type, size_t offset,
                                      bool raw_text = false, TextEncoding encoding = TextEncoding::Utf8);
std::vector<Value> decode_record(std::span<const uint8_t> payload, bool raw_text = false,
                                 TextEncoding encoding = TextEncoding::Utf8);
// One value without decoding the others; Null past the record's end.
Value record_column(std::span<const uint8_t> payload, size_t column, TextEncoding encoding = TextEncoding::Utf8);
// UTF-16 text bytes as UTF-8, U+FFFD for unpaired surrogates and an odd last byte.
std::string utf16_text(std::span<const uint8_t> bytes, bool big_endian);

// Which integer widths a writer uses. The file format has 1, 2, 3, 4, 6 and
// 8-byte integers; some writers keep to the even widths 1, 2, 4 and 8.
enum class IntegerWidths { All, NoThreeOrSixBytes };
std::vector<uint8_t> encode_record(std::span<const Value> values, IntegerWidths widths = IntegerWidths::All);

// A record built value by value, without a Value per column: the bytes
// encode_record gives for the same values. Reusable: finish empties it.
class RecordEncoder {
 public:
  explicit RecordEncoder(IntegerWidths widths = IntegerWidths::All) : odd_(widths == IntegerWidths::All) {}
  void null() { types_.push_back(0); }
  void integer(int64_t x);
  void real(double r);
  void text(std::string_view t) { bytes(13, t.data(), t.size()); }
  void blob(std::span<const uint8_t> b) { bytes(12, b.data(), b.size()); }
  // A blob of n bytes left for the caller to fill, valid until the next call.
  uint8_t* blob(size_t n);
  // Appends the record to `out`.
  void finish(std::vector<uint8_t>& out);

 private:
  void bytes(uint64_t base, const void* data, size_t n);
  bool odd_;
  std::vector<uint8_t> types_, body_;
};

}  // namespace kxbase::sqlite
