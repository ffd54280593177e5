#include "core/ops/vector_filter/translate.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <span>

#include "base/cancel.h"
#include "base/text.h"
#include "base/thread_pool.h"
#include "core/cancelled.h"
#include "core/drivers/vector/text_common.h"
#include "core/formats.h"
#include "core/ops/sql/sql.h"
#include "core/ops/vector_filter/spatial_filter.h"
#include "core/vector_reproject.h"

namespace gorvex::ops::vector_filter {

using kxvector::Feature;
using kxvector::FieldValue;
using kxvector::GeometryType;
using kxvector::Layer;

namespace {

// keep[i] = pred(features[i]) for every feature, in chunks on the worker
// pool: filters are pure, so rows are judged on every core and the
// selection stays in feature order.
template <class Pred>
std::vector<uint8_t> matching(std::span<const Feature> features, const Pred& pred) {
  constexpr size_t kChunk = 4096;
  std::vector<uint8_t> keep(features.size());
  kxbase::global_pool().parallel_for((features.size() + kChunk - 1) / kChunk, [&](size_t c) {
    const size_t end = std::min(features.size(), (c + 1) * kChunk);
    for (size_t i = c * kChunk; i < end; ++i) keep[i] = pred(features[i]);
  });
  return keep;
}


std::optional<GeometryType> declared_type(std::optional<GeometryType> t, const VectorTranslateOptions& o) {
  if (o.nlt) {
    const auto v = static_cast<uint8_t>(*o.nlt);
    if (v <= static_cast<uint8_t>(GeometryType::GeometryCollection)) return static_cast<GeometryType>(v);
    switch (*o.nlt) {
      case GeometryConversion::PromoteToMulti:
        if (t == GeometryType::Point) return GeometryType::MultiPoint;
        if (t == GeometryType::LineString) return GeometryType::MultiLineString;
        if (t == GeometryType::Polygon) return GeometryType::MultiPolygon;
        return t;
      case GeometryConversion::Geometry: return std::nullopt;
      default: return t;
    }
  }
  if (o.explodecollections) {
    if (t == GeometryType::MultiPoint) return GeometryType::Point;
    if (t == GeometryType::MultiLineString) return GeometryType::LineString;
    if (t == GeometryType::MultiPolygon) return GeometryType::Polygon;
  }
  return t;
}

bool is_number(const FieldValue& v) { return v.if_integer() || v.if_float(); }

double number_of(const FieldValue& v) {
  return v.if_integer() ? static_cast<double>(*v.if_integer()) : *v.if_float();
}

std::string_view text_of(const FieldValue& v) {
  if (const auto* t = v.if_text()) return *t;
  if (const auto* d = v.if_date()) return d->text;
  if (const auto* d = v.if_date_time()) return d->text;
  return {};
}

}  // namespace

int order_by_compare(const FieldValue& a, const FieldValue& b) {
  // A total order (the sort needs one): Nulls, then numbers by value with NaN
  // after them, then texts by bytes, where Boolean and Blob values count as
  // the empty text.
  const auto rank = [](const FieldValue& v) {
    if (v.is_null()) return 0;
    if (is_number(v)) return std::isnan(number_of(v)) ? 2 : 1;
    return 3;
  };
  const int ra = rank(a), rb = rank(b);
  if (ra != rb) return ra < rb ? -1 : 1;
  if (ra == 1) {
    const double x = number_of(a), y = number_of(b);
    return x < y ? -1 : x > y ? 1 : 0;
  }
  if (ra == 3) {
    const int c = text_of(a).compare(text_of(b));
    return c < 0 ? -1 : c > 0 ? 1 : 0;
  }
  return 0;
}

std::optional<std::array<double, 4>> VectorTranslateOptions::read_filter(std::string_view path) const {
  if (!spat || spat_srs || s_srs || sql) return std::nullopt;
  const auto driver = formats::for_extension<formats::VectorDriver>(path);
  if (driver == formats::VectorDriver::GPKG || driver == formats::VectorDriver::Parquet) return spat;
  return std::nullopt;
}

namespace {

// The step over `layer`; with `owned` (the layer's own features, which the
// caller gives up) kept features are moved rather than copied.
Result<Layer> translate_layer_from(const Layer& layer, std::vector<Feature>* owned, const VectorTranslateOptions& o,
                                   std::optional<uint64_t> statement_limit) {
  const crs::SpatialRef source = o.s_srs ? *o.s_srs : crs::SpatialRef::from_layer(layer);
  std::optional<sql::Expr> where;
  if (o.where) {
    KX_ASSIGN_OR_RETURN(sql::Expression e, sql::Expression::parse(*o.where));
    KX_ASSIGN_OR_RETURN(sql::Expr bound, sql::bind(e.expr, layer.schema));
    where = std::move(bound);
  }
  std::optional<SpatialFilter> filter;
  if (o.spat) {
    KX_ASSIGN_OR_RETURN(SpatialFilter f, SpatialFilter::make(*o.spat, o.spat_srs, source));
    filter = std::move(f);
  }
  std::optional<uint64_t> limit = o.limit;
  if (statement_limit) limit = limit ? std::min(*limit, *statement_limit) : *statement_limit;

  Layer out(layer.name);
  out.geometry_type = layer.geometry_type;
  out.crs = layer.crs;

  std::optional<std::vector<size_t>> selection;
  if (o.select) {
    selection.emplace();
    for (const std::string& raw : *o.select) {
      const std::string_view name = drivers::vector::trim_unicode(raw);
      if (name.empty()) continue;
      const auto pos = sql::field_index(layer.schema, name);
      if (!pos)
        return kxbase::Err(Error::invalid_argument("field '" + std::string(name) + "' not found in layer '" +
                                                   layer.name + "'"));
      if (std::find(selection->begin(), selection->end(), *pos) != selection->end()) continue;
      selection->push_back(*pos);
      out.schema.add_field(layer.schema.field(*pos));
    }
  } else {
    out.schema = layer.schema;
  }

  const auto wanted = [&](const Feature& f) {
    if (filter && (!f.geometry || !filter->intersects(*f.geometry))) return false;
    return !where || sql::truth(*where, f).value;
  };
  // Without a limit every row is judged anyway: on the pool. A limit keeps
  // the serial walk that stops at it.
  std::vector<uint8_t> keep;
  if (!limit && (filter || where)) keep = matching(layer.features, wanted);
  uint64_t kept = 0;
  for (size_t i = 0; i < layer.features.size(); ++i) {
    if ((i & 0xFFFF) == 0xFFFF) KX_RETURN_IF_ERROR(check_cancelled());
    const Feature& f = layer.features[i];
    if (limit && kept >= *limit) break;
    if (keep.empty() ? !wanted(f) : !keep[i]) continue;
    ++kept;
    std::vector<FieldValue> values;
    if (selection) {
      values.reserve(selection->size());
      for (size_t pos : *selection) values.push_back(f.get(pos));
    } else if (owned) {
      values = std::move((*owned)[i].attributes);
    } else {
      values = f.attributes;
    }
    // An empty multi-geometry or collection has no part to write on its own:
    // the feature then passes whole, so its attributes are not lost.
    std::vector<kxvector::Geometry> parts;
    if (o.explodecollections && f.geometry) parts = explode(*f.geometry);
    if (!parts.empty()) {
      for (auto& part : parts) {
        Feature g;
        g.geometry = std::move(part);
        g.attributes = values;
        g.fid = f.fid;
        out.features.push_back(std::move(g));
      }
    } else {
      Feature g;
      if (owned) g.geometry = std::move((*owned)[i].geometry);
      else g.geometry = f.geometry;
      g.attributes = std::move(values);
      g.fid = f.fid;
      out.features.push_back(std::move(g));
    }
  }
  if (o.nlt)
    for (Feature& f : out.features)
      if (f.geometry) f.geometry = convert_geometry(std::move(*f.geometry), *o.nlt);
  out.geometry_type = declared_type(out.geometry_type, o);
  if (o.s_srs) o.s_srs->apply_to_layer(out);
  if (o.t_srs) {
    KX_ASSIGN_OR_RETURN(out, vector::reproject_layer_owned(std::move(out), *o.t_srs));
  }
  if (o.a_srs) o.a_srs->apply_to_layer(out);
  if (o.nln) out.name = *o.nln;
  out.extent.reset();
  return out;
}

}  // namespace

Result<Layer> translate_layer(const Layer& layer, const VectorTranslateOptions& o,
                              std::optional<uint64_t> statement_limit) {
  return translate_layer_from(layer, nullptr, o, statement_limit);
}

Result<Layer> translate_layer(Layer&& layer, const VectorTranslateOptions& o, std::optional<uint64_t> statement_limit) {
  return translate_layer_from(layer, &layer.features, o, statement_limit);
}

std::function<std::function<bool(const Feature&)>(const Layer&)> read_time_filter(const VectorTranslateOptions& o) {
  using Test = std::function<bool(const Feature&)>;
  if (o.sql) {
    auto stmt = sql::Select::parse(*o.sql);
    if (!stmt.ok() || !stmt->where) return {};
    return [stmt = std::move(stmt).value()](const Layer& header) -> Test {
      if (!kxbase::ascii_iequals(header.name, stmt.from)) return {};
      auto bound = sql::bind(*stmt.where, header.schema);
      if (!bound.ok()) return {};
      return [e = std::move(bound).value()](const Feature& f) { return sql::truth(e, f).value; };
    };
  }
  if (!o.where) return {};
  auto parsed = sql::Expression::parse(*o.where);
  if (!parsed.ok()) return {};
  return [expr = std::move(parsed).value().expr](const Layer& header) -> Test {
    auto bound = sql::bind(expr, header.schema);
    if (!bound.ok()) return {};
    return [e = std::move(bound).value()](const Feature& f) { return sql::truth(e, f).value; };
  };
}

namespace {

// Both translates; with `owned` (the layers themselves, given up by the
// caller) features are moved to the result, never copied.
Result<std::vector<Layer>> translate_from(const std::vector<Layer>& layers, std::vector<Layer>* owned,
                                          const VectorTranslateOptions& o) {
  std::vector<Layer> out;
  if (!o.sql) {
    if (o.nln && layers.size() >= 2)
      return kxbase::Err(Error::invalid_argument("a new layer name needs a single input layer: choose one"));
    out.reserve(layers.size());
    for (size_t k = 0; k < layers.size(); ++k) {
      KX_ASSIGN_OR_RETURN(Layer t, translate_layer_from(layers[k], owned ? &(*owned)[k].features : nullptr, o,
                                                        std::nullopt));
      out.push_back(std::move(t));
      if (owned) (*owned)[k] = Layer();
    }
    return out;
  }
  KX_ASSIGN_OR_RETURN(sql::Select stmt, sql::Select::parse(*o.sql));
  const Layer* src = nullptr;
  for (const Layer& l : layers)
    if (kxbase::ascii_iequals(l.name, stmt.from)) {
      src = &l;
      break;
    }
  // A FROM naming no layer is an error even where there is one layer to
  // fall back on: running the statement against another table than the one
  // it names would return rows the user did not ask for, without a word.
  if (!src) {
    std::string names;
    for (const Layer& l : layers) names += (names.empty() ? "" : ", ") + l.name;
    return kxbase::Err(sql::syntax("no layer named '" + stmt.from + "' (layers: " + names + ")"));
  }
  std::optional<sql::Expr> where;
  if (stmt.where) {
    KX_ASSIGN_OR_RETURN(sql::Expr bound, sql::bind(*stmt.where, src->schema));
    where = std::move(bound);
  }
  std::vector<size_t> rows;
  if (where) {
    const std::vector<uint8_t> keep =
        matching(src->features, [&](const Feature& f) { return sql::truth(*where, f).value; });
    for (size_t i = 0; i < keep.size(); ++i)
      if (keep[i]) rows.push_back(i);
  } else {
    rows.resize(src->features.size());
    std::iota(rows.begin(), rows.end(), size_t{0});
  }
  if (stmt.order_by) {
    const auto key = sql::field_index(src->schema, *stmt.order_by);
    if (!key) return kxbase::Err(sql::syntax("no field named '" + *stmt.order_by + "'"));
    const bool desc = stmt.descending;
    size_t compared = 0;
    std::stable_sort(rows.begin(), rows.end(), [&](size_t a, size_t b) {
      // A sort of many rows is long serial work: let Ctrl-C in now and then.
      if ((++compared & 0xFFFF) == 0) kxbase::throw_if_cancelled();
      const int c = order_by_compare(src->features[a].get(*key), src->features[b].get(*key));
      return desc ? c > 0 : c < 0;
    });
  }
  Layer result(src->name);
  result.geometry_type = src->geometry_type;
  result.crs = src->crs;
  std::vector<size_t> positions;
  if (stmt.columns.empty()) {
    result.schema = src->schema;
    positions.resize(src->schema.size());
    std::iota(positions.begin(), positions.end(), size_t{0});
  } else {
    for (const auto& col : stmt.columns) {
      const auto pos = sql::field_index(src->schema, col.name);
      if (!pos) return kxbase::Err(sql::syntax("no field named '" + col.name + "'"));
      kxvector::FieldDef def = src->schema.field(*pos);
      if (col.alias) def.name = *col.alias;
      result.schema.add_field(std::move(def));
      positions.push_back(*pos);
    }
  }
  // Rows are distinct, so an owned source gives each geometry up once.
  std::vector<Feature>* movable = owned ? &(*owned)[static_cast<size_t>(src - layers.data())].features : nullptr;
  result.features.reserve(rows.size());
  for (size_t r : rows) {
    // Every kept row's values are copied: long serial work on a big layer.
    if ((result.features.size() & 0xFFFF) == 0xFFFF) KX_RETURN_IF_ERROR(check_cancelled());
    const Feature& f = src->features[r];
    Feature g;
    if (movable) g.geometry = std::move((*movable)[r].geometry);
    else g.geometry = f.geometry;
    // Rows put in a new order are numbered in that order: keeping the
    // source ids would let a writer that stores ids by their value (a
    // GeoPackage's row ids) put the rows back in the source's order.
    g.fid = stmt.order_by ? result.features.size() : f.fid;
    g.attributes.reserve(positions.size());
    for (size_t p : positions) g.attributes.push_back(f.get(p));
    result.features.push_back(std::move(g));
  }
  if (owned) owned->clear();
  KX_ASSIGN_OR_RETURN(Layer t, translate_layer(std::move(result), o, stmt.limit));
  out.push_back(std::move(t));
  return out;
}

}  // namespace

Result<std::vector<Layer>> translate(const std::vector<Layer>& layers, const VectorTranslateOptions& o) {
  return translate_from(layers, nullptr, o);
}

Result<std::vector<Layer>> translate(std::vector<Layer>&& layers, const VectorTranslateOptions& o) {
  return translate_from(layers, &layers, o);
}

}  // namespace gorvex::ops::vector_filter
