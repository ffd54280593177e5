#include "geotiff_lib/compression/deflate_code_lengths.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <random>
#include <vector>

#include "geotiff_lib/compression/byte_codecs.h"

namespace {

namespace codec = kxgeotiff::compression;
using Bytes = std::vector<uint8_t>;

// Deflate's bit order: fields least significant bit first, Huffman codes
// first bit first.
class BitWriter {
 public:
  void put(uint32_t value, unsigned bits) {
    for (unsigned i = 0; i < bits; ++i) bit((value >> i) & 1u);
  }
  void code(uint32_t code, unsigned length) {
    for (unsigned i = length; i-- > 0;) bit((code >> i) & 1u);
  }
  Bytes bytes() const { return out_; }

 private:
  void bit(unsigned b) {
    if (at_ % 8 == 0) out_.push_back(0);
    out_.back() |= uint8_t(b << (at_ % 8));
    ++at_;
  }
  Bytes out_;
  size_t at_ = 0;
};

// A zlib header and a dynamic block header whose literal/length code gives
// symbols 0-253 8 bits and 254-257 9 bits, with one distance code of 1 bit.
// The code-length code: length 8 as "0", 9 as "10", 1 as "110", 0 as
// "1110" and the repeat code 16 as "1111" (here always repeating the
// previous length six times).
struct Header {
  unsigned btype = 2;
  unsigned hlit = 258, hdist = 1;
  std::vector<unsigned> symbols;  // code-length symbols in order
  unsigned len1_code = 3;         // the length of the code for length 1
};

Header plain_header() {
  Header h;
  for (int i = 0; i < 254; ++i) h.symbols.push_back(8);
  for (int i = 0; i < 4; ++i) h.symbols.push_back(9);
  h.symbols.push_back(1);
  return h;
}

Bytes write(const Header& h) {
  BitWriter w;
  w.put(0x78, 8);
  w.put(0x9C, 8);
  w.put(1, 1);
  w.put(h.btype, 2);
  w.put(h.hlit - 257, 5);
  w.put(h.hdist - 1, 5);
  w.put(19 - 4, 4);
  static constexpr unsigned kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
  for (unsigned sym : kOrder)
    w.put(sym == 8 ? 1 : sym == 9 ? 2 : sym == 1 ? h.len1_code : sym == 0 || sym == 16 ? 4 : 0, 3);
  for (unsigned s : h.symbols) {
    if (s == 8) w.code(0b0, 1);
    else if (s == 9) w.code(0b10, 2);
    else if (s == 1) w.code(0b110, 3);
    else if (s == 0) w.code(0b1110, 4);
    else {
      w.code(0b1111, 4);
      w.put(6 - 3, 2);
    }
  }
  w.put(0, 16);  // room for a reader that looks ahead
  return w.bytes();
}

TEST(DeflateCodeLengths, MeanOfAHandBuiltHeader) {
  const auto mean = codec::first_block_mean_code_length(write(plain_header()));
  ASSERT_TRUE(mean.has_value());
  // 254 codes of 8 bits (each 1/256 of the symbols) and 4 of 9 (1/512).
  EXPECT_DOUBLE_EQ(*mean, (254 * 8 / 256.0 + 4 * 9 / 512.0));
}

TEST(DeflateCodeLengths, HeadersThatAreNotDynamicOrNotValidHaveNone) {
  struct Case {
    const char* label;
    void (*edit)(Header&);
  };
  const Case cases[] = {
      {"stored block", [](Header& h) { h.btype = 0; }},
      {"fixed codes", [](Header& h) { h.btype = 1; }},
      {"reserved block type", [](Header& h) { h.btype = 3; }},
      {"more literal/length codes than 286", [](Header& h) { h.hlit = 287; }},
      {"over-subscribed code-length code", [](Header& h) { h.len1_code = 1; }},
      {"no end-of-block code", [](Header& h) { h.symbols[256] = 0; }},
      {"a repeat with nothing before it", [](Header& h) { h.symbols.insert(h.symbols.begin(), 16); }},
      {"a repeat running past HLIT + HDIST", [](Header& h) { h.symbols.resize(257); h.symbols.push_back(16); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Header h = plain_header();
    c.edit(h);
    EXPECT_FALSE(codec::first_block_mean_code_length(write(h)).has_value());
  }
}

// A header read up to any point of the stream: no answer, never a read
// past the end.
TEST(DeflateCodeLengths, CutAnywhereHasNone) {
  const Bytes whole = write(plain_header());
  const size_t header_bytes = whole.size() - 2;  // without the look-ahead room
  for (size_t n = 0; n + 1 < header_bytes; ++n) {
    const Bytes cut(whole.begin(), whole.begin() + static_cast<ptrdiff_t>(n));
    EXPECT_FALSE(codec::first_block_mean_code_length(cut).has_value()) << n << " bytes";
  }
  EXPECT_TRUE(codec::first_block_mean_code_length(Bytes(whole.begin(), whole.end() - 2)).has_value());
}

// What the reader is for: residuals near zero have short codes, noise has
// codes of nearly a byte; a stored stream has none.
TEST(DeflateCodeLengths, ResidualsHaveShortCodesAndNoiseLongOnes) {
  std::mt19937 rng(11);
  std::normal_distribution<double> small(0, 2.0);
  Bytes residuals(1 << 18), noise(1 << 18);
  for (size_t i = 0; i < residuals.size(); ++i) {
    residuals[i] = static_cast<uint8_t>(std::lround(small(rng)));
    noise[i] = static_cast<uint8_t>(rng() % 3 == 0 ? 128 + rng() % 128 : rng() % 128);
  }
  for (int level : {1, 6, 9}) {
    SCOPED_TRACE(level);
    const auto near_zero = codec::first_block_mean_code_length(*codec::zlib_encode(residuals, level));
    const auto flat = codec::first_block_mean_code_length(*codec::zlib_encode(noise, level));
    ASSERT_TRUE(near_zero && flat);
    EXPECT_LT(*near_zero, 5.0);
    EXPECT_GT(*flat, 7.0);
  }
  Bytes stored;
  uLongf size = compressBound(uLong(residuals.size()));
  stored.resize(size);
  ASSERT_EQ(compress2(stored.data(), &size, residuals.data(), uLong(residuals.size()), 0), Z_OK);
  stored.resize(size);
  EXPECT_FALSE(codec::first_block_mean_code_length(stored).has_value());
}

}  // namespace
