#include "core/stac/open.h"
#include "core/info.h"

#include "core/drivers/common/set_replace.h"
#include "core/drivers/gpkg_raster/gpkg_raster.h"
#include "core/drivers/jp2/jp2.h"
#include "core/drivers/zarr/pyramid.h"
#include "core/drivers/zarr/store.h"

#include <sys/stat.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <type_traits>

#include "base/number_format.h"
#include "base/thread_pool.h"
#include "core/crs/transformer.h"
#include "core/drivers/vector/gpkg/summary.h"
#include "core/formats.h"
#include "core/json_out.h"
#include "core/pixel.h"
#include "core/raster_mask.h"
#include "core/tiles/datasets.h"
#include "core/tiles/raster_source.h"
#include "core/vector.h"
#include "core/vfs.h"
#include "nlohmann/json.hpp"

namespace gorvex::info {
namespace {

// ---- band statistics ---------------------------------------------------------
//
// Welford's running mean and squared deviations, generalised to blocks: each
// chunk of kChunk values gets its count, mean and sum of squared deviations
// M2 by two passes while it sits in cache, and the chunks are folded in order
// with the pairwise update of Chan, Golub & LeVeque (1979), of which
// Welford's one-value step is the case n_b = 1. Within a chunk the mean is
// refined and M2 corrected by the sum of the deviations, which cancels the
// rounding error of the first-pass mean. Departure from a one-value
// Welford loop: the per-value division is gone and the chunks run on the
// pool; the result is at least as accurate and does not depend on the number
// of threads because the chunk boundaries are fixed.

constexpr size_t kChunk = 16384;

struct Acc {
  uint64_t n = 0;
  double mean = 0;
  double m2 = 0;
  double min = std::numeric_limits<double>::infinity();
  double max = -std::numeric_limits<double>::infinity();

  void merge(const Acc& o) {
    if (o.n == 0) return;
    if (n == 0) {
      *this = o;
      return;
    }
    const double na = static_cast<double>(n), nb = static_cast<double>(o.n);
    const double total = na + nb;
    const double delta = o.mean - mean;
    mean += delta * (nb / total);
    m2 += o.m2 + delta * delta * (na * nb / total);
    n += o.n;
    min = std::min(min, o.min);
    max = std::max(max, o.max);
  }
};

// Pairs of double lanes (vectors of two doubles are native to every x86-64
// machine), two pairs at a time; every lane does the same IEEE operations
// whatever the instruction set, so results do not depend on the machine.
typedef double V2d __attribute__((vector_size(16)));
typedef int64_t V2l __attribute__((vector_size(16)));

template <class T>
__attribute__((always_inline)) inline V2d load2(const T* p) {
  if constexpr (std::is_same_v<T, float>) {
    typedef float V2f __attribute__((vector_size(8)));
    V2f f;
    std::memcpy(&f, p, sizeof f);
    return __builtin_convertvector(f, V2d);
  } else {
    return V2d{static_cast<double>(p[0]), static_cast<double>(p[1])};
  }
}

// First pass of one pair of lanes: shifted sum, count, min and max of the
// values that are neither NaN nor the nodata value (a missing nodata is a
// NaN, which equals nothing).
struct Pass1 {
  V2d s = {0, 0};
  V2l c = {0, 0};
  V2d mn = {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()};
  V2d mx = {-std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()};

  __attribute__((always_inline)) void add(V2d v, V2d nd, V2d shift) {
    const V2l keep = (v == v) & (v != nd);
    s += (V2d)((V2l)(v - shift) & keep);
    c -= keep;
    mn = (V2d)(((V2l)v & (keep & (v < mn))) | ((V2l)mn & ~(keep & (v < mn))));
    mx = (V2d)(((V2l)v & (keep & (v > mx))) | ((V2l)mx & ~(keep & (v > mx))));
  }
};

// Second pass: sum and squares of the deviations from the first mean.
struct Pass2 {
  V2d d = {0, 0};
  V2d q = {0, 0};

