#include "base/sqlite/wal.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "base/sqlite/format.h"

namespace kxbase::sqlite {

namespace {

constexpr uint32_t kMagicLittle = 0x377f0682;  // checksums over little-endian words
constexpr uint32_t kMagicBig = 0x377f0683;     // checksums over big-endian words
constexpr size_t kWalHeader = 32;
constexpr size_t kFrameHeader = 24;

// SQLite's log checksum: s0 += x[i] + s1; s1 += x[i+1] + s0 over 32-bit words,
// carried from the header through every frame.
void checksum(std::span<const uint8_t> b, bool big, uint32_t& s0, uint32_t& s1) {
  for (size_t i = 0; i + 8 <= b.size(); i += 8) {
    uint32_t x0, x1;
    if (big) {
      x0 = be32(b, i);
      x1 = be32(b, i + 4);
    } else {
      std::memcpy(&x0, b.data() + i, 4);
      std::memcpy(&x1, b.data() + i + 4, 4);
    }
    s0 += x0 + s1;
    s1 += x1 + s0;
  }
}

}  // namespace

std::optional<std::vector<uint8_t>> apply_wal(std::span<const uint8_t> db, std::span<const uint8_t> wal,
                                              uint32_t page_size) {
  if (wal.size() < kWalHeader) return std::nullopt;
  const uint32_t magic = be32(wal, 0);
  if (magic != kMagicLittle && magic != kMagicBig) return std::nullopt;
  const bool big = magic == kMagicBig;
  const uint32_t wal_page = be32(wal, 8);
  if (wal_page != page_size && !(page_size == 65536 && wal_page == 1)) return std::nullopt;
  uint32_t s0 = 0, s1 = 0;
  checksum(wal.subspan(0, 24), big, s0, s1);
  if (s0 != be32(wal, 24) || s1 != be32(wal, 28)) return std::nullopt;
  const uint32_t salt1 = be32(wal, 16), salt2 = be32(wal, 20);

  // Page number -> offset of its latest frame's page data, as of the last commit.
  std::unordered_map<uint32_t, size_t> committed, pending;
  uint32_t db_pages = 0;
  const size_t frame = kFrameHeader + page_size;
  for (size_t at = kWalHeader; at + frame <= wal.size(); at += frame) {
    const std::span<const uint8_t> head = wal.subspan(at, kFrameHeader);
    if (be32(head, 8) != salt1 || be32(head, 12) != salt2) break;
    checksum(head.subspan(0, 8), big, s0, s1);
    checksum(wal.subspan(at + kFrameHeader, page_size), big, s0, s1);
    if (s0 != be32(head, 16) || s1 != be32(head, 20)) break;
    const uint32_t page_no = be32(head, 0);
    if (page_no == 0) break;
    pending[page_no] = at + kFrameHeader;
    if (const uint32_t size = be32(head, 4); size != 0) {
      for (const auto& [p, off] : pending) committed[p] = off;
      pending.clear();
      db_pages = size;
    }
  }
  if (committed.empty()) return std::nullopt;
  std::vector<uint8_t> out(size_t(db_pages) * page_size, 0);
  std::memcpy(out.data(), db.data(), std::min(out.size(), db.size()));
  for (const auto& [p, off] : committed) {
    if (p > db_pages) continue;  // a page the last commit truncated away
    std::memcpy(out.data() + size_t(p - 1) * page_size, wal.data() + off, page_size);
  }
  return out;
}

}  // namespace kxbase::sqlite
