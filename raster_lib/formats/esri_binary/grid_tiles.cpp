#include "raster_lib/formats/esri_binary/grid_tiles.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/byte_order.h"

namespace kxraster::formats::esri_binary::grid_tiles {
namespace {

void put_u32_be(std::string& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xFF));
}

std::string hex_byte(uint8_t b) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "0x%02X", b);
  return buf;
}

RasterError short_tile(uint8_t type, size_t have, size_t need) {
  return RasterError::corrupt_data("integer tile of type " + hex_byte(type) + " holds " + std::to_string(have) +
                                   " data bytes; its cells need " + std::to_string(need));
}

// Cells are offsets from the base value; the sum wraps as 32-bit arithmetic does.
int32_t plus_base(int64_t cell, int32_t base) { return static_cast<int32_t>(static_cast<uint32_t>(cell + base)); }

// Run-length cells: a count byte, then the value in `width` bytes (an
// unsigned offset from the base, or a signed 32-bit one), until the tile is
// full. Data that ends first is refused, as other readers refuse it.
RasterResult<void> decode_runs(uint8_t type, const unsigned char* p, size_t have, size_t width, int32_t min,
                               std::span<int32_t> out) {
  size_t filled = 0, at = 0;
  while (filled < out.size()) {
    if (at + 1 + width > have)
      return kxbase::Err(RasterError::corrupt_data("run-length tile of type " + hex_byte(type) + " ends after " +
                                                   std::to_string(filled) + " of " + std::to_string(out.size()) +
                                                   " cells"));
    const size_t count = p[at];
    const unsigned char* v = p + at + 1;
    const int64_t cell = width == 1   ? int64_t(v[0])
                         : width == 2 ? int64_t(kxbase::load_be<uint16_t>(v))
                                      : int64_t(kxbase::load_be<int32_t>(v));
    const size_t n = std::min(count, out.size() - filled);
    std::fill_n(out.begin() + std::ptrdiff_t(filled), n, plus_base(cell, min));
    filled += n;
    at += 1 + width;
  }
  return {};
}

}  // namespace

std::string encode_int(std::span<const int32_t> cells) {
  std::string out;
  const bool constant = std::all_of(cells.begin(), cells.end(), [&](int32_t v) { return v == cells.front(); });
  out.push_back(static_cast<char>(constant ? kConstantTile : kRaw32Tile));
  out.push_back(4);  // the base value's width in bytes
  put_u32_be(out, constant && !cells.empty() ? static_cast<uint32_t>(cells.front()) : 0);
  if (constant) return out;
  out.reserve(out.size() + 4 * cells.size());
  for (int32_t v : cells) put_u32_be(out, static_cast<uint32_t>(v));
  return out;
}

std::string encode_float(std::span<const float> cells) {
  std::string out;
  out.reserve(4 * cells.size());
  for (float v : cells) {
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    put_u32_be(out, bits);
  }
  return out;
}

RasterResult<void> decode_int(std::string_view body, std::span<int32_t> out) {
  if (body.size() < 2) return kxbase::Err(RasterError::corrupt_data("integer tile shorter than its 2-byte header"));
  const uint8_t type = static_cast<uint8_t>(body[0]);
  const size_t base_width = static_cast<uint8_t>(body[1]);
  if (base_width > 4)
    return kxbase::Err(RasterError::corrupt_data("integer tile base value of " + std::to_string(base_width) +
                                                 " bytes; at most 4 are allowed"));
  if (body.size() < 2 + base_width)
    return kxbase::Err(RasterError::corrupt_data("integer tile shorter than its base value"));
  // The base value is a big-endian signed number of base_width bytes.
  int64_t base = 0;
  for (size_t i = 0; i < base_width; ++i) base = (base << 8) | static_cast<uint8_t>(body[2 + i]);
  if (base_width > 0 && (static_cast<uint8_t>(body[2]) & 0x80)) base -= int64_t(1) << (8 * base_width);
  const int32_t min = static_cast<int32_t>(base);
  const auto* p = reinterpret_cast<const unsigned char*>(body.data()) + 2 + base_width;
  const size_t have = body.size() - 2 - base_width, n = out.size();
  auto need = [&](size_t bytes) -> RasterResult<void> {
    if (have < bytes) return kxbase::Err(short_tile(type, have, bytes));
    return {};
  };
  switch (type) {
    case kConstantTile:
      std::fill(out.begin(), out.end(), min);
      return {};
    case 0x01:
      KX_RETURN_IF_ERROR(need((n + 7) / 8));
      for (size_t i = 0; i < n; ++i) out[i] = plus_base((p[i / 8] >> (7 - i % 8)) & 1, min);
      return {};
    case 0x04:
      KX_RETURN_IF_ERROR(need((n + 1) / 2));
      for (size_t i = 0; i < n; ++i) out[i] = plus_base(i % 2 == 0 ? p[i / 2] >> 4 : p[i / 2] & 0x0F, min);
      return {};
    case 0x08:
      KX_RETURN_IF_ERROR(need(n));
      for (size_t i = 0; i < n; ++i) out[i] = plus_base(p[i], min);
      return {};
    case 0x10:
      KX_RETURN_IF_ERROR(need(2 * n));
      for (size_t i = 0; i < n; ++i) out[i] = plus_base(kxbase::load_be<uint16_t>(p + 2 * i), min);
      return {};
    case kRaw32Tile:
      KX_RETURN_IF_ERROR(need(4 * n));
      for (size_t i = 0; i < n; ++i) out[i] = plus_base(kxbase::load_be<int32_t>(p + 4 * i), min);
      return {};
    case 0xF8:
    case 0xFC:
      return decode_runs(type, p, have, 1, min, out);
    case 0xF0:
      return decode_runs(type, p, have, 2, min, out);
    case 0xE0:
      return decode_runs(type, p, have, 4, min, out);
    default:
      return kxbase::Err(
          RasterError::not_implemented("ArcInfo binary grid integer tiles of type " + hex_byte(type)));
  }
}

RasterResult<void> decode_float(std::string_view body, std::span<float> out) {
  if (body.size() < 4 * out.size())
    return kxbase::Err(RasterError::corrupt_data("float tile holds " + std::to_string(body.size()) +
                                                 " bytes; its cells need " + std::to_string(4 * out.size())));
  for (size_t i = 0; i < out.size(); ++i) out[i] = kxbase::load_be<float>(body.data() + 4 * i);
  return {};
}

}  // namespace kxraster::formats::esri_binary::grid_tiles
