// The terrain engine: checks, ground resolutions from the CRS, the band in
// its narrowest exact kind, row flags for nodata, edge extrapolation, the
// window evaluation on parallel row chunks and the output assembly.
#include "base/text.h"
#include "core/ops/dem/dem.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "base/thread_pool.h"
#include "core/par.h"
#include "core/crs/spatial_ref.h"
#include "core/ops/dem/kernels.h"
#include "core/ops/dem/row_kernels.h"
#include "core/ops/text_number.h"
#include "core/ops/toolkit.h"
#include "core/pixel.h"
#include "core/sample_buffer.h"

namespace gorvex::ops::dem {

using kxraster::DataType;

namespace {

using kxbase::ascii_lower;

using kxbase::ascii_upper;

Error invalid_value(const char* name) { return Error::invalid_argument(std::string("invalid value for ") + name); }

// The number from `at` up to the first ']' or ','; none without one.
std::optional<double> number_until_delimiter(std::string_view text, size_t at) {
  const size_t end = text.find_first_of("],", at);
  if (end == std::string_view::npos) return std::nullopt;
  return parse_decimal(trim_unicode(text.substr(at, end - at)));
}

// Semi-major axis of the first ELLIPSOID[ or SPHEROID[ node.
std::optional<double> semi_major(std::string_view wkt) {
  const std::string up = ascii_upper(wkt);
  size_t pos = std::string::npos;
  if (size_t p = up.find("ELLIPSOID["); p != std::string::npos) pos = p + 10;
  if (size_t q = up.find("SPHEROID["); q != std::string::npos) pos = std::min(pos, q + 9);
  if (pos == std::string::npos) return std::nullopt;
  if (pos < wkt.size() && wkt[pos] == '"') {
    const size_t close = wkt.find('"', pos + 1);
    if (close != std::string_view::npos) pos = close + 1;
  }
  while (pos < wkt.size() && (wkt[pos] == ',' || wkt[pos] == ' ')) ++pos;
  return number_until_delimiter(wkt, pos);
}

// An output of n cells whose fresh pages are faulted in on the pool first:
// one thread faulting in an image's worth of pages took a fifth of a slope
// run, the same on one core as on eight.
template <class O>
std::vector<O> fresh_output(size_t n) {
  kxraster::RasterData data = zeroed_samples(kxraster::kDataTypeOf<O>, n);
  return std::move(*data.get_if<O>());
}

struct Band {
  bool integer = false;
  std::vector<int32_t> ints;
  std::vector<float> floats;
  const float* float_data = nullptr;  // floats, or the raster's own float32 samples
  std::optional<int32_t> int_nodata;
  std::optional<float> float_nodata;
};

Band read_band(const RasterDataset& ds, size_t band) {
  Band b;
  const kxraster::Raster& r = ds.raster;
  const DataType t = r.data_type;
  const size_t n = r.cols * r.rows;
  b.integer = t == DataType::U8 || t == DataType::U16 || t == DataType::I16;
  if (t == DataType::F32) {
    // Float32 samples are read where they are.
    r.data.visit([&](const auto& samples) {
      if constexpr (std::is_same_v<typename std::decay_t<decltype(samples)>::value_type, float>)
        b.float_data = samples.data() + band * n;
    });
  } else {
    if (b.integer) b.ints.resize(n);
    else b.floats.resize(n);
    // Converted straight from the typed samples, in parallel chunks.
    r.data.visit([&](const auto& samples) {
      const auto* src = samples.data() + band * n;
      const size_t len = chunk_len(n);
      if (b.integer) {
        par::chunks_mut(std::span<int32_t>(b.ints), len, [&](size_t c, std::span<int32_t> chunk) {
          const auto* s = src + c * len;
          for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<int32_t>(s[i]);
        });
      } else {
        par::chunks_mut(std::span<float>(b.floats), len, [&](size_t c, std::span<float> chunk) {
          const auto* s = src + c * len;
          for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<float>(s[i]);
        });
      }
    });
    b.float_data = b.floats.data();
  }
  if (b.integer && ds.nodata_set) {
    const double nd = r.nodata;
    const double lo = t == DataType::I16 ? -32768 : 0;
    const double hi = t == DataType::U8 ? 255 : t == DataType::U16 ? 65535 : 32767;
    if (nd >= lo && std::fabs(nd - std::floor(nd + 0.5)) < 0.01 && nd <= hi)
      b.int_nodata = static_cast<int32_t>(std::floor(nd + 0.5));
  } else if (ds.nodata_set) {
    b.float_nodata = static_cast<float>(r.nodata);
  }
  return b;
}

template <class T>
struct Source {
  const T* data;
  int64_t rows, cols;
  std::optional<T> nodata;
  bool compute_edges;

