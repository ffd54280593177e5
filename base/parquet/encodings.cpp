#include "base/parquet/encodings.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <utility>

namespace kxbase::parquet {

namespace {

Error bad(const std::string& what) { return Error::invalid_data("Parquet: " + what); }
Error short_data() { return bad("encoded values end early"); }

Result<uint64_t> uleb(std::span<const uint8_t> d, size_t& pos) {
  uint64_t v = 0;
  for (int shift = 0; shift < 64; shift += 7) {
    if (pos >= d.size()) return kxbase::Err(short_data());
    const uint8_t b = d[pos++];
    v |= static_cast<uint64_t>(b & 0x7F) << shift;
    if (!(b & 0x80)) return v;
  }
  return kxbase::Err(bad("overlong varint"));
}

int64_t unzigzag(uint64_t v) { return static_cast<int64_t>(v >> 1) ^ -static_cast<int64_t>(v & 1); }

// `width` bits at bit offset `bit` of d (LSB first); bytes past the end read as 0.
uint64_t bits_at(std::span<const uint8_t> d, uint64_t bit, int width) {
  const size_t byte = bit >> 3;
  uint8_t buf[16] = {};
  const size_t avail = byte < d.size() ? std::min<size_t>(d.size() - byte, 9) : 0;
  if (avail) std::memcpy(buf, d.data() + byte, avail);
  uint64_t lo;
  std::memcpy(&lo, buf, 8);
  const int shift = static_cast<int>(bit & 7);
  uint64_t v = lo >> shift;
  if (shift + width > 64) v |= static_cast<uint64_t>(buf[8]) << (64 - shift);
  return width == 64 ? v : (v & ((uint64_t{1} << width) - 1));
}

// Eight values of W bits from the W bytes at `in` (a bit-packed group),
// with every shift and mask a constant. Reads up to 8 bytes past the group.
template <int W>
void unpack8(const uint8_t* in, uint32_t* out) {
  constexpr uint64_t kMask = W == 32 ? 0xFFFFFFFFull : (uint64_t{1} << W) - 1;
  [&]<size_t... J>(std::index_sequence<J...>) {
    ((out[J] = [&] {
       uint64_t word;
       std::memcpy(&word, in + J * W / 8, 8);
       return static_cast<uint32_t>((word >> (J * W % 8)) & kMask);
     }()),
     ...);
  }(std::make_index_sequence<8>());
}

using Unpack8 = void (*)(const uint8_t*, uint32_t*);
// unpack8 by width, 1 to 32 (0 unused).
constexpr auto kUnpack8 = []<size_t... W>(std::index_sequence<W...>) {
  return std::array<Unpack8, 33>{nullptr, &unpack8<static_cast<int>(W + 1)>...};
}(std::make_index_sequence<32>());

}  // namespace

int value_width(PhysicalType type, int32_t type_length) {
  switch (type) {
    case PhysicalType::Boolean: return 1;
    case PhysicalType::Int32: case PhysicalType::Float: return 4;
    case PhysicalType::Int64: case PhysicalType::Double: return 8;
    case PhysicalType::Int96: return 12;
    case PhysicalType::FixedLenByteArray: return type_length;
    default: return 0;
  }
}

Result<void> ValueBuffer::gather(const ValueBuffer& dict, std::span<const uint32_t> indices) {
  const size_t n = dict.size();
  for (uint32_t i : indices)
    if (i >= n) return kxbase::Err(bad("dictionary index out of range"));
  if (width) {
    const size_t w = static_cast<size_t>(width);
    const size_t start = fixed.size();
    fixed.resize(start + indices.size() * w);
    uint8_t* dst = fixed.data() + start;
    if (w == 8) {
      for (uint32_t i : indices) { std::memcpy(dst, dict.fixed.data() + i * 8, 8); dst += 8; }
    } else if (w == 4) {
      for (uint32_t i : indices) { std::memcpy(dst, dict.fixed.data() + i * 4, 4); dst += 4; }
    } else {
      for (uint32_t i : indices) { std::memcpy(dst, dict.fixed.data() + i * w, w); dst += w; }
    }
    return {};
  }
  // Sized once, then every value copied in place: no growth check per value.
  size_t total = 0;
  for (uint32_t i : indices) total += static_cast<size_t>(dict.offsets[i + 1] - dict.offsets[i]);
  const size_t d0 = data.size(), o0 = offsets.size();
  data.resize(d0 + total);
  offsets.resize(o0 + indices.size());
  uint8_t* dst = data.data() + d0;
  int64_t* off = offsets.data() + o0;
  int64_t at = static_cast<int64_t>(d0);
  for (uint32_t i : indices) {
    const int64_t len = dict.offsets[i + 1] - dict.offsets[i];
    if (len) std::memcpy(dst, dict.data.data() + dict.offsets[i], static_cast<size_t>(len));
    dst += len;
    at += len;
    *off++ = at;
  }
  return {};
}

Result<void> RleDecoder::next_run() {
  KX_ASSIGN_OR_RETURN(uint64_t h, uleb(d_, pos_));
  if (h & 1) {
    const uint64_t groups = h >> 1;
    packed_left_ = groups * 8;
    packed_pos_ = pos_;
    packed_index_ = 0;
    const uint64_t bytes = groups * static_cast<uint64_t>(width_);
    // A final run may be cut short after its last used value.
    pos_ = bytes > d_.size() - pos_ ? d_.size() : pos_ + bytes;
    if (packed_left_ == 0) return kxbase::Err(bad("empty bit-packed run"));
  } else {
    rle_left_ = h >> 1;
    const int nbytes = (width_ + 7) / 8;
    if (d_.size() - pos_ < static_cast<size_t>(nbytes)) return kxbase::Err(short_data());
    uint32_t v = 0;
    for (int k = 0; k < nbytes; ++k) v |= static_cast<uint32_t>(d_[pos_ + k]) << (8 * k);
    pos_ += nbytes;
    rle_value_ = v;
    if (rle_left_ == 0) return kxbase::Err(bad("empty RLE run"));
  }
  return {};
}

std::optional<uint32_t> RleDecoder::leading_run(size_t n) const {
  if (width_ == 0 || width_ > 32 || pos_ != 0 || rle_left_ || packed_left_) return std::nullopt;
  size_t pos = 0;
  const Result<uint64_t> h = uleb(d_, pos);
  if (!h.ok() || (h.value() & 1) || (h.value() >> 1) < n) return std::nullopt;
  const size_t bytes = static_cast<size_t>((width_ + 7) / 8);
  if (d_.size() - pos < bytes) return std::nullopt;
  uint32_t v = 0;
  for (size_t b = 0; b < bytes; ++b) v |= static_cast<uint32_t>(d_[pos + b]) << (8 * b);
  return v;
}

Result<void> RleDecoder::get(std::span<uint32_t> out) {
  size_t i = 0;
  if (width_ == 0) {
    std::fill(out.begin(), out.end(), 0u);
    return {};
  }
  while (i < out.size()) {
    if (rle_left_ == 0 && packed_left_ == 0) {
      if (pos_ >= d_.size()) return kxbase::Err(short_data());
      KX_RETURN_IF_ERROR(next_run());
    }
    if (rle_left_) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(rle_left_, out.size() - i));
      std::fill(out.begin() + i, out.begin() + i + n, rle_value_);
      i += n;
      rle_left_ -= n;
    } else {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(packed_left_, out.size() - i));
      const auto run = d_.subspan(packed_pos_);
      const uint64_t last_bit = (packed_index_ + n) * static_cast<uint64_t>(width_);
      if ((last_bit + 7) / 8 > run.size()) return kxbase::Err(short_data());
      // Whole 8-byte loads while they stay inside the run (a value of up to
      // 32 bits and its shift of up to 7 fit in one); the tail bit by bit.
      const uint64_t mask = width_ >= 32 ? 0xFFFFFFFFull : (uint64_t{1} << width_) - 1;
      size_t k = 0;
      if (width_ <= 32) {
        // Whole groups from a group's start, while 8 bytes past each remain.
        if ((packed_index_ & 7) == 0) {
          const Unpack8 unpack = kUnpack8[static_cast<size_t>(width_)];
          const size_t w = static_cast<size_t>(width_);
          for (size_t byte = static_cast<size_t>(packed_index_ / 8) * w; k + 8 <= n && byte + w + 8 <= run.size();
               byte += w, k += 8)
            unpack(run.data() + byte, out.data() + i + k);
        }
        for (; k < n; ++k) {
          const uint64_t bit = (packed_index_ + k) * static_cast<uint64_t>(width_);
          const size_t byte = static_cast<size_t>(bit >> 3);
          if (byte + 8 > run.size()) break;
          uint64_t word;
          std::memcpy(&word, run.data() + byte, 8);
          out[i + k] = static_cast<uint32_t>((word >> (bit & 7)) & mask);
        }
      }
      for (; k < n; ++k)
        out[i + k] = static_cast<uint32_t>(bits_at(run, (packed_index_ + k) * width_, width_));
      packed_index_ += n;
      packed_left_ -= n;
      i += n;
    }
  }
  return {};
}

