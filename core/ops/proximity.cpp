#include "core/ops/proximity.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/ops/c_number.h"
#include "core/ops/toolkit.h"
#include "core/pixel.h"

namespace gorvex::ops::proximity {

using kxraster::DataType;

namespace {

// Half away from zero, in single precision for F32 sources.
int32_t round_int(double v, bool single) {
  if (std::isnan(v)) return 0;
  double r;
  if (single) {
    const float f = static_cast<float>(v);
    r = static_cast<double>(f > 0x1p-150f ? f + 0.5f : f - 0.5f);
  } else {
    r = v > 0 ? v + 0.5 : v - 0.5;
  }
  if (v == 0) r = 0;
  return static_cast<int32_t>(std::trunc(std::clamp(r, -2147483648.0, 2147483647.0)));
}

bool is_float(DataType t) { return t == DataType::F32 || t == DataType::F64; }
bool is_unsigned(DataType t) {
  return t == DataType::U8 || t == DataType::U16 || t == DataType::U32 || t == DataType::U64;
}

// Rounded half away from zero in single precision, clamped to the integer
// type's range and truncated; NaN gives 0.
float to_integer_type(float p, DataType t) {
  if (std::isnan(p)) return 0;
  const float r = p > 0 ? p + 0.5f : p - 0.5f;
  const TypeRange range = integer_range(t);
  return static_cast<float>(std::trunc(std::clamp(static_cast<double>(r), range.lo, range.hi)));
}

struct Scan {
  const std::vector<int32_t>& ints;
  int64_t width;
  const std::vector<int32_t>& targets;
  std::optional<double> input_nodata;
  double max_px;
  std::vector<int32_t> near_x, near_y;
  std::vector<float> line;
  // Masked pixels (0), never targets; null: none. With `skip_masked` they
  // take no distance either, as input nodata pixels do.
  const uint8_t* valid = nullptr;
  bool skip_masked = false;

  bool is_target(int32_t v) const {
    if (targets.empty()) return v != 0;
    return std::find(targets.begin(), targets.end(), v) != targets.end();
  }

  void process_line(int64_t r, bool forward) {
    const int64_t W = width;
    const int64_t start = forward ? 0 : W - 1, end = forward ? W : -1, step = forward ? 1 : -1;
    const double cap = 2.0 * std::pow(std::max(max_px, static_cast<double>(W)), 2);
    const double m2 = max_px * max_px;
    const int32_t* row = ints.data() + r * W;
    const auto dist2 = [&](int64_t tx, int64_t ty, int64_t x) {
      const double dx = static_cast<double>(tx - x), dy = static_cast<double>(ty - r);
      return dx * dx + dy * dy;
    };
    for (int64_t x = start; x != end; x += step) {
      const size_t xi = static_cast<size_t>(x);
      const bool masked = valid && !valid[r * W + x];
      if (!masked && is_target(row[x])) {
        line[xi] = 0;
        near_x[xi] = static_cast<int32_t>(x);
        near_y[xi] = static_cast<int32_t>(r);
        continue;
      }
      double d = cap;
      if (near_x[xi] >= 0) {
        const double dd = dist2(near_x[xi], near_y[xi], x);
        if (dd < cap) {
          d = dd;
        } else {
          near_x[xi] = near_y[xi] = -1;
        }
      }
      const auto adopt = [&](int64_t from) {
        const size_t f = static_cast<size_t>(from);
        if (near_x[f] < 0) return;
        const double dd = dist2(near_x[f], near_y[f], x);
        if (dd < d) {
          near_x[xi] = near_x[f];
          near_y[xi] = near_y[f];
          d = dd;
        }
      };
      if (x != start) adopt(x - step);
      if (x + step != end) adopt(x + step);
      if (near_x[xi] < 0) continue;
      if (input_nodata && static_cast<double>(row[x]) == *input_nodata) continue;
      if (masked && skip_masked) continue;
      if (d > m2) continue;
      const float p = line[xi];
      if (p < 0 || static_cast<double>(p) * static_cast<double>(p) > d) line[xi] = static_cast<float>(std::sqrt(d));
    }
  }
};

}  // namespace

std::vector<int32_t> parse_values(std::string_view text) {
  std::vector<int32_t> out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string_view::npos) comma = text.size();
    const std::string_view piece = text.substr(start, comma - start);
    if (!piece.empty()) out.push_back(c_atoi(piece));
    start = comma + 1;
  }
  return out;
}

