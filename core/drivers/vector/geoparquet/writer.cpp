#include <cmath>
#include <limits>
#include <set>

#include "base/atomic_file.h"
#include "base/dates.h"
#include "base/number_format.h"
#include "core/crs/spatial_ref.h"
#include "core/drivers/vector/geoparquet/geoparquet.h"
#include "core/drivers/vector/projjson/projjson.h"
#include "core/drivers/vector/writer_common.h"
#include "core/par.h"
#include "core/parquet/writer.h"
#include "core/vector.h"

namespace gorvex::geoparquet {

using kxvector::Feature;
using kxvector::FieldType;
using kxvector::FieldValue;

namespace {

enum class Kind : uint8_t { Int32, Int64, Float64, Text, Boolean, Binary, Date, TimestampMs };

// A Float truncated toward zero into 64 bits: NaN gives 0, out-of-range
// values the nearest end.
int64_t saturate(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
  if (v <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(v);
}

bool fits32(int64_t v) { return v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max(); }

const std::string* date_text(const FieldValue& v) {
  if (const auto* t = v.if_text()) return t;
  if (const auto* d = v.if_date()) return &d->text;
  if (const auto* d = v.if_date_time()) return &d->text;
  return nullptr;
}

Kind column_kind(const kxvector::Layer& layer, size_t pos, FieldType type) {
  switch (type) {
    case FieldType::Integer:
      for (const Feature& f : layer.features) {
        const FieldValue& v = f.get(pos);
        if (v.is_null()) continue;
        if (const auto* i = v.if_integer()) {
          if (!fits32(*i)) return Kind::Int64;
        } else if (const auto* d = v.if_float()) {
          if (!fits32(saturate(*d))) return Kind::Int64;
        } else {
          return Kind::Int64;
        }
      }
      return Kind::Int32;
    case FieldType::Float: return Kind::Float64;
    case FieldType::Boolean: return Kind::Boolean;
    case FieldType::Blob: return Kind::Binary;
    case FieldType::Date:
    case FieldType::DateTime:
      for (const Feature& f : layer.features) {
        const FieldValue& v = f.get(pos);
        if (v.is_null()) continue;
        const std::string* t = date_text(v);
        if (!t) return Kind::Text;
        if (type == FieldType::Date ? !kxbase::dates::parse_date(*t) : !kxbase::dates::parse_datetime(*t))
          return Kind::Text;
      }
      return type == FieldType::Date ? Kind::Date : Kind::TimestampMs;
    default: return Kind::Text;
  }
}

arrow::TypePtr kind_type(Kind k) {
  switch (k) {
    case Kind::Int32: return arrow::int32();
    case Kind::Int64: return arrow::int64();
    case Kind::Float64: return arrow::float64();
    case Kind::Text: return arrow::utf8();
    case Kind::Boolean: return arrow::boolean();
    case Kind::Binary: return arrow::binary();
    case Kind::Date: return arrow::date32();
    case Kind::TimestampMs: return arrow::timestamp(arrow::TimeUnit::Milli);
  }
  return arrow::utf8();
}

// Text of a Float: the shortest round-trip digits in positional notation.
std::string float_text(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
  return kxbase::format_shortest(d);
}

// Cells of one column in a slice. Values that do not fit their kind are null.
template <class T>
arrow::Array fixed_column(arrow::TypePtr type, std::span<const Feature> fs, size_t pos,
                          std::optional<T> (*cell)(const FieldValue&)) {
  std::vector<T> vals(fs.size(), T{});
  std::vector<bool> valid;
  int64_t nulls = 0;
  for (size_t i = 0; i < fs.size(); ++i) {
    const auto c = cell(fs[i].get(pos));
    if (c) {
      vals[i] = *c;
    } else {
      if (valid.empty()) valid.assign(fs.size(), true);
      valid[i] = false;
    }
  }
  arrow::Buffer vb;
  if (!valid.empty()) vb = arrow::validity_buffer(valid, &nulls);
  return arrow::primitive_array(std::move(type), static_cast<int64_t>(fs.size()), arrow::Buffer::from_vector(std::move(vals)),
                                std::move(vb), nulls);
}

std::optional<int32_t> int32_cell(const FieldValue& v) {
  if (const auto* i = v.if_integer()) return static_cast<int32_t>(*i);
  if (const auto* d = v.if_float()) return static_cast<int32_t>(saturate(*d));
  return std::nullopt;
}
std::optional<int64_t> int64_cell(const FieldValue& v) {
  if (const auto* i = v.if_integer()) return *i;
  if (const auto* d = v.if_float()) return saturate(*d);
  return std::nullopt;
}
std::optional<double> float_cell(const FieldValue& v) {
  if (const auto* i = v.if_integer()) return static_cast<double>(*i);
  if (const auto* d = v.if_float()) return *d;
  return std::nullopt;
}
std::optional<int32_t> date_cell(const FieldValue& v) {
  const std::string* t = date_text(v);
  return t ? kxbase::dates::parse_date(*t) : std::nullopt;
}
std::optional<int64_t> ms_cell(const FieldValue& v) {
  const std::string* t = date_text(v);
  return t ? kxbase::dates::parse_datetime(*t) : std::nullopt;
}

// Binary-like column of optional byte strings; fails past 32-bit offsets.
Result<arrow::Array> bytes_column(arrow::TypePtr type, size_t n, const std::function<bool(size_t, std::string&)>& cell) {
  std::vector<int32_t> offs(n + 1, 0);
  std::vector<uint8_t> data;
  std::vector<bool> valid;
  std::string tmp;
  for (size_t i = 0; i < n; ++i) {
    tmp.clear();
    if (cell(i, tmp)) {
      if (data.size() + tmp.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
        return kxbase::Err(Error::invalid_data("Parquet: more than 2 GiB of values in one batch"));
      data.insert(data.end(), tmp.begin(), tmp.end());
    } else {
      if (valid.empty()) valid.assign(n, true);
      valid[i] = false;
    }
    offs[i + 1] = static_cast<int32_t>(data.size());
  }
  int64_t nulls = 0;
  arrow::Buffer vb;
  if (!valid.empty()) vb = arrow::validity_buffer(valid, &nulls);
  return arrow::binary_array(std::move(type), static_cast<int64_t>(n), arrow::Buffer::from_vector(std::move(offs)),
                             arrow::Buffer::from_vector(std::move(data)), std::move(vb), nulls);
}

Result<arrow::Array> build(Kind kind, std::span<const Feature> fs, size_t pos) {
  switch (kind) {
    case Kind::Int32: return fixed_column<int32_t>(arrow::int32(), fs, pos, int32_cell);
    case Kind::Int64: return fixed_column<int64_t>(arrow::int64(), fs, pos, int64_cell);
    case Kind::Float64: return fixed_column<double>(arrow::float64(), fs, pos, float_cell);
    case Kind::Date: return fixed_column<int32_t>(arrow::date32(), fs, pos, date_cell);
    case Kind::TimestampMs: return fixed_column<int64_t>(arrow::timestamp(arrow::TimeUnit::Milli), fs, pos, ms_cell);
    case Kind::Boolean: {
      std::vector<uint8_t> bits((fs.size() + 7) / 8, 0);
      std::vector<bool> valid;
      for (size_t i = 0; i < fs.size(); ++i) {
        if (const bool* b = fs[i].get(pos).if_boolean()) {
          if (*b) bits[i >> 3] |= static_cast<uint8_t>(1u << (i & 7));
        } else {
          if (valid.empty()) valid.assign(fs.size(), true);
          valid[i] = false;
        }
      }
      int64_t nulls = 0;
      arrow::Buffer vb;
      if (!valid.empty()) vb = arrow::validity_buffer(valid, &nulls);
      return arrow::primitive_array(arrow::boolean(), static_cast<int64_t>(fs.size()),
                                    arrow::Buffer::from_vector(std::move(bits)), std::move(vb), nulls);
    }
    case Kind::Binary:
      return bytes_column(arrow::binary(), fs.size(), [&](size_t i, std::string& out) {
        const auto* b = fs[i].get(pos).if_blob();
        if (!b) return false;
        out.assign(b->begin(), b->end());
        return true;
      });
    case Kind::Text:
      return bytes_column(arrow::utf8(), fs.size(), [&](size_t i, std::string& out) {
        const FieldValue& v = fs[i].get(pos);
        if (const auto* n = v.if_integer()) out = std::to_string(*n);
        else if (const auto* d = v.if_float()) out = float_text(*d);
        else if (const auto* t = date_text(v)) out = *t;
        else if (const bool* b = v.if_boolean()) out = *b ? "true" : "false";
        else return false;
        return true;
      });
  }
  return kxbase::Err(Error::invalid_data("Parquet: unknown column kind"));
}

std::string type_name(const kxvector::Geometry& g) {
  std::string n(kxvector::geometry_type_name(g.type()));
  if (vector::geometry_has_z(g)) n += " Z";
  return n;
}

// Running union of boxes; a NaN in an incoming box leaves that bound as is.
void merge(std::optional<kxvector::BBox>& acc, const kxvector::BBox& b) {
  if (!acc) {
    acc = b;
    return;
  }
  if (b.min_x < acc->min_x) acc->min_x = b.min_x;
  if (b.min_y < acc->min_y) acc->min_y = b.min_y;
  if (b.max_x > acc->max_x) acc->max_x = b.max_x;
  if (b.max_y > acc->max_y) acc->max_y = b.max_y;
}

// Numbers of the "geo" document in the shared JSON number form ("1.0").
std::string json_number(double v) {
  return compact_json(Json(v));
}

std::string json_string(const std::string& s) { return Json(s).dump(); }

}  // namespace

std::string geo_metadata(const kxvector::Layer& layer) {
  struct Item {
    bool has = false;
    std::string name;
    std::optional<kxvector::BBox> box;
  };
  const size_t n = layer.features.size();
  std::vector<Item> items(n);
  par::chunks_mut(std::span(items), 4096, [&](size_t c, std::span<Item> chunk) {
    for (size_t k = 0; k < chunk.size(); ++k) {
      const Feature& f = layer.features[c * 4096 + k];
      if (!f.geometry) continue;
      chunk[k].has = true;
      chunk[k].name = type_name(*f.geometry);
      chunk[k].box = f.geometry->bbox();
    }
  });
  std::vector<std::string> types;
  std::set<std::string> seen;
  std::optional<kxvector::BBox> total;
  for (const Item& it : items) {
    if (!it.has) continue;
    if (seen.insert(it.name).second) types.push_back(it.name);
    if (it.box) merge(total, *it.box);
  }
  std::string out = R"({"version":"1.1.0","primary_column":"geometry","columns":{"geometry":{"encoding":"WKB","geometry_types":[)";
  for (size_t i = 0; i < types.size(); ++i) out += (i ? "," : "") + json_string(types[i]);
  out += R"(],"covering":{"bbox":{"xmin":["geometry_bbox","xmin"],"ymin":["geometry_bbox","ymin"],"xmax":["geometry_bbox","xmax"],"ymax":["geometry_bbox","ymax"]}})";
  if (total)
    out += ",\"bbox\":[" + json_number(total->min_x) + "," + json_number(total->min_y) + "," +
           json_number(total->max_x) + "," + json_number(total->max_y) + "]";
  // CRS: null when unknown, else PROJJSON (EPSG:4326 too: an absent key
  // would mean OGC:CRS84, which readers name no EPSG code) or, failing that,
  // the WKT text.
  const bool no_record = !layer.crs || (!layer.crs->wkt && !layer.crs->epsg);
  const auto trusted = no_record ? std::nullopt : drivers::vector::trusted_epsg(layer);
  if (no_record) {
    out += ",\"crs\":null";
  } else {
    const auto wkt = drivers::vector::coded_wkt(layer);
    if (!wkt) {
      out += ",\"crs\":null";
    } else if (const auto pj = drivers::projjson::from_wkt1(*wkt, trusted)) {
      out += ",\"crs\":" + compact_json(*pj);
    } else {
      out += ",\"crs\":" + json_string(*wkt);
    }
  }
  out += "}}}";
  return out;
}

Result<std::vector<uint8_t>> to_bytes(const kxvector::Layer& layer) {
  const auto& fields = layer.schema.fields();
  // Column names: a repeated name, and attributes named like the two
  // geometry columns, get the first free "{name}_2", "{name}_3", ...
  std::set<std::string> used{"geometry", "geometry_bbox"};
  for (const auto& f : fields) used.insert(f.name);
  std::set<std::string> taken{"geometry", "geometry_bbox"};
  std::vector<Kind> kinds;
  auto schema = std::make_shared<arrow::Schema>();
  for (size_t i = 0; i < fields.size(); ++i) {
    std::string name = fields[i].name;
    if (taken.count(name)) {
      for (int k = 2;; ++k) {
        std::string cand = name + "_" + std::to_string(k);
        if (!taken.count(cand) && !used.count(cand)) {
          name = std::move(cand);
          break;
        }
      }
    }
    taken.insert(name);
    kinds.push_back(column_kind(layer, i, fields[i].field_type));
    schema->fields.emplace_back(name, kind_type(kinds.back()), true);
  }
  schema->fields.emplace_back("geometry", arrow::binary(), true);
  auto box_type = arrow::struct_({arrow::Field("xmin", arrow::float64(), false), arrow::Field("ymin", arrow::float64(), false),
                                  arrow::Field("xmax", arrow::float64(), false), arrow::Field("ymax", arrow::float64(), false)});
  schema->fields.emplace_back("geometry_bbox", box_type, true);

  KX_ASSIGN_OR_RETURN(parquet::FileWriter writer,
                      parquet::FileWriter::make(schema, {{"geo", geo_metadata(layer)}}, parquet::WriteOptions{}));
  const std::span<const Feature> all(layer.features);
  for (size_t start = 0; start < all.size(); start += kRowGroupRows) {
    auto slice = all.subspan(start, std::min(kRowGroupRows, all.size() - start));
    // WKB and box per feature on the pool.
    struct Geo {
      std::vector<uint8_t> wkb;
      std::optional<kxvector::BBox> box;
    };
    std::vector<Geo> geos(slice.size());
    par::chunks_mut(std::span(geos), 1024, [&](size_t c, std::span<Geo> chunk) {
      for (size_t k = 0; k < chunk.size(); ++k) {
        const Feature& f = slice[c * 1024 + k];
        if (!f.geometry) continue;
        chunk[k].box = f.geometry->bbox();
        if (chunk[k].box) chunk[k].wkb = f.geometry->to_wkb();
      }
    });
    // A slice whose WKB or text passes the 32-bit offset limit is written in
    // smaller parts, each its own row group.
    size_t wkb_total = 0;
    for (const Geo& g : geos) wkb_total += g.wkb.size();
    size_t parts = 1 + wkb_total / (size_t{1} << 30);
    for (;; parts *= 2) {
      bool too_big = false;
      const size_t part_len = (slice.size() + parts - 1) / parts;
      std::vector<arrow::RecordBatch> batches;
      for (size_t p0 = 0; p0 < slice.size() && !too_big; p0 += part_len) {
        const size_t len = std::min(part_len, slice.size() - p0);
        arrow::RecordBatch b;
        b.schema = schema;
        b.length = static_cast<int64_t>(len);
        for (size_t i = 0; i < fields.size(); ++i) {
          auto col = build(kinds[i], slice.subspan(p0, len), i);
          if (!col.ok()) {
            too_big = true;
            break;
          }
          b.columns.push_back(std::move(col).value());
        }
        if (too_big) break;
        auto g = bytes_column(arrow::binary(), len, [&](size_t i, std::string& out) {
          const Geo& x = geos[p0 + i];
          if (!x.box) return false;
          out.assign(x.wkb.begin(), x.wkb.end());
          return true;
        });
        if (!g.ok()) {
          too_big = true;
          break;
        }
        b.columns.push_back(std::move(g).value());
        std::array<std::vector<double>, 4> v;
        for (auto& a : v) a.assign(len, 0.0);
        std::vector<bool> valid(len, true);
        bool any_null = false;
        for (size_t i = 0; i < len; ++i) {
          const auto& bx = geos[p0 + i].box;
          if (!bx) {
            valid[i] = false;
            any_null = true;
            continue;
          }
          v[0][i] = bx->min_x;
          v[1][i] = bx->min_y;
          v[2][i] = bx->max_x;
          v[3][i] = bx->max_y;
        }
        std::vector<arrow::Array> kids;
        for (auto& a : v)
          kids.push_back(arrow::primitive_array(arrow::float64(), static_cast<int64_t>(len),
                                                arrow::Buffer::from_vector(std::move(a))));
        int64_t nulls = 0;
        arrow::Buffer vb;
        if (any_null) vb = arrow::validity_buffer(valid, &nulls);
        b.columns.push_back(arrow::struct_array(box_type, static_cast<int64_t>(len), std::move(kids), std::move(vb), nulls));
        batches.push_back(std::move(b));
      }
      if (too_big) {
        if (part_len <= 1) return kxbase::Err(Error::invalid_data("Parquet: a single value passes 2 GiB"));
        continue;
      }
      for (const arrow::RecordBatch& b : batches) KX_RETURN_IF_ERROR(writer.write_row_group(b));
      break;
    }
  }
  return writer.finish();
}

Result<void> write(const kxvector::Layer& layer, const std::string& path) {
  KX_ASSIGN_OR_RETURN(std::vector<uint8_t> bytes, to_bytes(layer));
  KX_RETURN_IF_ERROR(kxbase::write_file_atomic(
      path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())));
  return {};
}

}  // namespace gorvex::geoparquet