  __attribute__((always_inline)) void add(V2d v, V2d nd, V2d shift, V2d mean) {
    const V2l keep = (v == v) & (v != nd);
    const V2d dev = (V2d)((V2l)((v - shift) - mean) & keep);
    d += dev;
    q += dev * dev;
  }
};

// Means and M2 are of the values minus `shift` (min and max of the values
// themselves), so a mean far from zero loses no digits of the spread.
template <class T>
Acc chunk_stats(const T* p, size_t len, double nd, double shift) {
  const V2d ndv = {nd, nd};
  const V2d shv = {shift, shift};
  const size_t quads = len / 4;
  Pass1 a1, b1;
  for (size_t g = 0; g < quads; ++g) {
    a1.add(load2(p + 4 * g), ndv, shv);
    b1.add(load2(p + 4 * g + 2), ndv, shv);
  }
  double sum = ((a1.s[0] + a1.s[1]) + b1.s[0]) + b1.s[1];
  uint64_t n = static_cast<uint64_t>(a1.c[0] + a1.c[1] + b1.c[0] + b1.c[1]);
  Acc a;
  for (int k = 0; k < 2; ++k) {
    a.min = std::min({a.min, a1.mn[k], b1.mn[k]});
    a.max = std::max({a.max, a1.mx[k], b1.mx[k]});
  }
  for (size_t i = quads * 4; i < len; ++i) {
    const double v = static_cast<double>(p[i]);
    if (v != v || v == nd) continue;
    ++n;
    sum += v - shift;
    a.min = std::min(a.min, v);
    a.max = std::max(a.max, v);
  }
  if (n == 0) return Acc{};
  a.n = n;
  a.mean = sum / static_cast<double>(n);
  if (!std::isfinite(a.mean)) {
    // The sum of huge values overflows: a running mean of v/k terms never
    // forms it. The squared deviations may still overflow, truly.
    a.mean = 0;
    uint64_t k = 0;
    for (size_t i = 0; i < len; ++i) {
      const double v = static_cast<double>(p[i]);
      if (v != v || v == nd) continue;
      ++k;
      a.mean += (v - shift) / static_cast<double>(k) - a.mean / static_cast<double>(k);
    }
  }
  // Corrected two-pass form (Chan, Golub & LeVeque): the deviations' own sum
  // removes the error of the rounded mean from both the mean and M2.
  const V2d mv = {a.mean, a.mean};
  Pass2 a2, b2;
  for (size_t g = 0; g < quads; ++g) {
    a2.add(load2(p + 4 * g), ndv, shv, mv);
    b2.add(load2(p + 4 * g + 2), ndv, shv, mv);
  }
  double dsum = ((a2.d[0] + a2.d[1]) + b2.d[0]) + b2.d[1];
  double m2 = ((a2.q[0] + a2.q[1]) + b2.q[0]) + b2.q[1];
  for (size_t i = quads * 4; i < len; ++i) {
    const double v = static_cast<double>(p[i]);
    if (v != v || v == nd) continue;
    const double d = (v - shift) - a.mean;
    dsum += d;
    m2 += d * d;
  }
  const double correction = dsum / static_cast<double>(n);
  // Rounding can leave M2 a hair below zero; an infinite sample leaves it
  // NaN, which must stay NaN (std::max would turn it into zero).
  a.m2 = m2 - dsum * correction;
  if (a.m2 < 0) a.m2 = 0;
  if (std::isfinite(correction)) a.mean += correction;
  return a;
}

template <class T>
Acc typed_stats_shifted(const T* p, size_t len, double nd, double shift) {
  const size_t chunks = (len + kChunk - 1) / kChunk;
  if (chunks <= 1) return chunk_stats(p, len, nd, shift);
  std::vector<Acc> parts(chunks);
  kxbase::ThreadPool& pool = kxbase::global_pool();
  // Each task takes a run of consecutive chunks so every thread streams
  // through contiguous memory.
  const size_t tasks = std::min(chunks, std::max<size_t>(pool.size(), 1) * 8);
  const size_t per_task = (chunks + tasks - 1) / tasks;
  pool.parallel_for((chunks + per_task - 1) / per_task, [&](size_t t) {
    const size_t last = std::min(chunks, (t + 1) * per_task);
    for (size_t i = t * per_task; i < last; ++i) {
      const size_t a = i * kChunk;
      parts[i] = chunk_stats(p + a, std::min(kChunk, len - a), nd, shift);
    }
  });
  Acc total;
  for (const Acc& part : parts) total.merge(part);
  return total;
}

template <class T>
Acc typed_stats(const T* p, size_t len, double nd) {
  // The shift: the first valid value, unless it is so large that differences
  // from it could overflow.
  double shift = 0;
  for (size_t i = 0; i < len; ++i) {
    const double v = static_cast<double>(p[i]);
    if (v != v || v == nd) continue;
    if (std::fabs(v) <= 1e150) shift = v;
    break;
  }
  Acc total = typed_stats_shifted(p, len, nd, shift);
  total.mean += shift;
  return total;
}

// ---- JSON --------------------------------------------------------------------

using json_out::put_key;
using json_out::put_number;
using json_out::put_numbers;
using json_out::put_optional_numbers;
using json_out::put_optional_string;
using json_out::put_string;
using json_out::put_uint;
using json_out::put_uint_pairs;

void put_crs(std::string& out, const CrsSummary& c) {
  out += '{';
  put_key(out, "epsg");
  if (c.epsg) put_uint(out, *c.epsg);
  else out += "null";
  out += ',';
  put_key(out, "name");
  put_optional_string(out, c.name);
  out += ',';
  put_key(out, "wkt");
  put_optional_string(out, c.wkt);
  out += '}';
}

void put_nodata(std::string& out, double v) {
  if (std::isnan(v)) out += "\"nan\"";
  else if (std::isinf(v)) out += v > 0 ? "\"inf\"" : "\"-inf\"";
  else put_number(out, v);
}

void put_pairs(std::string& out, const kxraster::Metadata& items) {
  out += '[';
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += ',';
    out += '[';
    put_string(out, items[i].first);
    out += ',';
    put_string(out, items[i].second);
    out += ']';
  }
  out += ']';
}

void put_band(std::string& out, const BandInfo& b) {
  out += '{';
  put_key(out, "band");
  put_uint(out, b.band);
  out += ',';
  put_key(out, "data_type");
  put_string(out, b.data_type);
  out += ',';
  put_key(out, "nodata");
  if (b.nodata) put_nodata(out, *b.nodata);
  else out += "null";
  out += ',';
  put_key(out, "statistics");
  if (const auto& s = b.statistics) {
    out += '{';
    put_key(out, "min");
    put_number(out, s->min);
    out += ',';
    put_key(out, "max");
    put_number(out, s->max);
    out += ',';
    put_key(out, "mean");
    put_number(out, s->mean);
    out += ',';
    put_key(out, "std_dev");
    put_number(out, s->std_dev);
    out += ',';
    put_key(out, "valid_count");
    put_uint(out, s->valid_count);
    out += '}';
  } else {
    out += "null";
  }
  if (b.scale) {
    out += ',';
    put_key(out, "scale");
    put_number(out, *b.scale);
  }
  if (b.offset) {
    out += ',';
    put_key(out, "offset");
    put_number(out, *b.offset);
  }
  if (!b.description.empty()) {
    out += ',';
    put_key(out, "description");
    put_string(out, b.description);
  }
  if (!b.metadata.empty()) {
    out += ',';
    put_key(out, "metadata");
    put_pairs(out, b.metadata);
  }
  out += '}';
}

void put_subdatasets(std::string& out, const std::vector<Subdataset>& subs) {
  if (subs.empty()) return;
  out += ',';
  put_key(out, "subdatasets");
  out += '[';
  for (size_t i = 0; i < subs.size(); ++i) {
    if (i) out += ',';
    out += '{';
    put_key(out, "name");
    put_string(out, subs[i].name);
    out += ',';
    put_key(out, "description");
    put_string(out, subs[i].description);
    out += '}';
  }
  out += ']';
}

void put_raster(std::string& out, const RasterInfo& r) {
  out += "{\"type\":\"raster\",";
  put_key(out, "driver");
  put_string(out, r.driver);
  out += ',';
  put_key(out, "size");
  out += '[';
  put_uint(out, r.size[0]);
  out += ',';
  put_uint(out, r.size[1]);
  out += "],";
  put_key(out, "band_count");
  put_uint(out, r.band_count);
  out += ',';
  put_key(out, "geo_transform");
  put_numbers(out, r.geo_transform);
  out += ',';
  put_key(out, "crs");
  put_crs(out, r.crs);
  out += ',';
  put_key(out, "extent");
  put_numbers(out, r.extent);
  out += ',';
  put_key(out, "wgs84_extent");
  put_optional_numbers(out, r.wgs84_extent);
  out += ',';
  put_key(out, "bands");
  out += '[';
  for (size_t i = 0; i < r.bands.size(); ++i) {
    if (i) out += ',';
    put_band(out, r.bands[i]);
  }
  out += ']';
  if (!r.overviews.empty()) {
    out += ',';
    put_key(out, "overviews");
    put_uint_pairs(out, r.overviews);
  }
  out += ',';
  put_key(out, "metadata");
  out += '[';
  for (size_t i = 0; i < r.metadata.size(); ++i) {
    if (i) out += ',';
    out += '[';
    put_string(out, r.metadata[i].first);
    out += ',';
    put_string(out, r.metadata[i].second);
    out += ']';
  }
  out += ']';
  put_subdatasets(out, r.subdatasets);
  out += '}';
}

void put_layer(std::string& out, const LayerInfo& l) {
  out += '{';
  put_key(out, "name");
  put_string(out, l.name);
  out += ',';
  put_key(out, "geometry_type");
  put_string(out, l.geometry_type);
  out += ',';
  put_key(out, "feature_count");
  put_uint(out, l.feature_count);
  out += ',';
  put_key(out, "crs");
  put_crs(out, l.crs);
  out += ',';
  put_key(out, "extent");
  put_optional_numbers(out, l.extent);
  out += ',';
  put_key(out, "fields");
  out += '[';
  for (size_t i = 0; i < l.fields.size(); ++i) {
    if (i) out += ',';
    out += '{';
    put_key(out, "name");
    put_string(out, l.fields[i].name);
    out += ',';
    put_key(out, "field_type");
    put_string(out, l.fields[i].field_type);
    out += '}';
  }
  out += "]}";
}

void put_vector(std::string& out, const VectorInfo& v) {
  out += "{\"type\":\"vector\",";
  put_key(out, "driver");
  put_string(out, v.driver);
  out += ',';
  put_key(out, "layers");
  out += '[';
  for (size_t i = 0; i < v.layers.size(); ++i) {
    if (i) out += ',';
    put_layer(out, v.layers[i]);
  }
  out += ']';
  put_subdatasets(out, v.subdatasets);
  out += '}';
}

}  // namespace

