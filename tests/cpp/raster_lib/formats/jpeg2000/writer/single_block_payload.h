// Test-side reading of the single-block layout straight from the codec's
// primitives (block decoder, inverse wavelets, inverse colour transforms), so
// the writer's streams are checked without the file reader.
#pragma once

#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "raster_lib/formats/jpeg2000_core/codestream/markers.h"
#include "raster_lib/formats/jpeg2000_core/entropy/block_decoder.h"
#include "raster_lib/formats/jpeg2000_core/entropy/dequantise.h"
#include "raster_lib/formats/jpeg2000_core/reader/geo_jp2.h"
#include "raster_lib/formats/jpeg2000_core/types/big_endian.h"
#include "raster_lib/formats/jpeg2000_core/wavelet/dwt.h"

namespace jp2_single_block {

namespace core = kxraster::formats::jpeg2000_core;

// The tile payload of a one-tile-part codestream: SOD + 2 up to the EOC.
inline std::span<const uint8_t> payload_of(const core::GeoJp2& g) {
  auto parts = g.parse_tile_parts();
  if (!parts || parts->size() != 1) return {};
  const core::TilePartInfo& t = (*parts)[0];
  return std::span<const uint8_t>(g.codestream).subspan(t.data_start, t.data_end - t.data_start);
}

// The per-component block streams: length-prefixed for two or more.
inline std::optional<std::vector<std::span<const uint8_t>>> streams_of(const core::GeoJp2& g) {
  const std::span<const uint8_t> payload = payload_of(g);
  if (g.components < 2) return std::vector<std::span<const uint8_t>>{payload};
  std::vector<std::span<const uint8_t>> out;
  size_t p = 0;
  for (uint16_t c = 0; c < g.components; ++c) {
    if (payload.size() - p < 4) return std::nullopt;
    const uint32_t len = core::load_be32(payload.data() + p);
    if (payload.size() - p - 4 < len) return std::nullopt;
    out.push_back(payload.subspan(p + 4, len));
    p += 4 + len;
  }
  return out;
}

// Wavelet coefficients (lossless) or quantisation indices (lossy) of one
// component, before any inverse transform.
inline std::vector<int32_t> coefficients(const core::GeoJp2& g, std::span<const uint8_t> stream) {
  const uint32_t planes = std::min<uint32_t>((uint32_t{g.bit_depth} + g.cod.levels) % 256, 31);
  return core::entropy::decode_block_with_consumed(stream, g.width, g.height, planes).coefficients;
}

// Pixel-interleaved samples as the writer was given them.
inline std::optional<std::vector<int32_t>> decode(const std::vector<uint8_t>& file) {
  auto g = core::GeoJp2::from_file_bytes(file);
  if (!g) return std::nullopt;
  auto streams = streams_of(*g);
  if (!streams) return std::nullopt;
  const size_t n = size_t{g->width} * g->height, count = g->components;
  const uint8_t bits = g->bit_depth;
  const int64_t shift = g->is_signed ? 0 : int64_t{1} << (bits - 1);
  std::vector<std::vector<int64_t>> planes(count);
  for (size_t c = 0; c < count; ++c) {
    std::vector<int32_t> q = coefficients(*g, (*streams)[c]);
    std::vector<int32_t> s;
    if (g->cod.transform == 1) {
      core::inv_dwt_53_multilevel(q, g->width, g->height, g->cod.levels);
      s = std::move(q);
    } else {
      const uint16_t e = g->qcd.values.at(0);
      const double step = std::ldexp(1.0 + (e & 0x7FF) / 2048.0, int(e >> 11) - int(bits));
      const std::vector<double> steps{step};
      s = core::inv_dwt_97_multilevel(core::entropy::dequantise(q, steps), g->width, g->height, g->cod.levels);
    }
    planes[c].assign(s.begin(), s.end());
  }
  if (count == 3 && g->cod.mct == 1) {
    for (size_t p = 0; p < n; ++p) {
      const int64_t y = planes[0][p], cb = planes[1][p], cr = planes[2][p];
      const int64_t green = y - static_cast<int64_t>(std::floor((cb + cr) * 0.25));
      planes[0][p] = cr + green;
      planes[1][p] = green;
      planes[2][p] = cb + green;
    }
  } else if (count == 3 && g->cod.mct != 0) {
    for (size_t p = 0; p < n; ++p) {
      const double y = double(planes[0][p]), cb = double(planes[1][p]), cr = double(planes[2][p]);
      planes[0][p] = std::llround(y + 1.402 * cr);
      planes[1][p] = std::llround(y - 0.34413 * cb - 0.71414 * cr);
      planes[2][p] = std::llround(y + 1.772 * cb);
    }
  }
  std::vector<int32_t> out(n * count);
  for (size_t c = 0; c < count; ++c)
    for (size_t p = 0; p < n; ++p) out[p * count + c] = static_cast<int32_t>(planes[c][p] + shift);
  return out;
}

}  // namespace jp2_single_block