Result<void> decode_plain(std::span<const uint8_t> data, size_t n, PhysicalType type, ValueBuffer& out,
                          size_t* consumed) {
  if (type == PhysicalType::Boolean) {
    if ((n + 7) / 8 > data.size()) return kxbase::Err(short_data());
    const size_t start = out.fixed.size();
    out.fixed.resize(start + n);
    for (size_t i = 0; i < n; ++i) out.fixed[start + i] = (data[i >> 3] >> (i & 7)) & 1;
    if (consumed) *consumed = (n + 7) / 8;
    return {};
  }
  if (type == PhysicalType::ByteArray) {
    // Two passes: the lengths give the offsets and the total, then the
    // bytes are copied in place, the buffer sized a block at a time (sized
    // whole first, fresh memory would be zeroed and then written, each a
    // pass over memory; a block is zeroed and written while in cache).
    const size_t o0 = out.offsets.size();
    out.offsets.resize(o0 + n);
    int64_t* off = out.offsets.data() + o0;
    int64_t at = static_cast<int64_t>(out.data.size());
    size_t pos = 0;
    for (size_t i = 0; i < n; ++i) {
      if (data.size() - pos < 4) {
        out.offsets.resize(o0);
        return kxbase::Err(short_data());
      }
      uint32_t len;
      std::memcpy(&len, data.data() + pos, 4);
      pos += 4;
      if (len > data.size() - pos) {
        out.offsets.resize(o0);
        return kxbase::Err(short_data());
      }
      pos += len;
      at += len;
      off[i] = at;
    }
    // Geometric growth: a chunk's pages reserve in turn.
    if (static_cast<size_t>(at) > out.data.capacity())
      out.data.reserve(std::max(static_cast<size_t>(at), 2 * out.data.capacity()));
    constexpr int64_t kBlock = 64 << 10;
    size_t src = 0;  // the next value's length in `data`
    for (size_t i = 0; i < n;) {
      const int64_t from = static_cast<int64_t>(out.data.size());
      size_t j = i + 1;
      while (j < n && off[j] - from <= kBlock) ++j;
      out.data.resize(static_cast<size_t>(off[j - 1]));
      uint8_t* dst = out.data.data();
      for (int64_t begin = from; i < j; ++i) {
        const size_t len = static_cast<size_t>(off[i] - begin);
        if (len) std::memcpy(dst + begin, data.data() + src + 4, len);
        src += 4 + len;
        begin = off[i];
      }
    }
    if (consumed) *consumed = pos;
    return {};
  }
  const size_t w = static_cast<size_t>(out.width);
  if (w == 0 || n > data.size() / w) return kxbase::Err(short_data());
  append_copy(out.fixed, data.data(), n * w);
  if (consumed) *consumed = n * w;
  return {};
}

