#include "base/sqlite/format.h"

#include <bit>
#include <cstring>

namespace kxbase::sqlite {

std::optional<HeaderError> check_header(std::span<const uint8_t> bytes, FileHeader& out) {
  if (bytes.size() < kFileHeaderSize || std::memcmp(bytes.data(), kMagic, 16) != 0)
    return HeaderError{HeaderFault::NotSqlite};
  const uint32_t raw = be16(bytes, 16);
  const uint32_t page_size = raw == 1 ? 65536 : raw;
  if (page_size < 512 || page_size > 65536 || !std::has_single_bit(page_size))
    return HeaderError{HeaderFault::BadPageSize, page_size};
  const uint32_t usable = page_size - bytes[20];
  if (usable < 480) return HeaderError{HeaderFault::UsableTooSmall, usable};
  const uint32_t encoding = be32(bytes, 56);
  out = FileHeader{page_size, usable, encoding == 2 || encoding == 3 ? encoding : 1};
  return std::nullopt;
}

void put_varint(std::vector<uint8_t>& out, uint64_t v) {
  if (v >= (uint64_t{1} << 56)) {
    uint8_t b[9];
    b[8] = static_cast<uint8_t>(v);
    v >>= 8;
    for (int i = 7; i >= 0; --i) {
      b[i] = static_cast<uint8_t>((v & 0x7f) | 0x80);
      v >>= 7;
    }
    out.insert(out.end(), b, b + 9);
    return;
  }
  uint8_t b[8];
  int n = 0;
  do {
    b[n++] = static_cast<uint8_t>(v & 0x7f);
    v >>= 7;
  } while (v);
  for (int i = n - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(b[i] | (i ? 0x80 : 0)));
}

size_t varint_len(uint64_t v) {
  if (v >= (uint64_t{1} << 56)) return 9;
  size_t n = 1;
  while (v >>= 7) ++n;
  return n;
}

}  // namespace kxbase::sqlite
