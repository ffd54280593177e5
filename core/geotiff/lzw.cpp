// TIFF LZW after TIFF 6.0, section 13 ("LZW Compression"). The code width
// changes one code early, as the TIFF variant (unlike GIF) requires: the
// decoder widens as soon as its next free code reaches 2^width - 1, and the
// encoder, whose table runs one entry ahead of the decoder's, widens when its
// next free code passes 2^width - 1. The encoder emits Clear when its next
// code would be 4094, so neither side ever defines code 4095.
#include <array>
#include <cstring>

#include "core/geotiff/codecs.h"

namespace gorvex::geotiff::codec {

namespace {

constexpr uint32_t kClear = 256;
constexpr uint32_t kEoi = 257;
constexpr uint32_t kFirst = 258;
constexpr uint32_t kMaxWidth = 12;

class BitWriter {
 public:
  explicit BitWriter(std::vector<uint8_t>& out) : out_(out) {}
  void put(uint32_t code, uint32_t width) {
    acc_ = (acc_ << width) | code;
    bits_ += width;
    while (bits_ >= 8) {
      bits_ -= 8;
      out_.push_back(static_cast<uint8_t>(acc_ >> bits_));
    }
    acc_ &= (uint64_t{1} << bits_) - 1;
  }
  void flush() {
    if (bits_ > 0) out_.push_back(static_cast<uint8_t>(acc_ << (8 - bits_)));
    bits_ = 0;
    acc_ = 0;
  }

 private:
  std::vector<uint8_t>& out_;
  uint64_t acc_ = 0;
  uint32_t bits_ = 0;
};

// Open-addressing map from (prefix code, byte) to code. Slots are stamped with
// a generation so that a Clear empties the table in O(1).
class CodeMap {
 public:
  static constexpr uint32_t kSize = 1u << 14;  // > 4 x 4096 entries: short probes
  CodeMap() : keys_(kSize), codes_(kSize), gens_(kSize, 0) {}
  void clear() { ++gen_; }
  // The code of `key`, or -1 with `slot` set to where it would go.
  int find(uint32_t key, uint32_t& slot) const {
    uint32_t h = (key * 2654435761u) >> 18;
    while (gens_[h] == gen_) {
      if (keys_[h] == key) return codes_[h];
      h = (h + 1) & (kSize - 1);
    }
    slot = h;
    return -1;
  }
  void insert(uint32_t slot, uint32_t key, uint16_t code) {
    keys_[slot] = key;
    codes_[slot] = code;
    gens_[slot] = gen_;
  }

 private:
  std::vector<uint32_t> keys_;
  std::vector<uint16_t> codes_;
  std::vector<uint32_t> gens_;
  uint32_t gen_ = 1;
};

}  // namespace

std::vector<uint8_t> lzw_encode(std::span<const uint8_t> in) {
  std::vector<uint8_t> out;
  out.reserve(in.size() / 2 + 16);
  BitWriter w(out);
  CodeMap map;
  uint32_t width = 9;
  uint32_t next = kFirst;
  w.put(kClear, width);
  if (in.empty()) {
    w.put(kEoi, width);
    w.flush();
    return out;
  }
  uint32_t prefix = in[0];
  for (size_t i = 1; i < in.size(); ++i) {
    const uint32_t key = (prefix << 8) | in[i];
    uint32_t slot = 0;
    int found = map.find(key, slot);
    if (found >= 0) {
      prefix = static_cast<uint32_t>(found);
      continue;
    }
    w.put(prefix, width);
    map.insert(slot, key, static_cast<uint16_t>(next));
    ++next;
    if (next == 4094) {
      w.put(kClear, width);
      map.clear();
      width = 9;
      next = kFirst;
    } else if (next > (1u << width) - 1 && width < kMaxWidth) {
      ++width;
    }
    prefix = in[i];
  }
  w.put(prefix, width);
  // The decoder defines one more entry after this code and may widen before
  // it reads End of Information.
  ++next;
  if (next > (1u << width) - 1 && width < kMaxWidth) ++width;
  w.put(kEoi, width);
  w.flush();
  return out;
}

CodecResult<size_t> lzw_decode_into(std::span<const uint8_t> in, std::span<uint8_t> dst) {
  const size_t max_out = dst.size();
  // Each code is stored as (prefix, last byte, first byte, length).
  std::array<uint16_t, 4096> prefix{};
  std::array<uint8_t, 4096> suffix{};
  std::array<uint8_t, 4096> first{};
  std::array<uint16_t, 4096> length{};
  for (uint32_t i = 0; i < 256; ++i) {
    suffix[i] = first[i] = static_cast<uint8_t>(i);
    length[i] = 1;
  }
  size_t pos_out = 0;

  uint32_t width = 9;
  uint32_t next = kFirst;
  int32_t old = -1;
  uint64_t bitpos = 0;
  const uint64_t total_bits = uint64_t{in.size()} * 8;

  auto read_code = [&](uint32_t& code) {
    if (bitpos + width > total_bits) return false;
    uint32_t v = 0;
    // Up to 12 bits span at most 3 bytes.
    size_t byte = static_cast<size_t>(bitpos >> 3);
    uint32_t acc = static_cast<uint32_t>(in[byte]) << 16;
    if (byte + 1 < in.size()) acc |= static_cast<uint32_t>(in[byte + 1]) << 8;
    if (byte + 2 < in.size()) acc |= in[byte + 2];
    v = (acc >> (24 - (bitpos & 7) - width)) & ((1u << width) - 1);
    bitpos += width;
    code = v;
    return true;
  };
  // Appends the string of `code`, cut at max_out; false when full.
  auto emit = [&](uint32_t code) {
    const size_t len = length[code];
    const size_t keep = std::min(len, max_out - pos_out);
    uint32_t c = code;
    for (size_t k = len; k-- > 0;) {
      if (k < keep) dst[pos_out + k] = suffix[c];
      c = prefix[c];
    }
    pos_out += keep;
    return pos_out < max_out;
  };

  uint32_t code = 0;
  while (pos_out < max_out && read_code(code)) {
    if (code == kEoi) break;
    if (code == kClear) {
      width = 9;
      next = kFirst;
      old = -1;
      continue;
    }
    if (old < 0) {
      if (code > 255) return kxbase::Err(CodecError{"LZW code " + std::to_string(code) + " before any string"});
      if (!emit(code)) break;
      old = static_cast<int32_t>(code);
      continue;
    }
    uint8_t head;
    if (code < next) {
      head = first[code];
    } else if (code == next) {
      head = first[old];
    } else {
      return kxbase::Err(CodecError{"LZW code " + std::to_string(code) + " is not defined"});
    }
    if (next < 4096) {
      prefix[next] = static_cast<uint16_t>(old);
      suffix[next] = head;
      first[next] = first[old];
      length[next] = static_cast<uint16_t>(std::min<uint32_t>(length[old] + 1u, 65535u));
      ++next;
    }
    if (!emit(code)) break;
    old = static_cast<int32_t>(code);
    if (next >= (1u << width) - 1 && width < kMaxWidth) ++width;
  }
  return pos_out;
}

CodecResult<std::vector<uint8_t>> lzw_decode(std::span<const uint8_t> in, size_t max_out) {
  std::vector<uint8_t> out(max_out);
  KX_ASSIGN_OR_RETURN(size_t n, lzw_decode_into(in, out));
  out.resize(n);
  return out;
}

}  // namespace gorvex::geotiff::codec