namespace {

// DELTA_BINARY_PACKED values as 64-bit integers (32-bit columns wrap the
// same way, so the low halves are right).
Result<void> delta_values(std::span<const uint8_t> d, size_t n, std::vector<int64_t>& vals, size_t& pos) {
  KX_ASSIGN_OR_RETURN(uint64_t block, uleb(d, pos));
  KX_ASSIGN_OR_RETURN(uint64_t miniblocks, uleb(d, pos));
  KX_ASSIGN_OR_RETURN(uint64_t total, uleb(d, pos));
  KX_ASSIGN_OR_RETURN(uint64_t first, uleb(d, pos));
  if (block == 0 || block % 128 != 0 || miniblocks == 0 || block % miniblocks != 0 ||
      (block / miniblocks) % 32 != 0 || block > (1u << 20))
    return kxbase::Err(bad("bad DELTA_BINARY_PACKED header"));
  if (total < n) return kxbase::Err(short_data());
  const uint64_t per_mini = block / miniblocks;
  vals.reserve(vals.size() + n);
  uint64_t cur = static_cast<uint64_t>(unzigzag(first));
  if (n == 0) return {};
  vals.push_back(static_cast<int64_t>(cur));
  size_t got = 1;
  while (got < total) {
    KX_ASSIGN_OR_RETURN(uint64_t mz, uleb(d, pos));
    const uint64_t min_delta = static_cast<uint64_t>(unzigzag(mz));
    if (d.size() - pos < miniblocks) return kxbase::Err(short_data());
    const uint8_t* widths = d.data() + pos;
    pos += miniblocks;
    for (uint64_t m = 0; m < miniblocks && got < total; ++m) {
      const int w = widths[m];
      if (w > 64) return kxbase::Err(bad("bad DELTA_BINARY_PACKED bit width"));
      const uint64_t bytes = per_mini * w / 8;
      const size_t avail = std::min<uint64_t>(bytes, d.size() - pos);
      const auto mini = d.subspan(pos, avail);
      const uint64_t take = std::min<uint64_t>(per_mini, total - got);
      if ((take * w + 7) / 8 > avail) return kxbase::Err(short_data());
      for (uint64_t k = 0; k < take; ++k) {
        cur += min_delta + (w ? bits_at(mini, k * w, w) : 0);
        if (got < n) vals.push_back(static_cast<int64_t>(cur));
        ++got;
      }
      pos += avail;
    }
  }
  return {};
}

}  // namespace