Result<RasterDataset> proximity(const RasterDataset& source, const ProximityOptions& o) {
  const kxraster::Raster& r = source.raster;
  KX_RETURN_IF_ERROR(pixel::require_north_up(r, "proximity"));
  if (o.band == 0 || o.band > r.bands)
    return kxbase::Err(Error::invalid_argument("the raster has no band " + std::to_string(o.band)));
  const int64_t W = static_cast<int64_t>(r.cols), H = static_cast<int64_t>(r.rows);
  const double f = o.geo_units ? std::fabs(r.cell_size_x) : 1.0;
  const double m = o.maxdist ? *o.maxdist / f : static_cast<double>(W + H);
  const float out_nodata = static_cast<float>(o.nodata.value_or(65535.0));
  std::optional<double> input_nodata;
  if (o.use_input_nodata && source.nodata_set) input_nodata = r.nodata;
  const bool float_w = is_unsigned(o.ot) || is_float(o.ot);

  const std::vector<double> band = band_f64(r, static_cast<size_t>(o.band - 1));
  const bool single = r.data_type == DataType::F32;
  std::vector<int32_t> ints(band.size());
  for (size_t i = 0; i < band.size(); ++i) ints[i] = round_int(band[i], single);

  Scan scan{ints, W, o.values, input_nodata, m, std::vector<int32_t>(static_cast<size_t>(W), -1),
            std::vector<int32_t>(static_cast<size_t>(W), -1), std::vector<float>(static_cast<size_t>(W), -1.0f)};
  // A mask (or alpha band) beside the samples: masked pixels are input
  // nodata pixels, whatever value they hold.
  const std::optional<std::vector<uint8_t>> valid = stated_validity(source, static_cast<size_t>(o.band - 1));
  if (valid) {
    scan.valid = valid->data();
    scan.skip_masked = o.use_input_nodata;
  }
  std::vector<float> mid(static_cast<size_t>(W * H));
  for (int64_t y = 0; y < H; ++y) {
    std::fill(scan.line.begin(), scan.line.end(), -1.0f);
    scan.process_line(y, true);
    scan.process_line(y, false);
    float* dst = mid.data() + y * W;
    for (int64_t x = 0; x < W; ++x) dst[x] = float_w ? scan.line[static_cast<size_t>(x)]
                                                     : to_integer_type(scan.line[static_cast<size_t>(x)], o.ot);
  }
  std::fill(scan.near_x.begin(), scan.near_x.end(), -1);
  std::fill(scan.near_y.begin(), scan.near_y.end(), -1);
  std::vector<double> out(static_cast<size_t>(W * H));
  const bool int_out = !is_float(o.ot);
  for (int64_t y = H - 1; y >= 0; --y) {
    std::copy(mid.begin() + y * W, mid.begin() + (y + 1) * W, scan.line.begin());
    scan.process_line(y, false);
    scan.process_line(y, true);
    for (int64_t x = 0; x < W; ++x) {
      const float p = scan.line[static_cast<size_t>(x)];
      float v;
      if (p < 0) v = out_nodata;
      else if (p > 0) v = o.fixed_buf_val ? static_cast<float>(*o.fixed_buf_val) : p * static_cast<float>(f);
      else v = 0;
      if (int_out) v = to_integer_type(v, o.ot);
      out[static_cast<size_t>(y * W + x)] = v;
    }
  }
  Grid grid;
  grid.geotransform = {r.x_min, r.cell_size_x, 0, r.y_min + static_cast<double>(r.rows) * r.cell_size_y, 0,
                       -r.cell_size_y};
  grid.width = r.cols;
  grid.height = r.rows;
  std::vector<std::vector<double>> bands;
  bands.push_back(std::move(out));
  // The output declares the nodata its pixels carry, saturated to the type
  // like the pixels themselves.
  const double declared = int_out ? static_cast<double>(to_integer_type(out_nodata, o.ot)) : out_nodata;
  return build_raster(grid, std::move(bands), o.ot, declared, crs::SpatialRef::from_raster_crs(r.crs),
                      identity_value);
}

}  // namespace gorvex::ops::proximity