  bool is_nodata(T v) const {
    if (!nodata) return false;
    if constexpr (std::is_same_v<T, int32_t>) {
      return v == *nodata;
    } else {
      const float nd = *nodata;
      if (std::isnan(nd)) return std::isnan(v);
      return v == nd || 2.0f * 1.1920928955078125e-07f * std::fabs(v + nd) > std::fabs(v - nd);
    }
  }
  T at(int64_t r, int64_t c) const { return data[r * cols + c]; }

  // 2 * edge - next, marked nodata when a source is; a value that lands on
  // the nodata value itself is moved off it.
  T extrapolate(T edge, T next, bool& nd) const {
    nd = is_nodata(edge) || is_nodata(next);
    if constexpr (std::is_same_v<T, int32_t>) {
      const int64_t e = 2 * static_cast<int64_t>(edge) - static_cast<int64_t>(next);
      int32_t v = static_cast<int32_t>(std::clamp<int64_t>(e, INT32_MIN, INT32_MAX));
      if (!nd && nodata && v == *nodata) v = e > 2147483646 ? 2147483646 : *nodata + 1;
      return v;
    } else {
      float v = 2.0f * edge - next;
      if (!nd && nodata && is_nodata(v)) v = *nodata * 1.0000003576278687f;
      return v;
    }
  }