Result<void> decode_delta_binary_packed(std::span<const uint8_t> data, size_t n, bool int32, ValueBuffer& out,
                                        size_t* consumed) {
  std::vector<int64_t> vals;
  size_t pos = 0;
  KX_RETURN_IF_ERROR(delta_values(data, n, vals, pos));
  if (vals.size() < n) return kxbase::Err(short_data());
  const size_t start = out.fixed.size();
  if (int32) {
    out.fixed.resize(start + n * 4);
    for (size_t i = 0; i < n; ++i) {
      const int32_t v = static_cast<int32_t>(vals[i]);
      std::memcpy(out.fixed.data() + start + i * 4, &v, 4);
    }
  } else {
    out.fixed.resize(start + n * 8);
    std::memcpy(out.fixed.data() + start, vals.data(), n * 8);
  }
  if (consumed) *consumed = pos;
  return {};
}

Result<void> decode_delta_length_byte_array(std::span<const uint8_t> data, size_t n, ValueBuffer& out) {
  std::vector<int64_t> lens;
  size_t pos = 0;
  KX_RETURN_IF_ERROR(delta_values(data, n, lens, pos));
  if (lens.size() < n) return kxbase::Err(short_data());
  for (size_t i = 0; i < n; ++i) {
    if (lens[i] < 0 || static_cast<uint64_t>(lens[i]) > data.size() - pos) return kxbase::Err(short_data());
    out.append_bytes(data.data() + pos, static_cast<size_t>(lens[i]));
    pos += static_cast<size_t>(lens[i]);
  }
  return {};
}