std::string_view data_type_name(kxraster::DataType t) {
  static constexpr std::string_view kNames[] = {"Byte",  "Int8",   "UInt16", "Int16",   "UInt32",
                                                "Int32", "UInt64", "Int64",  "Float32", "Float64"};
  return kNames[t.value()];
}

CrsSummary crs_summary(const crs::SpatialRef& ref) {
  if (ref.is_empty()) return {};
  return CrsSummary{ref.epsg, ref.name(), ref.to_wkt()};
}

namespace {

// The accumulated samples of one band (from 0) of a raster; with a mask
// plane, only the samples it marks as data.
Acc band_acc(const kxraster::Raster& raster, size_t band, std::optional<double> nodata,
             std::span<const uint8_t> valid = {}) {
  const size_t len = raster.band_len();
  if (band >= raster.bands || len == 0) return Acc{};
  return raster.data.visit([&](const auto& v) {
    using T = typename std::decay_t<decltype(v)>::value_type;
    double nd = nodata ? *nodata : std::numeric_limits<double>::quiet_NaN();
    if constexpr (std::is_same_v<T, float>) {
      // A float32 band stores its nodata value rounded to float32 (a
      // declared -3.4e38 is held as -3.4000000e38f): compare in that type,
      // or no nodata sample would ever match.
      if (nodata && std::isfinite(nd) && std::fabs(nd) <= FLT_MAX && (nd == 0 || std::fabs(nd) >= FLT_MIN))
        nd = static_cast<double>(static_cast<float>(nd));
    }
    if (valid.size() == len) {
      std::vector<T> kept;
      kept.reserve(len);
      const T* p = v.data() + band * len;
      for (size_t i = 0; i < len; ++i)
        if (valid[i]) kept.push_back(p[i]);
      return typed_stats(kept.data(), kept.size(), nd);
    }
    return typed_stats(v.data() + band * len, len, nd);
  });
}

// The samples of a band that its validity keeps: the dataset's mask where
// it has one, else the opacity of an alpha band (a colour sample under
// alpha 0 is no data, as under a mask), else the nodata value alone. An
// alpha band is itself counted whole whatever mask the dataset has, as the
// reference reader counts it.
Acc dataset_band_acc(const RasterDataset& ds, size_t band, std::optional<double> nodata) {
  if (band >= ds.raster.bands) return band_acc(ds.raster, band, nodata);
  const bool is_alpha = band < ds.band_attributes.size() && ds.band_attributes[band].alpha;
  if (!ds.mask.empty() && !is_alpha)
    return band_acc(ds.raster, band, nodata, ds.mask.plane(band, ds.raster.band_len()));
  if (const auto alpha = alpha_band(ds); alpha && band != *alpha) {
    const std::optional<std::vector<uint8_t>> valid = stated_validity(ds, band);
    if (valid) return band_acc(ds.raster, band, nodata, *valid);
  }
  return band_acc(ds.raster, band, nodata);
}

std::optional<Statistics> statistics_of(const Acc& acc) {
  if (acc.n == 0) return std::nullopt;
  const double n = static_cast<double>(acc.n);
  const double variance = acc.m2 / n;
  // An infinite sample leaves the spread undefined (NaN), not zero.
  const double spread = std::isnan(variance) ? variance : variance > 0 ? std::sqrt(variance) : 0.0;
  return Statistics{acc.min, acc.max, acc.mean, spread, acc.n};
}

}  // namespace

