#include "raster_lib/formats/jpeg2000_core/writer/legacy_codestream.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

#include "base/thread_pool.h"
#include "raster_lib/formats/jpeg2000_core/codestream/cod.h"
#include "raster_lib/formats/jpeg2000_core/codestream/comment.h"
#include "raster_lib/formats/jpeg2000_core/codestream/legacy_mark.h"
#include "raster_lib/formats/jpeg2000_core/codestream/qcd.h"
#include "raster_lib/formats/jpeg2000_core/codestream/siz.h"
#include "raster_lib/formats/jpeg2000_core/codestream/sot.h"
#include "raster_lib/formats/jpeg2000_core/entropy/block_encoder.h"
#include "raster_lib/formats/jpeg2000_core/types/big_endian.h"
#include "raster_lib/formats/jpeg2000_core/wavelet/dwt.h"
#include "raster_lib/formats/jpeg2000_core/wavelet/lifting.h"
#include "raster_lib/formats/jpeg2000_core/writer/colour_transform.h"

namespace kxraster::formats::jpeg2000_core {
namespace {

using kxbase::Err;

// Bit-planes of every block stream. The stream does not record its plane
// count, so the reader derives the same number from SIZ and COD:
// min((B + L) mod 256, 31); B + L never reaches 256 here (B <= 32 and L is at
// most floor(log2) of a 32-bit size).
uint32_t block_planes(uint8_t bit_depth, uint8_t levels) {
  return std::min<uint32_t>((uint32_t{bit_depth} + levels) % 256, 31);
}

// The one quantisation step of the layout: that of the LL entry, used for
// every subband.
double lossy_step(const Qcd& qcd, uint8_t bit_depth) {
  const uint16_t entry = qcd.values.empty() ? 0 : qcd.values[0];
  const double step =
      std::ldexp(1.0 + Qcd::mantissa(entry) / 2048.0, int{Qcd::exponent(entry)} - int{bit_depth});
  return std::max(step, 1e-10);
}

int32_t quantise(double x, double step) {
  const double q = std::floor(std::fabs(x) / step);
  if (std::isnan(q)) return 0;
  const double s = x < 0 ? -q : q;
  if (s <= -2147483648.0) return INT32_MIN;
  if (s >= 2147483647.0) return INT32_MAX;
  return static_cast<int32_t>(s);
}

// One component's samples as a plane, moved to a signed range: unsigned
// components lose 2^(B-1), signed ones stay as they are. Arithmetic is
// modulo 2^32, which the 5/3 lifting undoes exactly.
std::vector<int32_t> extract_plane(const GeoJp2Writer& w, std::span<const int32_t> samples, uint16_t c) {
  const size_t n = size_t{w.width} * w.height, stride = w.components;
  const int64_t shift = w.is_signed ? 0 : int64_t{1} << (w.bit_depth - 1);
  std::vector<int32_t> plane(n);
  for (size_t p = 0; p < n; ++p) plane[p] = static_cast<int32_t>(int64_t{samples[p * stride + c]} - shift);
  return plane;
}

// Wavelet, quantisation and block coding of one shifted plane (consumed).
Jp2Result<std::vector<uint8_t>> encode_plane(const GeoJp2Writer& w, std::vector<int32_t> plane, double step,
                                             uint16_t c) {
  const uint32_t planes = block_planes(w.bit_depth, w.decomp_levels);
  if (w.compression.is_lossless()) {
    fwd_dwt_53_multilevel(plane, w.width, w.height, w.decomp_levels);
  } else {
    const std::vector<double> coefficients = fwd_dwt_97_multilevel(plane, w.width, w.height, w.decomp_levels);
    for (size_t i = 0; i < plane.size(); ++i) plane[i] = quantise(coefficients[i], step);
  }
  auto stream = entropy::encode_block(plane, w.width, w.height, planes);
  if (!stream && stream.error().kind() == Jp2Error::Kind::ArithmeticOverflow)
    return Err(Jp2Error::arithmetic_overflow("single-block layout, component " + std::to_string(c) + ": " +
                                             stream.error().message()));
  return stream;
}

// The three colour planes after the forward colour transform (reversible for
// lossless, irreversible for lossy), the input of the transform the reader
// inverts when COD's MCT byte is set.
std::vector<std::vector<int32_t>> colour_planes(const GeoJp2Writer& w, std::span<const int32_t> samples) {
  std::vector<std::vector<int32_t>> planes;
  for (uint16_t c = 0; c < 3; ++c) planes.push_back(extract_plane(w, samples, c));
  if (w.compression.is_lossless()) {
    forward_rct(planes[0], planes[1], planes[2]);
    return planes;
  }
  std::vector<std::vector<double>> real(3);
  for (int c = 0; c < 3; ++c) {
    real[c].assign(planes[c].begin(), planes[c].end());
  }
  forward_ict(real[0], real[1], real[2]);
  for (int c = 0; c < 3; ++c)
    std::transform(real[c].begin(), real[c].end(), planes[c].begin(), round_to_i32);
  return planes;
}

}  // namespace

Jp2Result<std::vector<uint8_t>> encode_legacy_codestream(const GeoJp2Writer& w, std::span<const int32_t> samples) {
  const uint8_t bits = w.bit_depth, levels = w.decomp_levels;
  const uint16_t count = w.components;
  if (bits == 0 || bits > 32) return Err(Jp2Error::unsupported_bit_depth(bits));
  const uint64_t n = uint64_t{w.width} * w.height;
  if (samples.size() != n * count) return Err(Jp2Error::data_size_mismatch(n * count, samples.size()));
  const bool lossless = w.compression.is_lossless();
  const bool colour = count == 3;

  std::vector<uint8_t> out;
  write_soc(out);
  Siz siz;
  siz.xsiz = siz.xtsiz = w.width;
  siz.ysiz = siz.ytsiz = w.height;
  const uint8_t ssiz = static_cast<uint8_t>(((bits - 1) & 0x7F) | (w.is_signed ? 0x80 : 0));
  siz.components.assign(count, SizComponent{ssiz, 1, 1});
  siz.write(out);
  Cod cod;
  cod.progression = ProgressionOrder::Lrcp;
  cod.layers = 1;
  cod.mct = colour ? (lossless ? 1 : 2) : 0;
  cod.levels = levels;
  cod.xcb = cod.ycb = 4;  // the single-block layout ignores them; kept at the standard default
  cod.code_block_style = 0;
  cod.transform = lossless ? 1 : 0;
  cod.write(out);
  const Qcd qcd = lossless ? Qcd::no_quantisation(levels, bits) : Qcd::scalar_expounded(levels, bits, w.compression.quality_db);
  qcd.write(out);
  const auto* mark = reinterpret_cast<const uint8_t*>(kLegacyLayoutMark.data());
  if (auto r = write_comment(out, std::span<const uint8_t>(mark, kLegacyLayoutMark.size())); !r)
    return Err(r.error());
  if (w.comment) {
    const auto* text = reinterpret_cast<const uint8_t*>(w.comment->data());
    if (auto r = write_comment(out, std::span<const uint8_t>(text, w.comment->size())); !r) return Err(r.error());
  }

  // Component streams, coded independently on the worker pool; the lowest
  // failing component's error is reported.
  const double step = lossless ? 1.0 : lossy_step(qcd, bits);
  std::vector<std::vector<int32_t>> colour_input;
  if (colour) colour_input = colour_planes(w, samples);
  std::vector<std::vector<uint8_t>> streams(count);
  std::vector<std::optional<Jp2Error>> errors(count);
  kxbase::global_pool().parallel_for(count, [&](size_t i) {
    const auto c = static_cast<uint16_t>(i);
    std::vector<int32_t> plane = colour ? std::move(colour_input[c]) : extract_plane(w, samples, c);
    auto stream = encode_plane(w, std::move(plane), step, c);
    if (stream)
      streams[c] = std::move(*stream);
    else
      errors[c] = stream.error();
  });
  for (auto& e : errors)
    if (e) return Err(std::move(*e));

  std::vector<uint8_t> payload;
  if (count == 1) {
    payload = std::move(streams[0]);
  } else {
    size_t total = 0;
    for (const auto& s : streams) {
      if (s.size() > UINT32_MAX)
        return Err(Jp2Error::unsupported_coding_parameter("component stream too large for legacy length prefix"));
      total += 4 + s.size();
    }
    payload.reserve(total);
    for (auto& s : streams) {
      append_be32(payload, static_cast<uint32_t>(s.size()));
      payload.insert(payload.end(), s.begin(), s.end());
      std::vector<uint8_t>().swap(s);
    }
  }

  // Psot counts the SOT segment and SOD too; a tile-part too long for its 32
  // bits takes the standard's Psot = 0 (the tile-part runs up to EOC).
  constexpr uint64_t kTilePartOverhead = kSotSegmentLength + 2;
  Sot sot;
  sot.isot = 0;
  sot.psot = payload.size() + kTilePartOverhead <= UINT32_MAX
                 ? static_cast<uint32_t>(payload.size() + kTilePartOverhead)
                 : 0;
  sot.tpsot = 0;
  sot.tnsot = 1;
  out.reserve(out.size() + kTilePartOverhead + payload.size() + 2);
  sot.write(out);
  write_sod(out);
  out.insert(out.end(), payload.begin(), payload.end());
  write_eoc(out);
  return out;
}

}  // namespace kxraster::formats::jpeg2000_core