Result<void> decode_delta_byte_array(std::span<const uint8_t> data, size_t n, ValueBuffer& out) {
  std::vector<int64_t> prefixes, lens;
  size_t pos = 0;
  KX_RETURN_IF_ERROR(delta_values(data, n, prefixes, pos));
  KX_RETURN_IF_ERROR(delta_values(data, n, lens, pos));
  if (prefixes.size() < n || lens.size() < n) return kxbase::Err(short_data());
  std::string prev, cur;
  for (size_t i = 0; i < n; ++i) {
    if (prefixes[i] < 0 || static_cast<uint64_t>(prefixes[i]) > prev.size() || lens[i] < 0 ||
        static_cast<uint64_t>(lens[i]) > data.size() - pos)
      return kxbase::Err(bad("bad DELTA_BYTE_ARRAY data"));
    cur.assign(prev, 0, static_cast<size_t>(prefixes[i]));
    cur.append(reinterpret_cast<const char*>(data.data() + pos), static_cast<size_t>(lens[i]));
    pos += static_cast<size_t>(lens[i]);
    out.append_bytes(reinterpret_cast<const uint8_t*>(cur.data()), cur.size());
    std::swap(prev, cur);
  }
  return {};
}

Result<void> decode_byte_stream_split(std::span<const uint8_t> data, size_t n, ValueBuffer& out) {
  const size_t w = static_cast<size_t>(out.width);
  if (w == 0) return kxbase::Err(bad("BYTE_STREAM_SPLIT on a variable-length column"));
  if (n > data.size() / w) return kxbase::Err(short_data());
  // The streams span the whole page: stride is the page's value count.
  const size_t stride = data.size() / w;
  const size_t start = out.fixed.size();
  out.fixed.resize(start + n * w);
  uint8_t* dst = out.fixed.data() + start;
  for (size_t i = 0; i < n; ++i)
    for (size_t b = 0; b < w; ++b) dst[i * w + b] = data[b * stride + i];
  return {};
}

int bit_width_of(uint64_t max_value) {
  int w = 0;
  while (max_value) {
    ++w;
    max_value >>= 1;
  }
  return w;
}

void encode_rle(std::span<const uint32_t> values, int bit_width, std::vector<uint8_t>& out) {
  auto put_uleb = [&](uint64_t v) {
    while (v >= 0x80) {
      out.push_back(static_cast<uint8_t>(v | 0x80));
      v >>= 7;
    }
    out.push_back(static_cast<uint8_t>(v));
  };
  const int nbytes = (bit_width + 7) / 8;
  // Runs only: levels and booleans of geodata repeat heavily, and an RLE run
  // of one value is still valid. Runs of 8+ equal values stay RLE; shorter
  // stretches go into bit-packed groups.
  size_t i = 0;
  const size_t n = values.size();
  while (i < n) {
    size_t j = i + 1;
    while (j < n && values[j] == values[i]) ++j;
    if (j - i >= 8 || bit_width == 0) {
      put_uleb(static_cast<uint64_t>(j - i) << 1);
      for (int k = 0; k < nbytes; ++k) out.push_back(static_cast<uint8_t>(values[i] >> (8 * k)));
      i = j;
      continue;
    }
    // Bit-pack groups of 8 until a long run starts at a group boundary.
    size_t end = i;
    while (end < n) {
      size_t r = end + 1;
      while (r < n && values[r] == values[end]) ++r;
      if (r - end >= 8 && end > i) break;
      end = std::min(n, end + 8);
    }
    const size_t groups = (end - i + 7) / 8;
    put_uleb((static_cast<uint64_t>(groups) << 1) | 1);
    // Values LSB first through a 64-bit accumulator: fewer than 8 bits wait
    // in it between values, so a value of up to 32 bits always fits. Eight
    // values of `bit_width` bits fill whole bytes, so none is left at the end.
    const size_t start = out.size();
    out.resize(start + groups * bit_width);
    uint8_t* dst = out.data() + start;
    const uint64_t mask = bit_width >= 32 ? 0xFFFFFFFFull : (uint64_t{1} << bit_width) - 1;
    uint64_t acc = 0;
    int bits = 0;
    for (size_t k = 0; k < groups * 8; ++k) {
      const uint64_t v = i + k < end ? values[i + k] & mask : 0;
      acc |= v << bits;
      bits += bit_width;
      while (bits >= 8) {
        *dst++ = static_cast<uint8_t>(acc);
        acc >>= 8;
        bits -= 8;
      }
    }
    i = end;
  }
}

}  // namespace kxbase::parquet