std::optional<Statistics> band_statistics(const kxraster::Raster& raster, size_t band,
                                          std::optional<double> nodata) {
  return statistics_of(band_acc(raster, band, nodata));
}

std::optional<Extent> wgs84_extent(const crs::SpatialRef& ref, const Extent& extent) {
  if (ref.is_empty()) return std::nullopt;
  auto wgs84 = crs::SpatialRef::from_epsg(4326);
  if (!wgs84.ok()) return std::nullopt;
  auto t = crs::Transformer::make(ref, wgs84.value());
  if (!t.ok()) return std::nullopt;
  auto box = t.value().transform_bounds(extent);
  if (!box.ok()) return std::nullopt;
  return box.value();
}

namespace {

void take_attributes(BandInfo& band, const BandAttributes& a) {
  band.scale = a.scale;
  band.offset = a.offset;
  band.description = a.description;
  band.metadata = a.metadata;
}

}  // namespace

RasterInfo raster_info(const RasterDataset& dataset, bool statistics) {
  const kxraster::Raster& r = dataset.raster;
  const crs::SpatialRef ref = crs::SpatialRef::from_raster_crs(r.crs);
  RasterInfo out;
  out.driver = std::string(formats::name(dataset.driver));
  const double east = r.x_min + static_cast<double>(r.cols) * r.cell_size_x;
  const double north = r.y_min + static_cast<double>(r.rows) * r.cell_size_y;
  out.size = {r.cols, r.rows};
  out.band_count = r.bands;
  out.geo_transform = r.geotransform();
  out.extent = r.is_rotated() ? pixel::affine_bounds(out.geo_transform, r.cols, r.rows)
                              : std::array<double, 4>{r.x_min, r.y_min, east, north};
  out.crs = crs_summary(ref);
  out.wgs84_extent = wgs84_extent(ref, out.extent);
  const std::optional<double> nodata = dataset.nodata_set ? std::optional<double>(r.nodata) : std::nullopt;
  out.bands.reserve(r.bands);
  for (size_t b = 0; b < r.bands; ++b) {
    BandInfo band;
    band.band = b + 1;
    band.data_type = std::string(data_type_name(r.data_type));
    band.nodata = nodata;
    if (statistics) band.statistics = statistics_of(dataset_band_acc(dataset, b, nodata));
    if (b < dataset.band_attributes.size()) take_attributes(band, dataset.band_attributes[b]);
    out.bands.push_back(std::move(band));
  }
  out.metadata = r.metadata;
  return out;
}

