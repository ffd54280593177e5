#include "raster_lib/formats/jpeg2000_core/codestream/qcd.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "raster_lib/formats/jpeg2000_core/codestream/markers.h"
#include "raster_lib/formats/jpeg2000_core/types/big_endian.h"

namespace kxraster::formats::jpeg2000_core {

Qcd Qcd::no_quantisation(uint8_t levels, uint8_t bit_depth) {
  Qcd q;
  q.sqcd = 0x00;
  const int e0 = (int{bit_depth} + int{levels}) % 256;
  q.values.reserve(3 * size_t{levels} + 1);
  q.values.push_back(static_cast<uint16_t>(e0 << 11));
  for (int j = 1; j <= levels; ++j) {
    const int e = std::max(e0 - j - 1, 0);
    for (int k = 0; k < 3; ++k) q.values.push_back(static_cast<uint16_t>(e << 11));
  }
  return q;
}

namespace {

// floor(log2 d) as a 32-bit integer, saturated, NaN giving 0.
int64_t floor_log2_saturated(double d) {
  const double f = std::floor(std::log2(d));
  if (std::isnan(f)) return 0;
  if (f >= static_cast<double>(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
  if (f <= static_cast<double>(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
  return static_cast<int64_t>(f);
}

}  // namespace

Qcd Qcd::scalar_expounded(uint8_t levels, uint8_t bit_depth, float quality_db) {
  Qcd q;
  q.sqcd = 0x02;
  // Single precision on purpose: the table must be the same bits on every
  // build that writes it.
  const float exponent = std::max(quality_db / 20.0f, 0.1f);
  const double base = static_cast<double>(std::pow(2.0f, -exponent));
  q.values.reserve(3 * size_t{levels} + 1);
  for (int j = 0; j <= levels; ++j) {
    const double d = base * std::ldexp(1.0, j);
    const int64_t e = std::clamp<int64_t>(floor_log2_saturated(d) + bit_depth, 0, 31);
    double m = d / std::ldexp(1.0, static_cast<int>(e) - bit_depth + 1) * 2048.0;
    if (std::isnan(m)) m = 0;
    m = std::clamp(m, 0.0, 65535.0);
    const uint16_t entry = static_cast<uint16_t>((e << 11) | (static_cast<uint32_t>(m) & 0x7FF));
    const int copies = j == 0 ? 1 : 3;
    for (int k = 0; k < copies; ++k) q.values.push_back(entry);
  }
  return q;
}

void Qcd::write(std::vector<uint8_t>& out) const {
  const bool bytes = style() == 0;
  const size_t per = bytes ? 1 : 2;
  const size_t n = std::min(values.size(), (size_t{0xFFFF} - 3) / per);
  append_be16(out, marker::kQcd);
  append_be16(out, static_cast<uint16_t>(3 + per * n));
  out.push_back(sqcd);
  for (size_t i = 0; i < n; ++i) {
    if (bytes)
      out.push_back(static_cast<uint8_t>(values[i] >> 8));
    else
      append_be16(out, values[i]);
  }
}

Jp2Result<Qcd> Qcd::parse(std::span<const uint8_t> body) {
  if (body.empty()) return kxbase::Err(Jp2Error::invalid_codestream(0, "QCD empty"));
  Qcd q;
  q.sqcd = body[0];
  const std::span<const uint8_t> rest = body.subspan(1);
  if (q.style() != 0) {
    q.values.reserve(rest.size() / 2);
    for (size_t i = 0; i + 1 < rest.size(); i += 2) q.values.push_back(load_be16(rest.data() + i));
  } else {
    q.values.reserve(rest.size());
    for (uint8_t b : rest) q.values.push_back(static_cast<uint16_t>(b << 8));
  }
  return q;
}

}  // namespace kxraster::formats::jpeg2000_core
