#include "core/drivers/zarr/blosc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace gorvex::drivers::zarr {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes le32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }

// A container: header, offsets, then the given streams of each block.
Bytes container(uint8_t version, uint8_t flags, uint8_t typesize, uint32_t nbytes, uint32_t blocksize,
                const std::vector<std::vector<Bytes>>& blocks) {
  Bytes out{version, 1, flags, typesize};
  for (uint32_t v : {nbytes, blocksize, 0u}) {
    const Bytes b = le32(v);
    out.insert(out.end(), b.begin(), b.end());
  }
  size_t pos = 16 + 4 * blocks.size();
  for (const auto& streams : blocks) {
    const Bytes b = le32(static_cast<uint32_t>(pos));
    out.insert(out.end(), b.begin(), b.end());
    for (const auto& s : streams) pos += 4 + s.size();
  }
  for (const auto& streams : blocks)
    for (const auto& s : streams) {
      const Bytes n = le32(static_cast<uint32_t>(s.size()));
      out.insert(out.end(), n.begin(), n.end());
      out.insert(out.end(), s.begin(), s.end());
    }
  return out;
}

Result<Bytes> decode(const Bytes& b, uint64_t limit = 1 << 20) { return blosc_decompress(b.data(), b.size(), limit); }

Bytes range(size_t n, uint8_t start = 0) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = uint8_t(start + i);
  return b;
}

TEST(BloscLz, DecodesLiteralsAndOverlappingMatches) {
  struct Case {
    Bytes in;
    std::string out;  // empty: corrupt
  };
  const Case cases[] = {
      {{0x02, 'a', 'b', 'c'}, "abc"},
      {{0x00, 'a', 0x20, 0x00}, "aaaa"},
      {{0x00, 'a', 0x20, 0x01}, ""},                    // distance 2 > 1 byte written
      {{}, ""},                                          // empty
      {{0x01, 'a', 'b', 0xE0, 0xFF}, ""},                // ends inside a length extension
      {{0x01, 'a', 'b', 0xE0, 0x01}, ""},                // ends before its distance byte
      {{0x01, 'a', 'b', 0x3F, 0xFF, 0x00}, ""},          // far match without its two bytes
      {{0x01, 'a', 'b', 0xE0, 0x02, 0x01}, "ababababababa"},  // len 6 + 2 extended: 11 bytes at distance 2
      {{0x05, 'a'}, ""},                                 // literal run past the end
  };
  for (const auto& c : cases) {
    auto r = blosclz_decompress(c.in.data(), c.in.size(), 16);
    if (c.out.empty()) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().text(), "Zarr: BloscLZ: corrupt stream");
    } else {
      ASSERT_TRUE(r.ok()) << r.error();
      EXPECT_EQ(std::string(r->begin(), r->end()), c.out);
    }
  }
}

TEST(Blosc, MemcpyedContainersAndTruncations) {
  Bytes empty{2, 1, 0x02, 1, 0, 0, 0, 0, 0, 0, 0, 0, 16, 0, 0, 0};
  EXPECT_TRUE(decode(empty)->empty());
  Bytes four = container(2, 0x02 | 0x01, 2, 4, 4, {});  // memcpyed wins over the shuffle flag
  for (uint8_t b : {1, 2, 3, 4}) four.push_back(b);
  EXPECT_EQ(*decode(four), (Bytes{1, 2, 3, 4}));
  four.pop_back();
  EXPECT_EQ(decode(four).error().text(), "Zarr: Blosc: truncated data");
  EXPECT_EQ(decode(Bytes(15)).error().text(), "Zarr: Blosc: truncated header");

  Bytes c = container(2, 0, 1, 8, 8, {{range(8)}});
  EXPECT_EQ(*decode(c), range(8));
  EXPECT_EQ(decode(Bytes(c.begin(), c.begin() + 16)).error().text(), "Zarr: Blosc: truncated block offsets");
  EXPECT_EQ(decode(Bytes(c.begin(), c.begin() + 22)).error().text(), "Zarr: Blosc: truncated block");
  EXPECT_EQ(decode(Bytes(c.begin(), c.end() - 1)).error().text(), "Zarr: Blosc: truncated stream");
  Bytes code2 = container(2, 2 << 5, 1, 8, 8, {{{1, 2, 3}}});
  EXPECT_EQ(decode(code2).error().text(), "Blosc compressor 2 is not supported");
  EXPECT_EQ(decode(c, 7).error().text(), "Zarr: decoded data exceed 7 bytes");
}

