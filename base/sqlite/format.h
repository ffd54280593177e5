// The byte-level rules of the SQLite 3 database file format shared by every
// engine in the tree: the file header, b-tree page layout, varints and the
// split of a payload between its cell and an overflow chain. All multi-byte
// integers of the format are big-endian.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace kxbase::sqlite {

inline constexpr char kMagic[16] = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f', 'o', 'r', 'm', 'a', 't', ' ', '3', '\0'};
inline constexpr size_t kFileHeaderSize = 100;

// B-tree page kinds.
inline constexpr uint8_t kInteriorIndex = 2;
inline constexpr uint8_t kInteriorTable = 5;
inline constexpr uint8_t kLeafIndex = 10;
inline constexpr uint8_t kLeafTable = 13;

// Page 1 carries the file header before its b-tree header.
inline constexpr size_t header_offset(uint32_t page_no) { return page_no == 1 ? kFileHeaderSize : 0; }

inline uint16_t be16(std::span<const uint8_t> b, size_t at) {
  return static_cast<uint16_t>((b[at] << 8) | b[at + 1]);
}
inline uint32_t be32(std::span<const uint8_t> b, size_t at) {
  return (uint32_t(b[at]) << 24) | (uint32_t(b[at + 1]) << 16) | (uint32_t(b[at + 2]) << 8) | b[at + 3];
}
inline void put16(uint8_t* p, size_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
inline void put32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

// What the reader needs of the 100-byte file header.
struct FileHeader {
  uint32_t page_size = 0;    // 512 to 65536, a power of two
  uint32_t usable_size = 0;  // page size less the reserved bytes, at least 480
  // Offset 56: 1 UTF-8, 2 UTF-16le, 3 UTF-16be (0, an empty database, and
  // unknown values read as UTF-8).
  uint32_t text_encoding = 1;
};
enum class HeaderFault { NotSqlite, BadPageSize, UsableTooSmall };
struct HeaderError {
  HeaderFault fault;
  uint32_t value = 0;  // the page size or usable size refused
};
// The magic, the page size (1 meaning 65536) and the reserved bytes. A usable
// size below 480 breaks the payload rule below, and no SQLite writes one.
std::optional<HeaderError> check_header(std::span<const uint8_t> bytes, FileHeader& out);

struct Varint {
  int64_t value = 0;
  size_t len = 0;
};

// The varint at `pos`: 1 to 8 bytes of 7 bits while the top bit is set, then
// a ninth byte of 8 bits. None when the bytes end first.
inline std::optional<Varint> varint(std::span<const uint8_t> bytes, size_t pos) {
  uint64_t v = 0;
  for (size_t i = 0; i < 9; ++i) {
    if (pos + i >= bytes.size()) return std::nullopt;
    const uint8_t b = bytes[pos + i];
    if (i == 8) return Varint{static_cast<int64_t>((v << 8) | b), 9};
    v = (v << 7) | (b & 0x7f);
    if (!(b & 0x80)) return Varint{static_cast<int64_t>(v), i + 1};
  }
  return std::nullopt;
}

// The shortest varint of `v` (nine bytes from 2^56 on).
void put_varint(std::vector<uint8_t>& out, uint64_t v);
size_t varint_len(uint64_t v);

// Largest payload a table leaf cell keeps whole: U - 35.
inline constexpr uint64_t max_local_table(uint64_t usable) { return usable - 35; }
// Largest payload an index cell keeps whole: (U - 12) * 64 / 255 - 23.
inline constexpr uint64_t max_local_index(uint64_t usable) { return (usable - 12) * 64 / 255 - 23; }
// The bytes of a payload of `length` kept in its cell when at most `max_local`
// may stay there; the rest goes to overflow pages of U - 4 bytes each.
inline constexpr uint64_t local_size(uint64_t length, uint64_t usable, uint64_t max_local) {
  if (length <= max_local) return length;
  const uint64_t m = ((usable - 12) * 32 / 255) - 23;
  const uint64_t k = m + ((length - m) % (usable - 4));
  return k <= max_local ? k : m;
}

}  // namespace kxbase::sqlite
