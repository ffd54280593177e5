#include "core/drivers/zarr/chunks.h"

#include <gtest/gtest.h>

#include <cstring>

namespace gorvex::drivers::zarr {
namespace {

// A 1-byte-sample target over a shape, every cell starting at 0xEE.
struct Target {
  std::vector<uint64_t> shape;
  std::vector<uint8_t> cells;
  std::vector<uint64_t> lo, hi;
  explicit Target(std::vector<uint64_t> s, size_t element = 1) : shape(std::move(s)), lo(shape.size(), 0), hi(shape) {
    uint64_t n = element;
    for (auto x : shape) n *= x;
    cells.assign(n, 0xEE);
  }
  ChunkTarget target(size_t element = 1) { return ChunkTarget{cells.data(), shape, element, lo, hi}; }
};

Bytes bytes(std::initializer_list<int> v) {
  Bytes b;
  for (int x : v) b.push_back(static_cast<uint8_t>(x));
  return b;
}

TEST(ZarrChunks, PlacesClipsTransposesAndSwaps) {
  // A 4 x 4 chunk at (2, 2) of a 3 x 3 array: only its top-left cell is inside.
  Target t({3, 3});
  Pipeline raw;
  Bytes full(16);
  for (int i = 0; i < 16; ++i) full[i] = static_cast<uint8_t>(i);
  const std::vector<uint64_t> origin{2, 2}, shape{4, 4};
  ASSERT_TRUE(decode_chunk(raw, full, origin, shape, t.target()).ok());
  EXPECT_EQ(t.cells[8], 0);
  EXPECT_EQ(t.cells[7], 0xEE);

  // "F" order: stored bytes 1..6 of a 2 x 3 chunk are the rows 1 3 5 and 2 4 6.
  Target f({2, 3});
  Pipeline fp;
  fp.transpose = std::vector<size_t>{1, 0};
  const std::vector<uint64_t> zero{0, 0}, s23{2, 3};
  ASSERT_TRUE(decode_chunk(fp, bytes({1, 2, 3, 4, 5, 6}), zero, s23, f.target()).ok());
  EXPECT_EQ(f.cells, bytes({1, 3, 5, 2, 4, 6}));

  // A big-endian 16-bit sample 01 02 is 258.
  Target be({1, 1}, 2);
  Pipeline bp;
  bp.little_endian = false;
  const std::vector<uint64_t> one{1, 1};
  ASSERT_TRUE(decode_chunk(bp, bytes({1, 2}), zero, one, be.target(2)).ok());
  uint16_t v;
  std::memcpy(&v, be.cells.data(), 2);
  EXPECT_EQ(v, 258);
}

TEST(ZarrChunks, SizeAndCodecErrors) {
  Target t({4, 4});
  Pipeline raw;
  const std::vector<uint64_t> zero{0, 0}, four{4, 4};
  EXPECT_EQ(decode_chunk(raw, Bytes(15, 1), zero, four, t.target()).error().text(), "Zarr: holds 15 bytes, expected 16");
  EXPECT_TRUE(decode_chunk(raw, Bytes(17, 1), zero, four, t.target()).ok());  // extra bytes are ignored
  Pipeline crc;
  crc.codecs = {BytesCodec::Crc32c};
  EXPECT_EQ(decode_chunk(crc, Bytes(3, 1), zero, four, t.target()).error().text(),
            "Zarr: crc32c: 3 bytes cannot hold the checksum");
  Pipeline lz4;
  lz4.codecs = {BytesCodec::Lz4};
  EXPECT_EQ(decode_chunk(lz4, Bytes(3, 1), zero, four, t.target()).error().text(),
            "Zarr: LZ4: expected another byte, found none");
  Pipeline z;
  z.codecs = {BytesCodec::Zstd};
  EXPECT_EQ(decode_chunk(z, bytes({1, 2, 3, 4, 5}), zero, four, t.target()).error().kind(), Error::Kind::InvalidData);
}

// Bytes followed by their CRC32C, little-endian, as the crc32c codec stores them.
Bytes with_crc32c(Bytes b) {
  const uint32_t c = crc32c(b.data(), b.size());
  for (int k = 0; k < 4; ++k) b.push_back(static_cast<uint8_t>(c >> (8 * k)));
  return b;
}

TEST(ZarrChunks, Crc32cTrailersAreVerified) {
  // The check value of the Castagnoli CRC (RFC 3720, B.4).
  const std::string nine = "123456789";
  EXPECT_EQ(crc32c(reinterpret_cast<const uint8_t*>(nine.data()), nine.size()), 0xE3069283u);
  Target t({2, 2});
  const std::vector<uint64_t> zero{0, 0}, two{2, 2};
  Pipeline crc;
  crc.codecs = {BytesCodec::Crc32c};
  ASSERT_TRUE(decode_chunk(crc, with_crc32c(bytes({1, 2, 3, 4})), zero, two, t.target()).ok());
  EXPECT_EQ(t.cells, bytes({1, 2, 3, 4}));
  // One flipped bit in the data, then in the checksum: both are refused, not read as data.
  for (size_t at : {1u, 5u}) {
    Bytes damaged = with_crc32c(bytes({1, 2, 3, 4}));
    damaged[at] ^= 0x10;
    Target u({2, 2});
    auto out = decode_chunk(crc, damaged, zero, two, u.target());
    ASSERT_FALSE(out.ok()) << at;
    EXPECT_EQ(out.error().text(), "Zarr: crc32c: the stored checksum does not match the data");
    EXPECT_EQ(out.error().kind(), Error::Kind::InvalidData);
  }
}

// A shard of 2 x 2 inner chunks of 1 x 1 over a 2 x 2 array.
Bytes shard(const std::vector<std::pair<uint64_t, uint64_t>>& index, const Bytes& payload, bool at_start, bool crc) {
  Bytes idx;
  for (auto [off, len] : index)
    for (uint64_t v : {off, len})
      for (int k = 0; k < 8; ++k) idx.push_back(static_cast<uint8_t>(v >> (8 * k)));
  if (crc) {
    const uint32_t c = crc32c(idx.data(), idx.size());
    for (int k = 0; k < 4; ++k) idx.push_back(static_cast<uint8_t>(c >> (8 * k)));
  }
  Bytes out = at_start ? idx : payload;
  const Bytes& tail = at_start ? payload : idx;
  out.insert(out.end(), tail.begin(), tail.end());
  return out;
}

TEST(ZarrChunks, ShardsWithTheIndexAtEitherEnd) {
  const uint64_t none = UINT64_MAX;
  for (bool at_start : {true, false})
    for (bool crc : {false, true}) {
      auto s = std::make_shared<Shard>();
      s->chunk_shape = {1, 1};
      s->index_at_start = at_start;
      s->index_crc32c = crc;
      Pipeline p;
      p.shard = s;
      const uint64_t base = at_start ? 64 + (crc ? 4 : 0) : 0;
      Target t({2, 2});
      const std::vector<uint64_t> zero{0, 0}, two{2, 2};
      auto ok = decode_chunk(p, shard({{base + 2, 1}, {none, none}, {base, 1}, {base + 1, 1}}, bytes({7, 8, 9}), at_start, crc),
                             zero, two, t.target());
      ASSERT_TRUE(ok.ok()) << ok.error();
      EXPECT_EQ(t.cells, bytes({9, 0xEE, 7, 8})) << at_start << crc;
      auto out = decode_chunk(p, shard({{base + 2, 1000}, {none, none}, {none, none}, {none, none}}, bytes({7, 8, 9}), at_start, crc),
                              zero, two, t.target());
      EXPECT_EQ(out.error().text(), "Zarr: shard index out of range");
      if (crc) {
        // A damaged index would send the reads to the wrong bytes.
        Bytes damaged = shard({{base + 2, 1}, {none, none}, {base, 1}, {base + 1, 1}}, bytes({7, 8, 9}), at_start, crc);
        damaged[at_start ? 0 : 3] ^= 1;
        auto bad = decode_chunk(p, damaged, zero, two, t.target());
        ASSERT_FALSE(bad.ok()) << at_start;
        EXPECT_EQ(bad.error().text(), "Zarr: crc32c: the stored checksum does not match the data");
      }
    }
  auto s = std::make_shared<Shard>();
  s->chunk_shape = {2, 2};
  Pipeline p;
  p.shard = s;
  Target t({2, 2});
  const std::vector<uint64_t> zero{0, 0}, two{2, 2};
  EXPECT_EQ(decode_chunk(p, Bytes(10), zero, two, t.target()).error().text(), "Zarr: shard smaller than its index");
}

TEST(ZarrChunks, KeysAndDecodedBounds) {
  Array a;
  a.separator = "/";
  a.chunk_key_prefix = "c/";
  const std::vector<uint64_t> c{0, 3};
  EXPECT_EQ(chunk_key(a, c), "c/0/3");
  EXPECT_EQ(chunk_key(a, {}), "c/0");
  a.separator = ".";
  a.chunk_key_prefix = "";
  EXPECT_EQ(chunk_key(a, c), "0.3");
  Pipeline raw;
  const std::vector<uint64_t> huge{UINT64_MAX / 2, 4};
  EXPECT_EQ(decoded_bound(raw, huge, 8), UINT64_MAX);  // saturates
}

}  // namespace
}  // namespace gorvex::drivers::zarr