  // The window of cell (r, c), extrapolating rows or columns outside the
  // raster (edge rows repeat the edge column where a column is missing).
  void window(int64_t r, int64_t c, T* w, bool* nd) const {
    const bool edge_row = r == 0 || r == rows - 1;
    for (int dr = -1; dr <= 1; ++dr)
      for (int dc = -1; dc <= 1; ++dc) {
        const int k = (dr + 1) * 3 + (dc + 1);
        int64_t rr = r + dr, cc = c + dc;
        nd[k] = false;
        if (edge_row) {
          cc = std::clamp<int64_t>(cc, 0, cols - 1);
          if (rr < 0) w[k] = extrapolate(at(0, cc), at(1, cc), nd[k]);
          else if (rr >= rows) w[k] = extrapolate(at(rows - 1, cc), at(rows - 2, cc), nd[k]);
          else w[k] = at(rr, cc), nd[k] = is_nodata(w[k]);
        } else {
          if (cc < 0) w[k] = extrapolate(at(rr, 0), at(rr, 1), nd[k]);
          else if (cc >= cols) w[k] = extrapolate(at(rr, cols - 1), at(rr, cols - 2), nd[k]);
          else w[k] = at(rr, cc), nd[k] = is_nodata(w[k]);
        }
      }
  }
};

// An output sample from a kernel value: float products as they are,
// hillshade rounded half up into a byte (NaN to 0).
template <class O>
inline O store_as(float v) {
  if constexpr (std::is_same_v<O, float>)
    return v;
  else
    return std::isnan(v) ? 0 : static_cast<uint8_t>(std::clamp(std::trunc(static_cast<double>(v) + 0.5), 0.0, 255.0));
}

// Rows per task on the worker pool: small enough to balance a busy machine.
constexpr int64_t kRowsPerTask = 16;
// Cells of a row handed to a row kernel at once (a stack buffer for bytes).
constexpr int64_t kRowBlock = 512;

// `row(up, mid, down, n, dst)` evaluates n interior cells without nodata (see
// row_kernels.h); the border, and windows near nodata, go through `kernel`
// one window at a time with the edge and nodata rules.
template <class T, class O, class K, class RowFn>
void process(const Source<T>& src, const K& kernel, const RowFn& row, O fill, O* out) {
  const int64_t R = src.rows, C = src.cols;
  if (R < 1 || C < 1) return;
  kxbase::ThreadPool& pool = kxbase::global_pool();
  std::vector<uint8_t> flags(static_cast<size_t>(R), 0);
  if (src.nodata)
    pool.parallel_for(static_cast<size_t>(R), [&](size_t r) {
      const T* row_data = src.data + static_cast<int64_t>(r) * C;
      for (int64_t c = 0; c < C; ++c) {
        bool hit = row_data[c] == *src.nodata;
        if constexpr (!std::is_same_v<T, int32_t>) hit = hit || std::isnan(row_data[c]);
        if (hit) {
          flags[r] = 1;
          break;
        }
      }
    });
  // One cell through the window evaluation, with or without nodata tests.
  const auto eval = [&](int64_t r, int64_t c, bool tests) {
    T w[9];
    bool nd[9];
    const bool inside = r > 0 && r < R - 1 && c > 0 && c < C - 1;
    if (inside) {
      for (int dr = -1; dr <= 1; ++dr)
        for (int dc = -1; dc <= 1; ++dc) {
          const int k = (dr + 1) * 3 + (dc + 1);
          w[k] = src.at(r + dr, c + dc);
          nd[k] = tests && src.is_nodata(w[k]);
        }
    } else {
      src.window(r, c, w, nd);
    }
    O& o = out[static_cast<size_t>(r * C + c)];
    if (tests && src.nodata) {
      if (nd[4]) return void(o = fill);
      for (int k = 0; k < 9; ++k) {
        if (k == 4 || !nd[k]) continue;
        if (!src.compute_edges) return void(o = fill);
        w[k] = w[4];
      }
    }
    o = store_as<O>(kernel(w));
  };
  const bool edges = src.compute_edges && R >= 2 && C >= 2;
  // Cells the evaluation leaves out keep the fill.
  const auto fill_row = [&](int64_t r) { std::fill(out + r * C, out + (r + 1) * C, fill); };
  if (edges)
    for (int64_t c = 0; c < C; ++c) eval(0, c, static_cast<bool>(src.nodata));
  else
    fill_row(0);
  if (R > 2) {
    const int64_t tasks = (R - 2 + kRowsPerTask - 1) / kRowsPerTask;
    pool.parallel_for(static_cast<size_t>(tasks), [&](size_t j) {
      const int64_t r0 = 1 + static_cast<int64_t>(j) * kRowsPerTask, r1 = std::min(R - 1, r0 + kRowsPerTask);
      [[maybe_unused]] float buf[kRowBlock];
      for (int64_t r = r0; r < r1; ++r) {
        const bool any = flags[static_cast<size_t>(r - 1)] || flags[static_cast<size_t>(r)] ||
                         flags[static_cast<size_t>(r + 1)];
        O* o = out + r * C;
        if (src.compute_edges && C >= 2) eval(r, 0, any);
        else o[0] = fill;
        if (!any) {
          const T* up = src.data + (r - 1) * C;
          for (int64_t c = 1; c < C - 1; c += kRowBlock) {
            const int64_t n = std::min(kRowBlock, C - 1 - c);
            if constexpr (std::is_same_v<O, float>) {
              row(up + c - 1, up + C + c - 1, up + 2 * C + c - 1, n, o + c);
            } else {
              row(up + c - 1, up + C + c - 1, up + 2 * C + c - 1, n, buf);
              for (int64_t k = 0; k < n; ++k) o[c + k] = store_as<O>(buf[k]);
            }
          }
        } else {
          for (int64_t c = 1; c <= C - 2; ++c) eval(r, c, true);
        }
        if (C >= 2) {
          if (src.compute_edges) eval(r, C - 1, any);
          else o[C - 1] = fill;
        }
      }
    });
  }
  if (R >= 2) {
    if (edges)
      for (int64_t c = 0; c < C; ++c) eval(R - 1, c, static_cast<bool>(src.nodata));
    else
      fill_row(R - 1);
  }
}

// A row kernel that evaluates each window through `kernel`.
template <class T, class K>
auto per_window_rows(const K& kernel) {
  return [&kernel](const T* up, const T* mid, const T* down, int64_t n, float* dst) {
    for (int64_t j = 0; j < n; ++j) {
      const T w[9] = {up[j], up[j + 1], up[j + 2], mid[j], mid[j + 1], mid[j + 2], down[j], down[j + 1], down[j + 2]};
      dst[j] = kernel(w);
    }
  };
}

template <class T, class O>
void run(const Source<T>& src, DemProduct product, const DemOptions& o, const kernels::Params& p, bool square,
         O fill, O* out) {
  using namespace kernels;
  // Kernels go in as lambdas, not function pointers, so that they inline.
  const auto go = [&](auto fn) {
    const auto k = [&](const T* w) { return fn(w, p); };
    process(src, k, per_window_rows<T>(k), fill, out);
  };
  // With a vectorised kernel for the interior rows.
  const auto go_rows = [&](auto fn, auto row_fn) {
    const auto k = [&](const T* w) { return fn(w, p); };
    const auto rows = [&](const T* up, const T* mid, const T* down, int64_t n, float* dst) {
      row_fn(up, mid, down, n, dst, p);
    };
    process(src, k, rows, fill, out);
  };
  switch (product) {
    case DemProduct::Hillshade:
      switch (o.shading) {
        case ShadingMode::Standard:
          if (square)
            go_rows([](const T* w, const Params& q) { return hillshade_square<T>(w, q); }, rows::hillshade_fast_row<T>);
          else
            go([](const T* w, const Params& q) { return hillshade<T>(w, q); });
          break;
        case ShadingMode::Combined: go([](const T* w, const Params& q) { return combined<T>(w, q); }); break;
        case ShadingMode::Multidirectional:
          go([](const T* w, const Params& q) { return multidirectional<T>(w, q); });
          break;
        case ShadingMode::Igor: go([](const T* w, const Params& q) { return igor<T>(w, q); }); break;
      }
      break;
    case DemProduct::Slope:
      go_rows([](const T* w, const Params& q) { return slope<T>(w, q); }, rows::slope_row<T>);
      break;
    case DemProduct::Aspect:
      go_rows([](const T* w, const Params& q) { return aspect<T>(w, q); }, rows::aspect_row<T>);
      break;
    case DemProduct::Tri:
      if (o.tri_alg == TriAlg::Riley)
        go_rows([](const T* w, const Params& q) { return tri_riley<T>(w, q); }, rows::tri_riley_row<T>);
      else
        go_rows([](const T* w, const Params& q) { return tri_wilson<T>(w, q); }, rows::tri_wilson_row<T>);
      break;
    case DemProduct::Tpi: go_rows([](const T* w, const Params& q) { return tpi<T>(w, q); }, rows::tpi_row<T>); break;
    case DemProduct::Roughness:
      go_rows([](const T* w, const Params& q) { return roughness<T>(w, q); }, rows::roughness_row<T>);
      break;
  }
}

}  // namespace

Result<DemProduct> parse_product(std::string_view text) {
  const std::string t = ascii_lower(text);
  if (t == "hillshade" || t == "shade") return DemProduct::Hillshade;
  if (t == "slope") return DemProduct::Slope;
  if (t == "aspect") return DemProduct::Aspect;
  if (t == "tri") return DemProduct::Tri;
  if (t == "tpi") return DemProduct::Tpi;
  if (t == "roughness") return DemProduct::Roughness;
  return kxbase::Err(Error::invalid_argument("unknown DEM processing '" + t + "'"));
}

Result<GradientAlg> parse_gradient_alg(std::string_view text) {
  const std::string t = ascii_lower(text);
  if (t == "horn") return GradientAlg::Horn;
  if (t == "zevenbergenthorne") return GradientAlg::ZevenbergenThorne;
  return kxbase::Err(
      Error::invalid_argument("invalid gradient algorithm '" + std::string(text) + "' (Horn, ZevenbergenThorne)"));
}

Result<TriAlg> parse_tri_alg(std::string_view text) {
  const std::string t = ascii_lower(text);
  if (t == "riley") return TriAlg::Riley;
  if (t == "wilson") return TriAlg::Wilson;
  return kxbase::Err(Error::invalid_argument("invalid TRI algorithm '" + std::string(text) + "' (Riley, Wilson)"));
}

std::optional<double> wkt_unit(std::string_view wkt, std::string_view key1, std::string_view key2) {
  const std::string up = ascii_upper(wkt);
  const size_t p1 = up.rfind(key1), p2 = up.rfind(key2);
  size_t start;
  if (p1 != std::string::npos) {
    start = p1 + key1.size();
    if (p2 != std::string::npos && p2 + key2.size() >= start) start = p2 + key2.size();
  } else if (p2 != std::string::npos) {
    start = p2 + key2.size();
  } else {
    return std::nullopt;
  }
  const size_t comma = wkt.find(',', start);
  if (comma == std::string_view::npos) return std::nullopt;
  return number_until_delimiter(wkt, comma + 1);
}

Result<RasterDataset> dem(const RasterDataset& source, DemProduct product, const DemOptions& o) {
  if (!source.mask.empty()) {
    // Masked cells are nodata cells: they take the declared nodata value, or
    // one no valid cell holds.
    MaskBurn burn;
    KX_ASSIGN_OR_RETURN(RasterDataset burnt, mask_as_nodata(source, burn));
    return dem(burnt, product, o);
  }
  KX_RETURN_IF_ERROR(pixel::require_north_up(source.raster, "dem"));
  if (!(o.z > 0)) return kxbase::Err(invalid_value("z"));
  if (o.scale && !(*o.scale > 0)) return kxbase::Err(invalid_value("scale"));
  if (o.xscale && !(*o.xscale > 0)) return kxbase::Err(invalid_value("xscale"));
  if (o.yscale && !(*o.yscale > 0)) return kxbase::Err(invalid_value("yscale"));
  if (!(o.altitude > 0)) return kxbase::Err(invalid_value("altitude"));
  if (o.scale && (o.xscale || o.yscale))
    return kxbase::Err(Error::invalid_argument("scale and xscale/yscale exclude each other"));
  if (o.xscale.has_value() != o.yscale.has_value())
    return kxbase::Err(Error::invalid_argument("xscale and yscale go together"));
  if (product != DemProduct::Hillshade && o.shading != ShadingMode::Standard)
    return kxbase::Err(
        Error::invalid_argument("combined, multidirectional and Igor shading apply to hillshade only"));
  const kxraster::Raster& r = source.raster;
  double xscale = 1, yscale = 1;
  if (o.scale) {
    xscale = yscale = *o.scale;
  } else if (o.xscale) {
    xscale = *o.xscale, yscale = *o.yscale;
  } else {
    const crs::SpatialRef srs = crs::SpatialRef::from_raster_crs(r.crs);
    if (const auto wkt = srs.to_wkt()) {
      if (srs.is_geographic()) {
        const double u = wkt_unit(*wkt, "ANGLEUNIT[", "UNIT[").value_or(0.0174532925199433);
        if (const auto a = semi_major(*wkt)) {
          const double y_max = r.y_min + static_cast<double>(r.rows) * r.cell_size_y;
          const double phi = y_max - static_cast<double>(r.rows) * r.cell_size_y * 0.5;
          yscale = *a * u;
          xscale = std::cos(phi * u) * *a * u;
        }
      } else {
        const std::string_view t = trim_unicode(*wkt);
        if (t.rfind("PROJCS", 0) == 0 || t.rfind("PROJCRS", 0) == 0)
          xscale = yscale = wkt_unit(*wkt, "LENGTHUNIT[", "UNIT[").value_or(1.0);
      }
    }
  }
  if (o.band == 0 || o.band - 1 >= r.bands)
    return kxbase::Err(Error::invalid_argument("unable to fetch band #" + std::to_string(o.band)));

  const double ew = r.cell_size_x * xscale, ns = r.cell_size_y * yscale;
  const kernels::Params params = kernels::make_params(o, ew, ns);
  const bool square = o.alg == GradientAlg::Horn && xscale == yscale && r.cell_size_x == r.cell_size_y;
  const bool hill = product == DemProduct::Hillshade;
  const bool flat_zero = product == DemProduct::Aspect && o.zero_for_flat;
  const float fill = hill ? 0.0f : (flat_zero ? 0.0f : -9999.0f);
  const Band band = read_band(source, static_cast<size_t>(o.band - 1));
  const int64_t rows = static_cast<int64_t>(r.rows), cols = static_cast<int64_t>(r.cols);
  const size_t n = static_cast<size_t>(rows * cols);
  Grid grid;
  grid.geotransform = {r.x_min, r.cell_size_x, 0, r.y_min + static_cast<double>(r.rows) * r.cell_size_y, 0,
                       -r.cell_size_y};
  grid.width = r.cols;
  grid.height = r.rows;
  std::optional<double> nodata;
  if (hill) nodata = 0.0;
  else if (!flat_zero) nodata = -9999.0;
  const crs::SpatialRef srs = crs::SpatialRef::from_raster_crs(r.crs);
  const auto compute = [&](auto fill_value, auto* out) {
    if (band.integer)
      run(Source<int32_t>{band.ints.data(), rows, cols, band.int_nodata, o.compute_edges}, product, o, params, square,
          fill_value, out);
    else
      run(Source<float>{band.float_data, rows, cols, band.float_nodata, o.compute_edges}, product, o, params, square,
          fill_value, out);
  };
  if (hill) {
    std::vector<uint8_t> bytes = fresh_output<uint8_t>(n);
    compute(uint8_t{0}, bytes.data());
    return raster_from_samples(grid, kxraster::RasterData(std::move(bytes)), 1, nodata, srs);
  }
  std::vector<float> out = fresh_output<float>(n);
  compute(fill, out.data());
  return raster_from_samples(grid, kxraster::RasterData(std::move(out)), 1, nodata, srs);
}

}  // namespace gorvex::ops::dem
