#include "geotiff_lib/compression/deflate_code_lengths.h"

#include <array>
#include <cmath>

namespace kxgeotiff::compression {

namespace {

// Deflate's bits, least significant first within each byte.
class Bits {
 public:
  explicit Bits(std::span<const uint8_t> bytes) : bytes_(bytes) {}

  // The next k (at most 24) bits without taking them; none past the end.
  std::optional<uint32_t> peek(unsigned k) const {
    if (at_ + k > bytes_.size() * 8) return std::nullopt;
    uint32_t v = 0;
    const size_t first = at_ >> 3;
    for (size_t i = 0; i < 4 && first + i < bytes_.size(); ++i) v |= uint32_t(bytes_[first + i]) << (8 * i);
    return (v >> (at_ & 7)) & ((1u << k) - 1);
  }
  std::optional<uint32_t> take(unsigned k) {
    const std::optional<uint32_t> v = peek(k);
    if (v) at_ += k;
    return v;
  }
  void skip(unsigned k) { at_ += k; }

 private:
  std::span<const uint8_t> bytes_;
  size_t at_ = 0;
};

// The code-length alphabet's codes (at most 7 bits): a table from the next
// 7 bits of the stream to (symbol, length), length 0 where no code matches.
struct CodeLengthCode {
  std::array<uint8_t, 128> symbol{}, length{};
};

std::optional<CodeLengthCode> code_length_code(const std::array<uint8_t, 19>& lengths) {
  std::array<unsigned, 8> count{};
  for (uint8_t l : lengths) ++count[l];
  count[0] = 0;
  // Canonical codes (RFC 1951, 3.2.2), refused when over-subscribed.
  std::array<unsigned, 8> next{};
  unsigned code = 0;
  int left = 1;
  for (unsigned l = 1; l < 8; ++l) {
    code = (code + count[l - 1]) << 1;
    next[l] = code;
    left = (left << 1) - int(count[l]);
    if (left < 0) return std::nullopt;
  }
  CodeLengthCode out;
  for (unsigned sym = 0; sym < 19; ++sym) {
    const unsigned l = lengths[sym];
    if (l == 0) continue;
    const unsigned c = next[l]++;
    unsigned reversed = 0;  // the stream sends a code's bits first to last
    for (unsigned b = 0; b < l; ++b) reversed |= ((c >> (l - 1 - b)) & 1u) << b;
    for (unsigned fill = reversed; fill < 128; fill += 1u << l) {
      out.symbol[fill] = uint8_t(sym);
      out.length[fill] = uint8_t(l);
    }
  }
  return out;
}

}  // namespace

std::optional<double> first_block_mean_code_length(std::span<const uint8_t> zlib_stream) {
  // A preset dictionary (FDICT) puts its identifier before the first block.
  if (zlib_stream.size() < 3 || (zlib_stream[1] & 0x20) != 0) return std::nullopt;
  Bits bits(zlib_stream.subspan(2));  // after CMF and FLG
  const std::optional<uint32_t> head = bits.take(3);
  if (!head || (*head >> 1) != 2) return std::nullopt;  // BFINAL, then BTYPE 2: dynamic codes
  const std::optional<uint32_t> counts = bits.take(14);
  if (!counts) return std::nullopt;
  const unsigned hlit = (*counts & 31) + 257, hdist = ((*counts >> 5) & 31) + 1, hclen = (*counts >> 10) + 4;
  if (hlit > 286 || hdist > 30) return std::nullopt;
  static constexpr uint8_t kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
  std::array<uint8_t, 19> cl{};
  for (unsigned i = 0; i < hclen; ++i) {
    const std::optional<uint32_t> l = bits.take(3);
    if (!l) return std::nullopt;
    cl[kOrder[i]] = uint8_t(*l);
  }
  const std::optional<CodeLengthCode> table = code_length_code(cl);
  if (!table) return std::nullopt;
  // The literal/length code lengths; the distance lengths after them are
  // not needed, though a repeat may run on into them (as far as HDIST).
  std::array<uint8_t, 286 + 30> lengths{};
  unsigned n = 0;
  while (n < hlit) {
    // Near the end of the stream fewer than 7 bits may be left: the code
    // is then looked up in the bits that are there.
    std::optional<uint32_t> window = bits.peek(7);
    for (unsigned k = 6; !window && k > 0; --k) window = bits.peek(k);
    if (!window) return std::nullopt;
    const unsigned len = table->length[*window & 127];
    if (len == 0 || !bits.peek(len)) return std::nullopt;
    const unsigned sym = table->symbol[*window & 127];
    bits.skip(len);
    unsigned repeat = 1, value = sym;
    if (sym == 16) {
      if (n == 0) return std::nullopt;
      const std::optional<uint32_t> r = bits.take(2);
      if (!r) return std::nullopt;
      repeat = 3 + *r;
      value = lengths[n - 1];
    } else if (sym == 17 || sym == 18) {
      const std::optional<uint32_t> r = bits.take(sym == 17 ? 3 : 7);
      if (!r) return std::nullopt;
      repeat = (sym == 17 ? 3 : 11) + *r;
      value = 0;
    }
    if (n + repeat > hlit + hdist) return std::nullopt;
    for (unsigned i = 0; i < repeat; ++i) lengths[n++] = uint8_t(value);
  }
  if (lengths[256] == 0) return std::nullopt;  // a block must be able to end
  double weight = 0, bits_sum = 0;
  for (unsigned sym = 0; sym < hlit; ++sym) {
    if (lengths[sym] == 0) continue;
    const double share = std::ldexp(1.0, -int(lengths[sym]));
    weight += share;
    bits_sum += share * lengths[sym];
  }
  return bits_sum / weight;
}

}  // namespace kxgeotiff::compression