LayerInfo layer_info(const kxvector::Layer& layer, uint64_t feature_count, std::string geometry_type,
                     std::optional<Extent> extent) {
  LayerInfo out;
  out.name = layer.name;
  out.geometry_type = std::move(geometry_type);
  out.feature_count = feature_count;
  out.crs = crs_summary(crs::SpatialRef::from_layer(layer));
  out.extent = extent;
  for (const kxvector::FieldDef& f : layer.schema.fields())
    out.fields.push_back(FieldInfo{f.name, std::string(kxvector::field_type_name(f.field_type))});
  return out;
}

VectorInfo vector_info(const VectorDataset& dataset) {
  VectorInfo out;
  out.driver = std::string(formats::name(dataset.driver));
  for (const kxvector::Layer& layer : dataset.layers) {
    std::optional<Extent> extent;
    if (const auto box = vector::layer_extent(layer)) extent = Extent{box->min_x, box->min_y, box->max_x, box->max_y};
    out.layers.push_back(layer_info(layer, layer.features.size(), vector::geometry_type_name(layer), extent));
  }
  return out;
}

Info info(const Dataset& dataset, bool statistics) {
  if (const auto* r = std::get_if<RasterDataset>(&dataset)) return raster_info(*r, statistics);
  return vector_info(std::get<VectorDataset>(dataset));
}

