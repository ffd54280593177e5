// TIFF LZW after TIFF 6.0, section 13 ("LZW Compression"). The code width
// changes one code early, as the TIFF variant (unlike GIF) requires: the
// decoder widens as soon as its next free code reaches 2^width - 1, and the
// encoder, whose table runs one entry ahead of the decoder's, widens when its
// next free code passes 2^width - 1. The encoder emits Clear when its next
// code would be 4094, so neither side ever defines code 4095.
#include <array>
#include <cstring>

#include "geotiff_lib/compression/byte_codecs.h"

namespace kxgeotiff::compression {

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
  uint8_t* const out = dst.data();
  // Every string in the table is a run of output already written: the
  // string of the previous code followed by one byte, which is the first
  // byte written after it. So an entry is (where that run starts, its
  // length), and emitting a code copies bytes from earlier output instead
  // of walking a prefix chain backwards. Codes below 256 are their byte.
  std::array<size_t, 4096> start{};
  std::array<uint16_t, 4096> length{};
  size_t pos = 0;

  uint32_t width = 9;
  uint32_t next = kFirst;
  int32_t old = -1;
  size_t old_pos = 0;  // where the string of `old` was written
  uint32_t old_len = 0;

  // Codes are packed most significant bit first; `acc` holds `bits` unread
  // bits in its low end.
  uint64_t acc = 0;
  uint32_t bits = 0;
  size_t in_pos = 0;
  const size_t in_size = in.size();

  // Copies `len` bytes of earlier output at `from` to `pos`; the runs do not
  // overlap. Short runs move as two 8-byte words when there is room, which
  // may write past the run: later output overwrites those bytes, and bytes
  // past the final output are not part of the result.
  auto copy_run = [&](size_t from, size_t len) {
    if (len <= 16 && pos + 16 <= max_out) {
      // from + 16 <= pos + 16: the reads stay inside the buffer too.
      uint64_t a, b;
      std::memcpy(&a, out + from, 8);
      std::memcpy(&b, out + from + 8, 8);
      std::memcpy(out + pos, &a, 8);
      std::memcpy(out + pos + 8, &b, 8);
    } else {
      std::memcpy(out + pos, out + from, len);
    }
  };

  while (pos < max_out) {
    if (bits < width) {
      while (bits <= 56 && in_pos < in_size) {
        acc = (acc << 8) | in[in_pos++];
        bits += 8;
      }
      if (bits < width) break;  // the input ends
    }
    const uint32_t code = static_cast<uint32_t>(acc >> (bits - width)) & ((1u << width) - 1);
    bits -= width;
    if (code == kEoi) break;
    if (code == kClear) {
      width = 9;
      next = kFirst;
      old = -1;
      continue;
    }
    if (old < 0) {
      if (code > 255) return kxbase::Err(CodecError{"LZW code " + std::to_string(code) + " before any string"});
      old_pos = pos;
      old_len = 1;
      out[pos++] = static_cast<uint8_t>(code);
      old = static_cast<int32_t>(code);
      continue;
    }
    const size_t room = max_out - pos;
    size_t len;
    if (code < 256) {
      len = 1;
      out[pos] = static_cast<uint8_t>(code);
    } else if (code < next) {
      len = length[code];
      if (len > room) {
        std::memcpy(out + pos, out + start[code], room);
        pos = max_out;
        break;
      }
      copy_run(start[code], len);
    } else if (code == next) {
      // The string of `old` and its own first byte: the copy of the string
      // ends where this code's output starts.
      len = size_t{old_len} + 1;
      if (len > room) {
        std::memcpy(out + pos, out + old_pos, std::min<size_t>(old_len, room));
        pos = max_out;
        break;
      }
      copy_run(old_pos, old_len);
      out[pos + old_len] = out[old_pos];
    } else {
      return kxbase::Err(CodecError{"LZW code " + std::to_string(code) + " is not defined"});
    }
    if (next < 4096) {
      // The string of `old` followed by this code's first byte, which now
      // sits right after it in the output.
      start[next] = old_pos;
      length[next] = static_cast<uint16_t>(std::min<uint32_t>(old_len + 1u, 65535u));
      ++next;
    }
    old = static_cast<int32_t>(code);
    old_pos = pos;
    old_len = static_cast<uint32_t>(len);
    pos += len;
    if (next >= (1u << width) - 1 && width < kMaxWidth) ++width;
  }
  return pos;
}

CodecResult<std::vector<uint8_t>> lzw_decode(std::span<const uint8_t> in, size_t max_out) {
  std::vector<uint8_t> out(max_out);
  KX_ASSIGN_OR_RETURN(size_t n, lzw_decode_into(in, out));
  out.resize(n);
  return out;
}

}  // namespace kxgeotiff::compression
