#include "core/tiles/vector/make_tiles.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <unordered_map>

#include "core/crs/spatial_ref.h"
#include "core/crs/transformer.h"
#include "core/tiles/mbtiles.h"
#include "core/tiles/vector/metadata.h"
#include "core/tiles/vector/tile_encode.h"
#include "core/vector_reproject.h"

namespace gorvex::tiles::vector {
namespace {

using kxvector::FieldValue;
using kxvector::FieldValueKind;

constexpr double kWorld = 40075016.68557849;
constexpr double kHalf = 20037508.342789244;
constexpr double kRadius = 6378137.0;
// The latitude of the web-mercator square's edge, atan(sinh(pi)) in radians
// (85.0511287798066 degrees), where the raster tiles cut too.
constexpr double kEdgeLatitude = 1.4844222297453324;

Error no_geometries() { return Error::invalid_argument("no geometries to write as vector tiles"); }

// Truncation toward zero, saturating at the 64-bit range, NaN as 0.
int64_t trunc64(double v) {
  if (std::isnan(v)) return 0;
  if (v <= -9223372036854775808.0) return INT64_MIN;
  if (v >= 9223372036854775808.0) return INT64_MAX;
  return static_cast<int64_t>(v);
}

std::string hex_upper(const kxvector::Blob& b) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  out.reserve(b.size() * 2);
  for (uint8_t c : b) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

// One geometry part waiting to be cut into tiles.
struct Job {
  PreparedPart part;
  clip::Rect range;  // the box that chooses the tiles (polygons by their exteriors)
  std::shared_ptr<const mvt::Tags> tags;
  uint32_t layer = 0;
};

// One tile feature produced by a job.
struct Emitted {
  TileId key;
  uint32_t layer;
  mvt::MvtFeature feature;
};

struct LayerState {
  uint64_t count = 0;
  std::array<uint64_t, 3> type_counts{};
  std::map<size_t, AttrStats> stats;
};

// Lines and points take their vertices at their true latitude, up to this
// one a hair short of the pole (about 6.8 half-squares north or south of the
// equator): a line leaving the square is cut where it leaves instead of
// being drawn along the square's edge, and a point beyond the edge is
// dropped with the tile's buffer as any point outside a tile is; the pole
// itself stays a finite number.
constexpr double kFreeLatitude = M_PI / 2 - 1e-9;

bool is_polygonal(const kxvector::Geometry& g) {
  if (std::holds_alternative<kxvector::Polygon>(g) || std::holds_alternative<kxvector::MultiPolygon>(g)) return true;
  if (const auto* gc = std::get_if<kxvector::GeometryCollection>(&g))
    return std::any_of(gc->geometries.begin(), gc->geometries.end(), is_polygonal);
  return false;
}

// The layer in web mercator. Polygons have every latitude beyond the
// square's edge clamped to it: shapes reaching a pole (Antarctica's ring at
// -90) keep their part inside the world square instead of failing to
// project, and are cut along the square as polygons are. Lines and points
// are not clamped (see kFreeLatitude): a clamped line would run along the
// edge, a clamped point would sit on it.
Result<kxvector::Layer> to_web_mercator(const kxvector::Layer& layer, const crs::SpatialRef& source,
                                        const crs::SpatialRef& mercator, kxbase::ThreadPool& pool) {
  KX_ASSIGN_OR_RETURN(crs::Transformer t, crs::Transformer::make(source, mercator));
  auto through = [&t](double limit) -> gorvex::vector::PointTransform {
    return [&t, limit](double x, double y) -> Result<std::pair<double, double>> {
      KX_ASSIGN_OR_RETURN(auto xy, t.transform_clamped(x, y, limit));
      return std::pair{xy[0], xy[1]};
    };
  };
  const gorvex::vector::PointTransform clamped = through(kEdgeLatitude), free = through(kFreeLatitude);
  std::vector<bool> polygonal(layer.features.size(), false);
  for (size_t i = 0; i < layer.features.size(); ++i)
    polygonal[i] = layer.features[i].geometry && is_polygonal(*layer.features[i].geometry);
  return gorvex::vector::transform_layer_owned(
      pool, layer, [&](size_t i) -> const gorvex::vector::PointTransform& { return polygonal[i] ? clamped : free; },
      mercator);
}

void cut_job(const Job& job, uint8_t minzoom, uint8_t maxzoom, const TileWriteOptions& o, std::vector<Emitted>& out) {
  if (job.part.kind == PreparedPart::Kind::Nothing) return;
  const double extent = static_cast<double>(o.extent);
  for (int z = minzoom; z <= maxzoom; ++z) {
    const double size = std::ldexp(kWorld, -z);
    const double b = size * static_cast<double>(o.buffer) / extent;
    const double t = (z == maxzoom && o.simplification_max_zoom) ? *o.simplification_max_zoom : o.simplification;
    const int64_t last = (int64_t(1) << z) - 1;
    const int64_t x0 = std::max<int64_t>(0, trunc64((job.range.xmin + kHalf - b) / size));
    const int64_t x1 = std::min<int64_t>(last, trunc64((job.range.xmax + kHalf + b) / size));
    const int64_t y0 = std::max<int64_t>(0, trunc64((kHalf - job.range.ymax - b) / size));
    const int64_t y1 = std::min<int64_t>(last, trunc64((kHalf - job.range.ymin + b) / size));
    if (x0 > x1 || y0 > y1) continue;
    for (int64_t x = x0; x <= x1; ++x) {
      for (int64_t y = y0; y <= y1; ++y) {
        TilePlacement p;
        p.west = double(x) * size - kHalf;
        p.north = kHalf - double(y) * size;
        p.size = size;
        p.extent = extent;
        p.tolerance = (size / extent) * t;
        p.clip = {p.west - b, p.north - size - b, p.west + size + b, p.north + b};
        auto g = encode_for_tile(job.part, p);
        if (!g) continue;
        mvt::MvtFeature f;
        f.type = g->type;
        f.weight = feature_weight(g->type, g->commands);
        f.geometry = std::move(g->commands);
        f.tags = job.tags;
        out.push_back({TileId{uint8_t(z), uint32_t(x), uint32_t(y)}, job.layer, std::move(f)});
      }
    }
  }
}

}  // namespace

std::optional<mvt::MvtValue> tag_value(const FieldValue& v) {
  using mvt::MvtValue;
  switch (v.kind()) {
    case FieldValueKind::Integer: {
      const int64_t i = *v.if_integer();
      if (i >= 0) return MvtValue(std::in_place_index<mvt::kUInt>, uint64_t(i));
      return mvt::sint_value(i);
    }
    case FieldValueKind::Float: {
      const double d = *v.if_float();
      if (d >= 0 && d <= 18446744073709551616.0) {
        const uint64_t u = d >= 18446744073709551616.0 ? UINT64_MAX : static_cast<uint64_t>(d);
        if (static_cast<double>(u) == d) return MvtValue(std::in_place_index<mvt::kUInt>, u);
      }
      if (d >= -9223372036854775808.0 && d < 0) {
        const int64_t s = static_cast<int64_t>(d);
        if (static_cast<double>(s) == d) return mvt::sint_value(s);
      }
      if (!std::isfinite(d) || (std::fabs(d) <= 3.4028234663852886e38 && double(float(d)) == d))
        return MvtValue(std::in_place_index<mvt::kFloat>, float(d));
      return MvtValue(std::in_place_index<mvt::kDouble>, d);
    }
    case FieldValueKind::Boolean: return MvtValue(std::in_place_index<mvt::kBool>, *v.if_boolean());
    case FieldValueKind::Text: return MvtValue(std::in_place_index<mvt::kString>, *v.if_text());
    case FieldValueKind::Date: return MvtValue(std::in_place_index<mvt::kString>, v.if_date()->text);
    case FieldValueKind::DateTime: return MvtValue(std::in_place_index<mvt::kString>, v.if_date_time()->text);
    case FieldValueKind::Blob: return MvtValue(std::in_place_index<mvt::kString>, hex_upper(*v.if_blob()));
    case FieldValueKind::Null: return std::nullopt;
  }
  return std::nullopt;
}

Result<VectorTiles> make_tiles(std::span<const kxvector::Layer> layers, const TileWriteOptions& o) {
  return make_tiles(layers, o, kxbase::global_pool());
}

Result<VectorTiles> make_tiles(std::span<const kxvector::Layer> layers, const TileWriteOptions& o,
                               kxbase::ThreadPool& pool) {
  const uint8_t minzoom = o.minzoom.value_or(0), maxzoom = o.maxzoom.value_or(5);
  if (minzoom > maxzoom)
    return kxbase::Err(Error::invalid_argument("the minimum zoom level " + std::to_string(minzoom) +
                                               " is above the maximum " + std::to_string(maxzoom)));
  KX_ASSIGN_OR_RETURN(crs::SpatialRef mercator, crs::SpatialRef::from_epsg(3857));
  if (layers.empty()) return kxbase::Err(no_geometries());

  // Sequential pass: reprojection, attributes, statistics, bounds and the
  // list of parts, all in input order.
  std::vector<Job> jobs;
  std::vector<LayerState> states(layers.size());
  clip::BoxBuilder world;
  bool any_vertices = false;
  std::vector<clip::Pt> pts;
  for (size_t li = 0; li < layers.size(); ++li) {
    const kxvector::Layer* layer = &layers[li];
    std::optional<kxvector::Layer> moved;
    const crs::SpatialRef source = crs::SpatialRef::from_layer(*layer);
    if (!source.is_empty() && source.epsg != 3857u) {
      KX_ASSIGN_OR_RETURN(kxvector::Layer r, to_web_mercator(*layer, source, mercator, pool));
      moved.emplace(std::move(r));
      layer = &*moved;
    }
    LayerState& state = states[li];
    const size_t nfields = layer->schema.size();
    for (const auto& feature : layer->features) {
      if (!feature.geometry) continue;
      auto tags = std::make_shared<mvt::Tags>();
      for (size_t i = 0; i < std::min(feature.attributes.size(), nfields); ++i)
        if (auto v = tag_value(feature.attributes[i])) tags->emplace_back(layer->schema.field(i).name, std::move(*v));
      std::shared_ptr<const mvt::Tags> shared = tags->empty() ? nullptr : std::move(tags);
      const kxvector::Geometry& g = *feature.geometry;
      std::vector<const kxvector::Geometry*> parts;
      if (const auto* gc = std::get_if<kxvector::GeometryCollection>(&g))
        for (const auto& m : gc->geometries) parts.push_back(&m);
      else
        parts.push_back(&g);
      bool counted = false;
      for (const kxvector::Geometry* part : parts) {
        pts.clear();
        collect_points(*part, pts);
        if (pts.empty()) continue;
        clip::BoxBuilder box;
        for (const auto& p : pts) {
          box.add(p);
          world.add(p);
        }
        any_vertices = true;
        if (!counted) {
          counted = true;
          ++state.count;
          for (size_t i = 0; i < feature.attributes.size(); ++i) state.stats[i].add(feature.attributes[i]);
        }
        jobs.push_back(Job{prepare_part(*part), *box.box(), shared, uint32_t(li)});
      }
    }
  }
  if (!any_vertices) return kxbase::Err(no_geometries());

  // Parallel pass: every part cut into its tiles, in chunks whose results
  // are merged in input order, so the tiles do not depend on the threads.
  constexpr size_t kChunk = 64;
  const size_t nchunks = (jobs.size() + kChunk - 1) / kChunk;
  std::vector<std::vector<Emitted>> emitted(nchunks);
  pool.parallel_for(nchunks, [&](size_t c) {
    const size_t end = std::min(jobs.size(), (c + 1) * kChunk);
    for (size_t j = c * kChunk; j < end; ++j) cut_job(jobs[j], minzoom, maxzoom, o, emitted[c]);
  });
  jobs.clear();
  jobs.shrink_to_fit();

  std::unordered_map<TileId, std::vector<mvt::MvtLayer>, TileIdHash> tile_map;
  for (auto& chunk : emitted) {
    for (Emitted& e : chunk) {
      ++states[e.layer].type_counts[e.feature.type - 1];
      auto& list = tile_map[e.key];
      const std::string& name = layers[e.layer].name;
      auto it = std::find_if(list.begin(), list.end(), [&](const mvt::MvtLayer& l) { return l.name == name; });
      if (it == list.end()) {
        list.push_back(mvt::MvtLayer{name, {}, o.extent});
        it = list.end() - 1;
      }
      it->features.push_back(std::move(e.feature));
    }
    std::vector<Emitted>().swap(chunk);
  }

  VectorTiles out;
  Json vector_layers = Json::array(), stats_layers = Json::array();
  for (size_t li = 0; li < layers.size(); ++li) {
    // The schema of the layer as written: reprojection keeps it, so the
    // input's schema is the one.
    const auto& schema = layers[li].schema;
    vector_layers.push_back(layer_entry(layers[li].name, schema, minzoom, maxzoom));
    stats_layers.push_back(layer_stats(layers[li].name, schema, states[li].count, states[li].type_counts, states[li].stats));
  }
  out.json = Json::object();
  out.json["vector_layers"] = std::move(vector_layers);
  out.json["tilestats"] = Json::object();
  out.json["tilestats"]["layerCount"] = layers.size();
  out.json["tilestats"]["layers"] = std::move(stats_layers);

  std::vector<TileId> keys;
  keys.reserve(tile_map.size());
  for (const auto& [k, v] : tile_map) keys.push_back(k);
  std::sort(keys.begin(), keys.end());
  std::vector<std::vector<mvt::MvtLayer>*> lists;
  lists.reserve(keys.size());
  for (const auto& k : keys) lists.push_back(&tile_map[k]);
  out.tiles.resize(keys.size());
  pool.parallel_for(keys.size(), [&](size_t i) {
    out.tiles[i] = EncodedTile{keys[i].z, keys[i].x, keys[i].y, encode_limited(std::move(*lists[i]), o)};
  });

  const clip::Rect box = *world.box();
  auto lon = [](double x) { return x / kRadius * 180.0 / M_PI; };
  auto lat = [](double y) { return (2.0 * std::atan(std::exp(y / kRadius)) - M_PI / 2) * 180.0 / M_PI; };
  // Lines may reach beyond the square; the tiles, and so the bounds, do not.
  out.bounds = {lon(box.xmin), lat(std::max(box.ymin, -kHalf)), lon(box.xmax), lat(std::min(box.ymax, kHalf))};
  out.minzoom = minzoom;
  out.maxzoom = maxzoom;
  return out;
}

}  // namespace gorvex::tiles::vector