namespace {

// The summary of a lazy raster from its headers alone.
Result<RasterInfo> lazy_header_info(lazy::LazyRaster& raster) {
  KX_ASSIGN_OR_RETURN(const auto size, raster.level_size(std::nullopt));
  KX_ASSIGN_OR_RETURN(const auto t, raster.level_geo_transform(std::nullopt));
  const crs::SpatialRef ref = crs::SpatialRef::from_raster_crs(raster.crs_info());
  RasterInfo out;
  out.driver = std::string(formats::name(raster.driver()));
  out.size = {size.first, size.second};
  out.band_count = raster.band_count();
  out.geo_transform = t;
  const double cols = static_cast<double>(size.first), rows = static_cast<double>(size.second);
  out.extent = t[2] == 0 && t[4] == 0 ? std::array<double, 4>{t[0], t[3] + rows * t[5], t[0] + cols * t[1], t[3]}
                                     : pixel::affine_bounds(t, size.first, size.second);
  out.crs = crs_summary(ref);
  out.wgs84_extent = wgs84_extent(ref, out.extent);
  const std::string type(data_type_name(raster.data_type()));
  const std::optional<double> nodata = raster.nodata();
  const std::vector<BandAttributes> attributes = raster.band_attributes();
  for (uint64_t b = 0; b < out.band_count; ++b) {
    out.bands.push_back(BandInfo{b + 1, type, nodata, std::nullopt});
    if (b < attributes.size()) take_attributes(out.bands.back(), attributes[b]);
  }
  out.overviews = raster.overviews();
  out.metadata = raster.metadata();
  return out;
}

// Rasters up to kWholeStatisticsBytes are read whole for their statistics;
// larger ones in windows of about kStatisticsWindowBytes, so memory stays
// bounded whatever size a header claims.
constexpr uint64_t kWholeStatisticsBytes = uint64_t{256} << 20;
constexpr uint64_t kStatisticsWindowBytes = uint64_t{64} << 20;

// Statistics of a raster too large to read whole: windows of whole rows
// (rows in multiples of 1024, which common tile heights divide) when a row
// fits, else row bands of 256 cut into column runs. A sparse source (an
// extent far larger than its stored tiles) is asked first about large
// blocks of windows, halved until a block is one value or one window, so
// its empty stretches cost one question each. Accumulators are merged in a
// fixed order, so the result does not depend on the number of threads.
Result<RasterInfo> windowed_statistics_info(lazy::LazyRaster& raster, RasterInfo out) {
  const uint64_t cols = out.size[0], rows = out.size[1], bands = std::max<uint64_t>(out.band_count, 1);
  const uint64_t sample = raster.data_type().size_bytes();
  uint64_t width = cols, height = 1;
  if (cols <= kStatisticsWindowBytes / (bands * sample)) {
    height = std::min(rows, kStatisticsWindowBytes / (cols * bands * sample));
    if (height >= 1024) height -= height % 1024;
  } else {
    height = std::min<uint64_t>(rows, 256);
    width = std::max<uint64_t>(1, kStatisticsWindowBytes / (height * bands * sample));
  }
  std::vector<Acc> accs(out.band_count);
  const std::optional<double> nodata = raster.nodata();
  bool first = true;
  // Windows [r0, r1) x [c0, c1) of the grid of windows, in pixels clipped
  // to the raster.
  auto pixels = [&](uint64_t r0, uint64_t r1, uint64_t c0, uint64_t c1) {
    const uint64_t x = c0 * width, y = r0 * height;
    return cog::Window{x, y, std::min(c1 * width, cols) - x, std::min(r1 * height, rows) - y};
  };
  std::function<Result<void>(uint64_t, uint64_t, uint64_t, uint64_t)> visit =
      [&](uint64_t r0, uint64_t r1, uint64_t c0, uint64_t c1) -> Result<void> {
    const cog::Window w = pixels(r0, r1, c0, c1);
    KX_ASSIGN_OR_RETURN(std::optional<double> same, raster.constant_window(w, lazy::ReadOptions{}));
    if (same) {
      if (*same == *same && (!nodata || *same != *nodata)) {
        Acc c;
        c.n = w.width * w.height;
        c.mean = c.min = c.max = *same;
        for (Acc& a : accs) a.merge(c);
      }
      return {};
    }
    if (r1 - r0 > 1) {
      const uint64_t mid = r0 + (r1 - r0) / 2;
      KX_RETURN_IF_ERROR(visit(r0, mid, c0, c1));
      return visit(mid, r1, c0, c1);
    }
    if (c1 - c0 > 1) {
      const uint64_t mid = c0 + (c1 - c0) / 2;
      KX_RETURN_IF_ERROR(visit(r0, r1, c0, mid));
      return visit(r0, r1, mid, c1);
    }
    KX_ASSIGN_OR_RETURN(RasterDataset part, raster.read_window(w, lazy::ReadOptions{}));
    if (first && out.metadata.empty()) out.metadata = part.raster.metadata;
    first = false;
    const std::optional<double> nd = part.nodata_set ? std::optional<double>(part.raster.nodata) : nodata;
    for (size_t b = 0; b < accs.size(); ++b) accs[b].merge(dataset_band_acc(part, b, nd));
    return {};
  };
  KX_RETURN_IF_ERROR(visit(0, (rows + height - 1) / height, 0, (cols + width - 1) / width));
  for (size_t b = 0; b < accs.size(); ++b) out.bands[b].statistics = statistics_of(accs[b]);
  return out;
}

}  // namespace

