// Codestreams in the codec's own single-block layout, built here from the
// block encoder and the packed-layout forward wavelets, so that the reader is
// checked against an encoder other than the writer under test.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "raster_lib/formats/jpeg2000_core/codestream/cod.h"
#include "raster_lib/formats/jpeg2000_core/codestream/comment.h"
#include "raster_lib/formats/jpeg2000_core/codestream/legacy_mark.h"
#include "raster_lib/formats/jpeg2000_core/codestream/qcd.h"
#include "raster_lib/formats/jpeg2000_core/codestream/siz.h"
#include "raster_lib/formats/jpeg2000_core/codestream/sot.h"
#include "raster_lib/formats/jpeg2000_core/entropy/block_encoder.h"
#include "raster_lib/formats/jpeg2000_core/reader/geo_jp2.h"
#include "raster_lib/formats/jpeg2000_core/reader/single_layer.h"
#include "raster_lib/formats/jpeg2000_core/types/big_endian.h"
#include "raster_lib/formats/jpeg2000_core/wavelet/dwt.h"

namespace legacy_fixture {

namespace j2k = kxraster::formats::jpeg2000_core;
using Bytes = std::vector<uint8_t>;

enum class Framing { Auto, LengthPrefixed, BackToBack };

struct Spec {
  uint32_t width = 23, height = 17;
  uint16_t components = 1;
  uint8_t bits = 8;
  bool is_signed = false;
  uint8_t levels = 2;
  bool lossless = true;  // else 9/7 with a unit step
  uint8_t mct = 0;       // the COD byte; the planes are not transformed
  bool mark = true;
  Framing framing = Framing::Auto;
  uint16_t tile = 0;         // Isot of the tile-parts
  uint32_t tile_parts = 1;   // the payload split into this many tile-parts
  uint32_t seed = 7;
  // Per-component depth and sign, overriding bits / is_signed when given.
  std::vector<std::pair<uint8_t, bool>> formats;

  std::pair<uint8_t, bool> format(size_t c) const { return c < formats.size() ? formats[c] : std::pair{bits, is_signed}; }
};

// Planar samples within the component range: a gradient with noise.
inline std::vector<std::vector<int32_t>> make_planes(const Spec& s) {
  std::mt19937 rng(s.seed);
  std::vector<std::vector<int32_t>> planes(s.components);
  for (uint16_t c = 0; c < s.components; ++c) {
    const auto [bits, is_signed] = s.format(c);
    const int64_t lo = is_signed ? -(int64_t{1} << (bits - 1)) : 0;
    const int64_t hi = is_signed ? (int64_t{1} << (bits - 1)) - 1 : (int64_t{1} << bits) - 1;
    std::uniform_int_distribution<int64_t> noise(-(hi - lo) / 16, (hi - lo) / 16);
    for (uint32_t y = 0; y < s.height; ++y)
      for (uint32_t x = 0; x < s.width; ++x) {
        const int64_t base = lo + (hi - lo) * int64_t(x * (c + 1) + 2 * y) / int64_t(s.width * (c + 1) + 2 * s.height);
        planes[c].push_back(int32_t(std::clamp<int64_t>(base + noise(rng), lo, hi)));
      }
    planes[c][0] = int32_t(c % 2 ? lo : hi);  // both ends of the range occur
  }
  return planes;
}

inline j2k::Qcd quantisation(const Spec& s) {
  if (s.lossless) return j2k::Qcd::no_quantisation(s.levels, s.bits);
  // One unit step for every subband: exponent B, mantissa 0.
  j2k::Qcd q;
  q.sqcd = 2;
  q.values.assign(3u * s.levels + 1, uint16_t(s.bits) << 11);
  return q;
}

// One component's block stream, as the single-block writer codes it.
inline Bytes component_stream(const Spec& s, std::vector<int32_t> plane, size_t c = 0) {
  const auto [bits, is_signed] = s.format(c);
  if (!is_signed)
    for (int32_t& v : plane) v -= int32_t(1) << (bits - 1);
  std::vector<int32_t> coefficients;
  if (s.lossless) {
    j2k::fwd_dwt_53_multilevel(plane, s.width, s.height, s.levels);
    coefficients = std::move(plane);
  } else {
    for (double x : j2k::fwd_dwt_97_multilevel(plane, s.width, s.height, s.levels))
      coefficients.push_back(int32_t(x < 0 ? -std::floor(-x) : std::floor(x)));
  }
  auto stream = j2k::entropy::encode_block(coefficients, s.width, s.height, j2k::legacy_bit_planes(bits, s.levels));
  return stream.ok() ? *stream : Bytes{};
}

inline Bytes payload(const Spec& s, const std::vector<std::vector<int32_t>>& planes) {
  Bytes out;
  for (size_t c = 0; c < planes.size(); ++c) {
    const Bytes stream = component_stream(s, planes[c], c);
    const bool prefixed = s.framing == Framing::LengthPrefixed || (s.framing == Framing::Auto && s.components >= 2);
    if (prefixed) j2k::append_be32(out, uint32_t(stream.size()));
    out.insert(out.end(), stream.begin(), stream.end());
  }
  return out;
}

// The codestream around a payload: main header (with the mark's COM right
// after QCD), the payload cut into s.tile_parts tile-parts, EOC.
inline Bytes codestream(const Spec& s, const Bytes& data) {
  Bytes out = {0xFF, 0x4F};
  j2k::Siz siz;
  siz.xsiz = siz.xtsiz = s.width;
  siz.ysiz = siz.ytsiz = s.height;
  for (size_t c = 0; c < s.components; ++c) {
    const auto [bits, is_signed] = s.format(c);
    siz.components.push_back(j2k::SizComponent{uint8_t((bits - 1) | (is_signed ? 0x80 : 0)), 1, 1});
  }
  siz.write(out);
  j2k::Cod cod;
  cod.levels = s.levels;
  cod.mct = s.mct;
  cod.transform = s.lossless ? 1 : 0;
  cod.write(out);
  quantisation(s).write(out);
  if (s.mark) {
    const std::string_view m = j2k::kLegacyLayoutMark;
    (void)j2k::write_comment(out, Bytes(m.begin(), m.end()));
  }
  const size_t per_part = (data.size() + s.tile_parts - 1) / std::max<uint32_t>(s.tile_parts, 1);
  for (uint32_t i = 0; i < s.tile_parts; ++i) {
    const size_t begin = std::min(data.size(), i * per_part), end = std::min(data.size(), begin + per_part);
    j2k::Sot{s.tile, uint32_t(14 + end - begin), uint8_t(i), uint8_t(s.tile_parts)}.write(out);
    out.insert(out.end(), {0xFF, 0x93});
    out.insert(out.end(), data.begin() + std::ptrdiff_t(begin), data.begin() + std::ptrdiff_t(end));
  }
  out.insert(out.end(), {0xFF, 0xD9});
  return out;
}

inline j2k::Jp2Result<j2k::GeoJp2> open(const Bytes& codestream) {
  return j2k::GeoJp2::from_file_bytes(codestream);
}

}  // namespace legacy_fixture
