#include <array>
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
#include "vector_lib/wkb.h"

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

// Feature::get inlined: the writer reads every cell of the layer.
const FieldValue& cell_at(const Feature& f, size_t pos) {
  static const FieldValue kNull;
  return pos < f.attributes.size() ? f.attributes[pos] : kNull;
}

bool fits32(int64_t v) { return v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max(); }

const std::string* date_text(const FieldValue& v) {
  if (const auto* t = v.if_text()) return t;
  if (const auto* d = v.if_date()) return &d->text;
  if (const auto* d = v.if_date_time()) return &d->text;
  return nullptr;
}

// The kind of a column's values in one slice of the features.
Kind slice_kind(std::span<const Feature> fs, size_t pos, FieldType type) {
  switch (type) {
    case FieldType::Integer:
      for (const Feature& f : fs) {
        const FieldValue& v = cell_at(f, pos);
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
      for (const Feature& f : fs) {
        const FieldValue& v = cell_at(f, pos);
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
// `odd` is set when odd_cell(value, cell) holds for some value.
template <class T, class Cell, class OddCell>
arrow::Array fixed_column(arrow::TypePtr type, std::span<const Feature> fs, size_t pos, Cell cell, OddCell odd_cell,
                          bool& odd) {
  std::vector<T> vals(fs.size(), T{});
  std::vector<bool> valid;
  int64_t nulls = 0;
  for (size_t i = 0; i < fs.size(); ++i) {
    const FieldValue& v = cell_at(fs[i], pos);
    const auto c = cell(v);
    if (odd_cell(v, c)) odd = true;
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

// Binary-like column of optional byte strings: cell(i, data) appends value i
// to `data` and says whether it is present. Fails past 32-bit offsets.
template <class Cell>
Result<arrow::Array> bytes_column(arrow::TypePtr type, size_t n, Cell cell, size_t reserve = 0) {
  std::vector<int32_t> offs(n + 1, 0);
  std::vector<uint8_t> data;
  data.reserve(reserve);
  std::vector<bool> valid;
  for (size_t i = 0; i < n; ++i) {
    if (!cell(i, data)) {
      if (valid.empty()) valid.assign(n, true);
      valid[i] = false;
    }
    if (data.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
      return kxbase::Err(Error::invalid_data("Parquet: more than 2 GiB of values in one batch"));
    offs[i + 1] = static_cast<int32_t>(data.size());
  }
  int64_t nulls = 0;
  arrow::Buffer vb;
  if (!valid.empty()) vb = arrow::validity_buffer(valid, &nulls);
  return arrow::binary_array(std::move(type), static_cast<int64_t>(n), arrow::Buffer::from_vector(std::move(offs)),
                             arrow::Buffer::from_vector(std::move(data)), std::move(vb), nulls);
}

void append_text(std::string_view t, std::vector<uint8_t>& out) { out.insert(out.end(), t.begin(), t.end()); }

// One column of a slice. `odd` is set when an Int64 column holds a value
// that makes it Int64 rather than Int32, or a date column a value that is not
// a date of its kind (the column is then Text).
Result<arrow::Array> build(Kind kind, std::span<const Feature> fs, size_t pos, bool& odd) {
  const auto never = [](const FieldValue&, const auto&) { return false; };
  const auto unparsed = [](const FieldValue& v, const auto& c) { return !c && !v.is_null(); };
  switch (kind) {
    case Kind::Int32: return fixed_column<int32_t>(arrow::int32(), fs, pos, int32_cell, never, odd);
    case Kind::Int64:
      return fixed_column<int64_t>(arrow::int64(), fs, pos, int64_cell,
                                   [](const FieldValue& v, const std::optional<int64_t>& c) {
                                     return c ? !fits32(*c) : !v.is_null();
                                   },
                                   odd);
    case Kind::Float64: return fixed_column<double>(arrow::float64(), fs, pos, float_cell, never, odd);
    case Kind::Date: return fixed_column<int32_t>(arrow::date32(), fs, pos, date_cell, unparsed, odd);
    case Kind::TimestampMs:
      return fixed_column<int64_t>(arrow::timestamp(arrow::TimeUnit::Milli), fs, pos, ms_cell, unparsed, odd);
    case Kind::Boolean: {
      std::vector<uint8_t> bits((fs.size() + 7) / 8, 0);
      std::vector<bool> valid;
      for (size_t i = 0; i < fs.size(); ++i) {
        if (const bool* b = cell_at(fs[i], pos).if_boolean()) {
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
      return bytes_column(arrow::binary(), fs.size(), [&](size_t i, std::vector<uint8_t>& out) {
        const auto* b = cell_at(fs[i], pos).if_blob();
        if (!b) return false;
        out.insert(out.end(), b->begin(), b->end());
        return true;
      });
    case Kind::Text:
      return bytes_column(arrow::utf8(), fs.size(), [&](size_t i, std::vector<uint8_t>& out) {
        const FieldValue& v = cell_at(fs[i], pos);
        if (const auto* t = date_text(v)) append_text(*t, out);
        else if (const auto* n = v.if_integer()) append_text(std::to_string(*n), out);
        else if (const auto* d = v.if_float()) append_text(float_text(*d), out);
        else if (const bool* b = v.if_boolean()) append_text(*b ? "true" : "false", out);
        else return false;
        return true;
      });
  }
  return kxbase::Err(Error::invalid_data("Parquet: unknown column kind"));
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

// One row group's batch: the attribute columns, the WKB column (built in one
// buffer) and the box struct. Nullopt when a column passes 32-bit offsets.
struct Built {
  arrow::RecordBatch batch;
  std::span<const Feature> rows;
  std::vector<char> odd;  // per attribute column, see build()
};

Result<std::optional<Built>> build_batch(std::span<const Feature> fs, const std::vector<Kind>& kinds,
                                         const arrow::TypePtr& box_type) {
  const size_t len = fs.size();
  Built out;
  out.rows = fs;
  out.odd.assign(kinds.size(), 0);
  arrow::RecordBatch& b = out.batch;
  b.length = static_cast<int64_t>(len);
  for (size_t i = 0; i < kinds.size(); ++i) {
    bool odd = false;
    auto col = build(kinds[i], fs, i, odd);
    if (!col.ok()) return std::optional<Built>();
    out.odd[i] = odd;
    b.columns.push_back(std::move(col).value());
  }
  std::array<std::vector<double>, 4> v;
  for (auto& a : v) a.assign(len, 0.0);
  std::vector<bool> valid(len, true);
  bool any_null = false;
  size_t wkb_bytes = 0;
  for (size_t i = 0; i < len; ++i) {
    const auto& g = fs[i].geometry;
    std::optional<kxvector::BBox> bx;
    if (g) bx = g->bbox();
    if (!bx) {
      valid[i] = false;
      any_null = true;
      continue;
    }
    v[0][i] = bx->min_x;
    v[1][i] = bx->min_y;
    v[2][i] = bx->max_x;
    v[3][i] = bx->max_y;
    wkb_bytes += kxvector::geometry::wkb_size(*g);
  }
  if (wkb_bytes > static_cast<size_t>(std::numeric_limits<int32_t>::max())) return std::optional<Built>();
  auto geom = bytes_column(
      arrow::binary(), len,
      [&](size_t i, std::vector<uint8_t>& out) {
        if (!valid[i]) return false;
        kxvector::geometry::wkb_write(out, *fs[i].geometry);
        return true;
      },
      wkb_bytes);
  if (!geom.ok()) return std::optional<Built>();
  b.columns.push_back(std::move(geom).value());
  std::vector<arrow::Array> kids;
  for (auto& a : v)
    kids.push_back(arrow::primitive_array(arrow::float64(), static_cast<int64_t>(len),
                                          arrow::Buffer::from_vector(std::move(a))));
  int64_t nulls = 0;
  arrow::Buffer vb;
  if (any_null) vb = arrow::validity_buffer(valid, &nulls);
  b.columns.push_back(arrow::struct_array(box_type, static_cast<int64_t>(len), std::move(kids), std::move(vb), nulls));
  return std::optional<Built>(std::move(out));
}

// The batches of a slice: one, or halves of it (recursively) when a column
// passes 32-bit offsets, each its own row group.
Result<void> build_batches(std::span<const Feature> fs, const std::vector<Kind>& kinds, const arrow::TypePtr& box_type,
                           std::vector<Built>& out) {
  KX_ASSIGN_OR_RETURN(std::optional<Built> b, build_batch(fs, kinds, box_type));
  if (b) {
    out.push_back(std::move(*b));
    return {};
  }
  if (fs.size() <= 1) return kxbase::Err(Error::invalid_data("Parquet: a single value passes 2 GiB"));
  const size_t half = (fs.size() + 1) / 2;
  KX_RETURN_IF_ERROR(build_batches(fs.first(half), kinds, box_type, out));
  return build_batches(fs.subspan(half), kinds, box_type, out);
}

}  // namespace

std::string geo_metadata(const kxvector::Layer& layer) {
  // Per feature only the type code and the Z flag; names are made for the
  // distinct ones.
  struct Item {
    bool has = false;
    uint8_t type = 0;
    bool z = false;
    std::optional<kxvector::BBox> box;
  };
  const size_t n = layer.features.size();
  std::vector<Item> items(n);
  par::chunks_mut(std::span(items), 4096, [&](size_t c, std::span<Item> chunk) {
    for (size_t k = 0; k < chunk.size(); ++k) {
      const Feature& f = layer.features[c * 4096 + k];
      if (!f.geometry) continue;
      chunk[k].has = true;
      chunk[k].type = static_cast<uint8_t>(f.geometry->type());
      chunk[k].z = vector::geometry_has_z(*f.geometry);
      chunk[k].box = f.geometry->bbox();
    }
  });
  std::vector<std::string> types;
  std::set<std::pair<uint8_t, bool>> seen;
  std::optional<kxvector::BBox> total;
  for (const Item& it : items) {
    if (!it.has) continue;
    if (seen.emplace(it.type, it.z).second) {
      std::string name(kxvector::geometry_type_name(static_cast<kxvector::GeometryType>(it.type)));
      if (it.z) name += " Z";
      types.push_back(std::move(name));
    }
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
  std::vector<std::string> names;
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
    names.push_back(std::move(name));
  }
  // Integers are gathered as Int64 and dates as dates; the values seen on
  // the way settle the column's kind (Int32 when every value fits, Text when
  // a date does not parse), so the features are read once.
  std::vector<Kind> kinds;
  for (const auto& f : fields)
    kinds.push_back(f.field_type == FieldType::Integer ? Kind::Int64 : slice_kind({}, 0, f.field_type));
  auto box_type = arrow::struct_({arrow::Field("xmin", arrow::float64(), false), arrow::Field("ymin", arrow::float64(), false),
                                  arrow::Field("xmax", arrow::float64(), false), arrow::Field("ymax", arrow::float64(), false)});
  const std::span<const Feature> all(layer.features);
  const size_t groups = (all.size() + kRowGroupRows - 1) / kRowGroupRows;
  auto built = par::try_map(groups, [&](size_t k) -> Result<std::vector<Built>> {
    const size_t start = k * kRowGroupRows;
    std::vector<Built> out;
    KX_RETURN_IF_ERROR(build_batches(all.subspan(start, std::min(kRowGroupRows, all.size() - start)), kinds, box_type, out));
    return out;
  });
  if (!built.ok()) return kxbase::Err(std::move(built).error());
  std::vector<Built> parts;
  for (auto& v : built.value())
    for (auto& b : v) parts.push_back(std::move(b));
  for (size_t i = 0; i < kinds.size(); ++i) {
    bool odd = false;
    for (const Built& p : parts) odd |= p.odd[i] != 0;
    if (kinds[i] == Kind::Int64 && !odd) {
      kinds[i] = Kind::Int32;
      par::chunks_mut(std::span(parts), 1, [&](size_t, std::span<Built> one) {
        arrow::Array& col = one[0].batch.columns[i];
        std::vector<int32_t> narrow(static_cast<size_t>(col->length));
        for (int64_t r = 0; r < col->length; ++r) narrow[static_cast<size_t>(r)] = static_cast<int32_t>(col->value<int64_t>(r));
        col = arrow::primitive_array(arrow::int32(), col->length, arrow::Buffer::from_vector(std::move(narrow)),
                                     col->buffers[0], col->null_count);
      });
    } else if ((kinds[i] == Kind::Date || kinds[i] == Kind::TimestampMs) && odd) {
      kinds[i] = Kind::Text;
      auto texts = par::try_map(parts.size(), [&](size_t k) {
        bool unused = false;
        return build(Kind::Text, parts[k].rows, i, unused);
      });
      if (!texts.ok()) return kxbase::Err(std::move(texts).error());
      for (size_t k = 0; k < parts.size(); ++k) parts[k].batch.columns[i] = std::move(texts.value()[k]);
    }
  }
  auto schema = std::make_shared<arrow::Schema>();
  for (size_t i = 0; i < fields.size(); ++i) schema->fields.emplace_back(names[i], kind_type(kinds[i]), true);
  schema->fields.emplace_back("geometry", arrow::binary(), true);
  schema->fields.emplace_back("geometry_bbox", box_type, true);

  KX_ASSIGN_OR_RETURN(parquet::FileWriter writer,
                      parquet::FileWriter::make(schema, {{"geo", geo_metadata(layer)}}, parquet::WriteOptions{}));
  std::vector<arrow::RecordBatch> batches;
  batches.reserve(parts.size());
  for (Built& p : parts) {
    p.batch.schema = schema;
    batches.push_back(std::move(p.batch));
  }
  KX_RETURN_IF_ERROR(writer.write_row_groups(batches));
  return writer.finish();
}

Result<void> write(const kxvector::Layer& layer, const std::string& path) {
  KX_ASSIGN_OR_RETURN(std::vector<uint8_t> bytes, to_bytes(layer));
  KX_RETURN_IF_ERROR(kxbase::write_file_atomic(
      path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())));
  return {};
}

}  // namespace gorvex::geoparquet