Result<RasterInfo> lazy_raster_info(lazy::LazyRaster& raster, bool statistics) {
  if (const auto* held = raster.in_memory()) {
    RasterInfo out = raster_info(**held, statistics);
    out.overviews = raster.overviews();
    return out;
  }
  if (!statistics) return lazy_header_info(raster);
  KX_ASSIGN_OR_RETURN(RasterInfo header, lazy_header_info(raster));
  const uint64_t cols = header.size[0], rows = header.size[1];
  const uint64_t per_pixel = std::max<uint64_t>(header.band_count, 1) * raster.data_type().size_bytes();
  const bool fits = cols == 0 || rows == 0 ||
                    (cols <= kWholeStatisticsBytes / per_pixel && rows <= kWholeStatisticsBytes / (cols * per_pixel));
  if (!fits) return windowed_statistics_info(raster, std::move(header));
  KX_ASSIGN_OR_RETURN(RasterDataset whole, raster.read());
  RasterInfo out = raster_info(whole, true);
  out.overviews = raster.overviews();
  return out;
}

namespace {

// A regular local file the raster dispatch reads as JPEG 2000.
bool is_jpeg2000(const std::string& path) {
  struct stat st;
  return formats::for_extension<formats::RasterDriver>(path) == formats::RasterDriver::JP2 &&
         ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

Result<Info> info_path(std::string_view path, bool statistics) {
  KX_ASSIGN_OR_RETURN(std::optional<Info> stac_info, stac::info(path, statistics));
  if (stac_info) return std::move(*stac_info);
  const vfs::Location location = vfs::Location::parse(path);
  // A set of files (an image and its side files) that a killed writer left
  // half renamed is finished first, as every reader does, so that the
  // summary never pairs a new image with an old side file.
  if (const auto* local = location.local()) KX_RETURN_IF_ERROR(drivers::common::finish_pending_set(local->path));
  if (pointcloud::is_point_cloud_path(path)) {
    KX_ASSIGN_OR_RETURN(pointcloud::PointCloudReader reader, pointcloud::read::open_points(path));
    KX_ASSIGN_OR_RETURN(pointcloud::PointCloudInfo summary, pointcloud::info::point_cloud_info(reader, statistics));
    return Info(std::move(summary));
  }
  if (!location.is_zip() && !dataset::is_tile_archive(path)) {
    KX_ASSIGN_OR_RETURN(std::optional<lazy::LazyRaster> tiff, lazy::LazyRaster::open_tiff(path));
    if (tiff) {
      KX_ASSIGN_OR_RETURN(RasterInfo r, lazy_raster_info(*tiff, statistics));
      return Info(std::move(r));
    }
  }
  // A Zarr store is summarised from its metadata, a multiscale one with its
  // overview levels. Statistics of a single-level store come from the array
  // read whole below: absent chunks are legal in a store, so its shape can
  // claim far more cells than its bytes hold, and such a claim is refused
  // there rather than filled in window by window for hours.
  if (const auto* local = location.local(); local && drivers::zarr::is_zarr(local->path)) {
    KX_ASSIGN_OR_RETURN(std::optional<lazy::LazyRaster> pyramid, drivers::zarr::open_lazy(local->path));
    if (pyramid && (!statistics || !pyramid->overviews().empty())) {
      KX_ASSIGN_OR_RETURN(RasterInfo r, lazy_raster_info(*pyramid, statistics));
      return Info(std::move(r));
    }
  }
  // A raster tile archive is summarised from its header and first tile.
  if (dataset::is_tile_archive(path)) {
    KX_ASSIGN_OR_RETURN(tiles::TileArchive archive, tiles::TileArchive::open(path));
    if (archive.format() == tiles::TileFormat::Mvt) {
      KX_ASSIGN_OR_RETURN(Dataset ds, tiles::archive_dataset(std::move(archive), location.file_name(), VectorOpenOptions{}));
      return info(ds, statistics);
    }
    KX_ASSIGN_OR_RETURN(tiles::TileRaster raster, tiles::TileRaster::make(std::move(archive), std::nullopt));
    lazy::LazyRaster lazy = tiles::from_tiles(std::move(raster));
    KX_ASSIGN_OR_RETURN(RasterInfo r, lazy_raster_info(lazy, statistics));
    return Info(std::move(r));
  }
  // A JPEG 2000 file is summarised from its headers; its image is decoded
  // only for statistics.
  if (const auto* local = location.local(); local && is_jpeg2000(local->path)) {
    KX_ASSIGN_OR_RETURN(lazy::LazyRaster raster, drivers::jp2::open_lazy(local->path));
    KX_ASSIGN_OR_RETURN(RasterInfo r, lazy_raster_info(raster, statistics));
    return Info(std::move(r));
  }
  // A local GeoPackage with vector tables is summarised without decoding
  // its features.
  if (const auto* local = location.local(); local && formats::extension(local->path) == std::optional<std::string>("gpkg")) {
    struct stat st;
    if (::stat(local->path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      KX_ASSIGN_OR_RETURN(auto summary, drivers::gpkg::summarize(local->path));
      if (summary) {
        VectorInfo out;
        out.driver = "GPKG";
        for (const auto& s : summary->layers) {
          std::optional<Extent> extent;
          if (s.extent) extent = Extent{s.extent->min_x, s.extent->min_y, s.extent->max_x, s.extent->max_y};
          out.layers.push_back(layer_info(s.layer, s.feature_count, s.geometry_type, extent));
        }
        for (auto& [name, description] : drivers::gpkg::subdatasets(std::string(path), summary->raster))
          out.subdatasets.push_back({std::move(name), std::move(description)});
        return Info(std::move(out));
      }
      // A raster GeoPackage lists its raster tables (when it has several)
      // beside the first one's summary, made from its headers (its tiles
      // read only for statistics).
      KX_ASSIGN_OR_RETURN(lazy::LazyRaster raster, drivers::gpkg_raster::open_lazy(local->path));
      KX_ASSIGN_OR_RETURN(RasterInfo first, lazy_raster_info(raster, statistics));
      Info out(std::move(first));
      if (auto* r = std::get_if<RasterInfo>(&out))
        for (auto& [name, description] : drivers::gpkg::subdatasets(std::string(path)))
          r->subdatasets.push_back({std::move(name), std::move(description)});
      return out;
    }
  }
  KX_ASSIGN_OR_RETURN(Dataset ds, dataset::open(path));
  return info(ds, statistics);
}

std::string to_json(const Info& info) {
  std::string out;
  if (const auto* r = std::get_if<RasterInfo>(&info)) put_raster(out, *r);
  else if (const auto* p = std::get_if<pointcloud::PointCloudInfo>(&info)) out = pointcloud::info::to_json(*p, true);
  else put_vector(out, std::get<VectorInfo>(info));
  return out;
}

}  // namespace gorvex::info