TEST(Blosc, SplitsBlocksByTypesizeOnlyWhenEligible) {
  // typesize 4, blocksize 1024: four streams of 256 bytes, stored as they are.
  Bytes block = range(1024);
  std::vector<Bytes> split;
  for (size_t s = 0; s < 4; ++s) split.emplace_back(block.begin() + s * 256, block.begin() + (s + 1) * 256);
  EXPECT_EQ(*decode(container(2, 0, 4, 1024, 1024, {split})), block);
  // "Don't split", or blocksize / typesize below 128: one stream.
  EXPECT_EQ(*decode(container(2, 0x10, 4, 1024, 1024, {{block}})), block);
  Bytes small = range(256);
  EXPECT_EQ(*decode(container(2, 0, 4, 256, 256, {{small}})), small);
  // 1500 bytes in 1024-byte blocks: the 476-byte leftover block is one stream.
  Bytes all = range(1500);
  std::vector<Bytes> first;
  for (size_t s = 0; s < 4; ++s) first.emplace_back(all.begin() + s * 256, all.begin() + (s + 1) * 256);
  EXPECT_EQ(*decode(container(2, 0, 4, 1500, 1024, {first, {Bytes(all.begin() + 1024, all.end())}})), all);
}

TEST(Blosc, UndoesByteAndBitShuffle) {
  EXPECT_EQ(*decode(container(2, 0x01, 2, 8, 8, {{{'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H'}}})),
            (Bytes{'A', 'E', 'B', 'F', 'C', 'G', 'D', 'H'}));
  Bytes bits(8, 0);
  bits[0] = 0x01;
  EXPECT_EQ(*decode(container(2, 0x04, 1, 8, 8, {{bits}})), (Bytes{1, 0, 0, 0, 0, 0, 0, 0}));
  Bytes twelve = range(12, 1);
  EXPECT_EQ(*decode(container(2, 0x04, 1, 12, 12, {{twelve}})), twelve);  // old rule: left as it is
  Bytes v3 = *decode(container(3, 0x04, 1, 12, 12, {{twelve}}));
  EXPECT_EQ(Bytes(v3.begin() + 8, v3.end()), Bytes(twelve.begin() + 8, twelve.end()));
  // Bytes 1..8 as bit planes: element i gets bit k from bit i of plane byte k.
  EXPECT_EQ(Bytes(v3.begin(), v3.begin() + 8), (Bytes{0x55, 0x66, 0x78, 0x80, 0, 0, 0, 0}));
}

// Bit q = (b*8 + k) * ne8 + i of the shuffled block is bit k of byte b of
// element i (ne8: the elements rounded down to eight); the bytes after the
// ne8 elements stay as they are.
Bytes bit_shuffled(const Bytes& raw, size_t typesize) {
  const size_t ne8 = raw.size() / typesize / 8 * 8;
  Bytes out(raw);
  std::fill(out.begin(), out.begin() + static_cast<ptrdiff_t>(ne8 * typesize), 0);
  for (size_t i = 0; i < ne8; ++i)
    for (size_t b = 0; b < typesize; ++b)
      for (size_t k = 0; k < 8; ++k) {
        const size_t q = (b * 8 + k) * ne8 + i;
        out[q / 8] |= static_cast<uint8_t>(((raw[i * typesize + b] >> k) & 1) << (q % 8));
      }
  return out;
}

TEST(Blosc, BitUnshuffleOfLongBlocksMatchesTheBitLayout) {
  // Blocks long enough for the vector rounds of sixteen bytes per plane,
  // with plane lengths that leave a tail and elements past the last eight
  // (version 3 shuffles those too), for every element size the unshuffle
  // has a case for.
  for (size_t typesize : {1, 2, 3, 4, 8}) {
    for (size_t n : {size_t{8 * 16 * 8}, size_t{8 * 37 * 8 + 5}}) {
      Bytes raw(n * typesize);
      uint32_t x = 12345;
      for (uint8_t& v : raw) v = static_cast<uint8_t>((x = x * 1103515245u + 12345u) >> 24);
      const uint32_t size = static_cast<uint32_t>(raw.size());
      EXPECT_EQ(*decode(container(3, 0x14, static_cast<uint8_t>(typesize), size, size,
                                  {{bit_shuffled(raw, typesize)}}), 1 << 20),
                raw)
          << typesize << " " << n;
    }
  }
}

TEST(Blosc, ShortStreamsMoveLaterBytesUpAndReusedBuffersHoldOnlyTheResult) {
  // Two unshuffled 8-byte blocks; the first a BloscLZ stream of 3 bytes.
  const Bytes c = container(2, 0, 1, 16, 8, {{{0x02, 'a', 'b', 'c'}}, {range(8)}});
  Bytes want{'a', 'b', 'c'};
  const Bytes second = range(8);
  want.insert(want.end(), second.begin(), second.end());
  EXPECT_EQ(*decode(c), want);
  Bytes reused(100, 0xEE);
  ASSERT_TRUE(blosc_decompress_into(c.data(), c.size(), 1 << 20, reused).ok());
  EXPECT_EQ(reused, want);
}

TEST(Blosc, ShortBlocksCannotBeUnshuffled) {
  // A BloscLZ stream decoding to 3 bytes of a 6-byte shuffled block.
  EXPECT_EQ(decode(container(2, 0x01, 2, 6, 6, {{{0x02, 'a', 'b', 'c'}}})).error().text(),
            "Zarr: Blosc: truncated block");
}

}  // namespace
}  // namespace gorvex::drivers::zarr
