// The terrain engine: checks, ground resolutions from the CRS, the band in
// its narrowest exact kind, row flags for nodata, edge extrapolation, the
// window evaluation on parallel row chunks and the output assembly.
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
#include "core/ops/text_number.h"
#include "core/ops/toolkit.h"

namespace gorvex::ops::dem {

using kxraster::DataType;

namespace {

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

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

struct Band {
  bool integer = false;
  std::vector<int32_t> ints;
  std::vector<float> floats;
  std::optional<int32_t> int_nodata;
  std::optional<float> float_nodata;
};

Band read_band(const RasterDataset& ds, size_t band) {
  Band b;
  const kxraster::Raster& r = ds.raster;
  const DataType t = r.data_type;
  const size_t n = r.cols * r.rows;
  b.integer = t == DataType::U8 || t == DataType::U16 || t == DataType::I16;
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

template <class T, class K, class F>
void process(const Source<T>& src, const K& kernel, const F* fast, float fill, std::vector<float>& out) {
  const int64_t R = src.rows, C = src.cols;
  if (R < 1 || C < 1) return;
  kxbase::ThreadPool& pool = kxbase::global_pool();
  std::vector<uint8_t> flags(static_cast<size_t>(R), 0);
  if (src.nodata)
    pool.parallel_for(static_cast<size_t>(R), [&](size_t r) {
      const T* row = src.data + static_cast<int64_t>(r) * C;
      for (int64_t c = 0; c < C; ++c) {
        bool hit = row[c] == *src.nodata;
        if constexpr (!std::is_same_v<T, int32_t>) hit = hit || std::isnan(row[c]);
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
    float& o = out[static_cast<size_t>(r * C + c)];
    if (tests && src.nodata) {
      if (nd[4]) return void(o = fill);
      for (int k = 0; k < 9; ++k) {
        if (k == 4 || !nd[k]) continue;
        if (!src.compute_edges) return void(o = fill);
        w[k] = w[4];
      }
    }
    o = kernel(w);
  };
  const bool edges = src.compute_edges && R >= 2 && C >= 2;
  if (edges)
    for (int64_t c = 0; c < C; ++c) eval(0, c, static_cast<bool>(src.nodata));
  if (R > 2) {
    const int64_t t = std::min<int64_t>(std::max<size_t>(pool.size(), 1), 16);
    const int64_t k = std::max<int64_t>(1, (R - 2 + t - 1) / t);
    const int64_t chunks = (R - 2 + k - 1) / k;
    pool.parallel_for(static_cast<size_t>(chunks), [&](size_t j) {
      const int64_t r0 = 1 + static_cast<int64_t>(j) * k, r1 = std::min(R - 1, r0 + k);
      for (int64_t r = r0; r < r1; ++r) {
        const bool any = flags[static_cast<size_t>(r - 1)] || flags[static_cast<size_t>(r)] ||
                         flags[static_cast<size_t>(r + 1)];
        if (src.compute_edges && C >= 2) eval(r, 0, any);
        int64_t c = 1;
        if (fast && !any && C >= 6) {
          for (; c + 3 <= C - 2; c += 4)
            for (int64_t q = c; q < c + 4; ++q) {
              T w[9];
              for (int dr = -1; dr <= 1; ++dr)
                for (int dc = -1; dc <= 1; ++dc) w[(dr + 1) * 3 + (dc + 1)] = src.at(r + dr, q + dc);
              out[static_cast<size_t>(r * C + q)] = (*fast)(w);
            }
        }
        for (; c <= C - 2; ++c) eval(r, c, any);
        if (src.compute_edges && C >= 2) eval(r, C - 1, any);
      }
    });
  }
  if (edges)
    for (int64_t c = 0; c < C; ++c) eval(R - 1, c, static_cast<bool>(src.nodata));
}

template <class T>
void run(const Source<T>& src, DemProduct product, const DemOptions& o, const kernels::Params& p, bool square,
         float fill, std::vector<float>& out) {
  using namespace kernels;
  const auto go = [&](auto fn, bool with_fast) {
    const auto k = [&](const T* w) { return fn(w, p); };
    const auto f = [&](const T* w) { return hillshade_fast<T>(w, p); };
    if (with_fast) process(src, k, &f, fill, out);
    else process(src, k, static_cast<decltype(f)*>(nullptr), fill, out);
  };
  switch (product) {
    case DemProduct::Hillshade:
      switch (o.shading) {
        case ShadingMode::Standard:
          if (square) go(hillshade_square<T>, true);
          else go(hillshade<T>, false);
          break;
        case ShadingMode::Combined: go(combined<T>, false); break;
        case ShadingMode::Multidirectional: go(multidirectional<T>, false); break;
        case ShadingMode::Igor: go(igor<T>, false); break;
      }
      break;
    case DemProduct::Slope: go(slope<T>, false); break;
    case DemProduct::Aspect: go(aspect<T>, false); break;
    case DemProduct::Tri: go(o.tri_alg == TriAlg::Riley ? tri_riley<T> : tri_wilson<T>, false); break;
    case DemProduct::Tpi: go(tpi<T>, false); break;
    case DemProduct::Roughness: go(roughness<T>, false); break;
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
  std::vector<float> out(static_cast<size_t>(rows * cols), fill);
  if (band.integer) {
    run(Source<int32_t>{band.ints.data(), rows, cols, band.int_nodata, o.compute_edges}, product, o, params, square,
        fill, out);
  } else {
    run(Source<float>{band.floats.data(), rows, cols, band.float_nodata, o.compute_edges}, product, o, params,
        square, fill, out);
  }
  Grid grid;
  grid.geotransform = {r.x_min, r.cell_size_x, 0, r.y_min + static_cast<double>(r.rows) * r.cell_size_y, 0,
                       -r.cell_size_y};
  grid.width = r.cols;
  grid.height = r.rows;
  std::optional<double> nodata;
  if (hill) nodata = 0.0;
  else if (!flat_zero) nodata = -9999.0;
  const crs::SpatialRef srs = crs::SpatialRef::from_raster_crs(r.crs);
  if (!hill) return raster_from_samples(grid, kxraster::RasterData(std::move(out)), 1, nodata, srs);
  std::vector<uint8_t> bytes(out.size());
  par::chunks_mut(std::span<uint8_t>(bytes), chunk_len(bytes.size()),
                  [&, len = chunk_len(bytes.size())](size_t c, std::span<uint8_t> chunk) {
                    const float* v = out.data() + c * len;
                    for (size_t i = 0; i < chunk.size(); ++i)
                      chunk[i] = std::isnan(v[i]) ? 0
                                                  : static_cast<uint8_t>(std::clamp(
                                                        std::trunc(static_cast<double>(v[i]) + 0.5), 0.0, 255.0));
                  });
  return raster_from_samples(grid, kxraster::RasterData(std::move(bytes)), 1, nodata, srs);
}

}  // namespace gorvex::ops::dem
