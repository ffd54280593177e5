#include "core/arrow/layer_to_arrow.h"

#include <algorithm>
#include <cstdio>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

#include "base/dates.h"
#include "base/number_format.h"
#include "core/arrow/column_values.h"
#include "core/arrow/utf8.h"
#include "core/crs/spatial_ref.h"
#include "core/crs/wkt1_writer.h"
#include "core/drivers/vector/projjson/projjson.h"
#include "core/drivers/vector/writer_common.h"
#include "core/par.h"
#include "core/vector_columns.h"
#include "vector_lib/wkb.h"

namespace gorvex::arrow {

using kxvector::Feature;
using kxvector::FieldType;
using kxvector::FieldValue;

namespace {

constexpr int64_t kMaxOffset = std::numeric_limits<int32_t>::max();

// The text of a Text, Date or DateTime value; none for other kinds.
const std::string* date_text(const FieldValue& v) {
  if (const std::string* t = v.if_text()) return t;
  if (const auto* d = v.if_date()) return &d->text;
  if (const auto* d = v.if_date_time()) return &d->text;
  return nullptr;
}

bool white_space(uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

// Decodes the code point starting at s[i] (well-formed UTF-8 assumed for the
// white-space test; any malformed byte counts as a non-space character).
uint32_t code_point_at(std::string_view s, size_t i, size_t& len) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  len = 1;
  if (c < 0x80) return c;
  if ((c & 0xE0) == 0xC0 && i + 1 < s.size()) {
    len = 2;
    return ((c & 0x1Fu) << 6) | (b(i + 1) & 0x3Fu);
  }
  if ((c & 0xF0) == 0xE0 && i + 2 < s.size()) {
    len = 3;
    return ((c & 0x0Fu) << 12) | ((b(i + 1) & 0x3Fu) << 6) | (b(i + 2) & 0x3Fu);
  }
  return 0xFFFFFFFF;
}

std::string_view trim_unicode(std::string_view s) {
  size_t begin = 0;
  while (begin < s.size()) {
    size_t len;
    if (!white_space(code_point_at(s, begin, len))) break;
    begin += len;
  }
  size_t end = s.size();
  while (end > begin) {
    size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    size_t len;
    if (!white_space(code_point_at(s, start, len)) || start + len != end) break;
    end = start;
  }
  return s.substr(begin, end - begin);
}

template <class T>
Buffer values_buffer(std::vector<T> v) { return Buffer::from_vector(std::move(v)); }

// Validity of a run when some value is null; an empty buffer otherwise.
Buffer maybe_validity(const std::vector<bool>& valid, int64_t nulls, int64_t* null_count) {
  *null_count = nulls;
  if (nulls == 0) return {};
  return validity_buffer(valid, null_count);
}

Error too_many_bytes(std::string_view name) {
  return Error::invalid_data("Arrow: column '" + std::string(name) +
                             "' holds more than 2147483647 bytes in one batch; write smaller batches");
}

template <class T, class At, class F>
Array fixed_column(TypePtr type, size_t n, const At& at, F&& cell) {
  std::vector<T> values(n);
  std::vector<bool> valid(n, true);
  int64_t nulls = 0;
  for (size_t i = 0; i < n; ++i) {
    if (!cell(at(i), values[i])) {
      valid[i] = false;
      values[i] = T{};
      ++nulls;
    }
  }
  int64_t null_count = 0;
  Buffer validity = maybe_validity(valid, nulls, &null_count);
  return primitive_array(std::move(type), static_cast<int64_t>(n), values_buffer(std::move(values)),
                         std::move(validity), null_count);
}

void append_text(std::string& out, const FieldValue& v) {
  switch (v.kind()) {
    case kxvector::FieldValueKind::Integer: out += std::to_string(*v.if_integer()); break;
    case kxvector::FieldValueKind::Float: out += kxbase::format_shortest(*v.if_float()); break;
    case kxvector::FieldValueKind::Boolean: out += *v.if_boolean() ? "true" : "false"; break;
    case kxvector::FieldValueKind::Blob: out += utf8_lossy(*v.if_blob()); break;
    default:
      if (const std::string* t = date_text(v)) append_utf8_text(out, *t);
      break;
  }
}

}  // namespace

std::optional<int64_t> as_integer(const FieldValue& v) {
  switch (v.kind()) {
    case kxvector::FieldValueKind::Integer: return *v.if_integer();
    case kxvector::FieldValueKind::Boolean: return *v.if_boolean() ? 1 : 0;
    case kxvector::FieldValueKind::Float: {
      const double d = *v.if_float();
      if (!std::isfinite(d) || std::trunc(d) != d || std::fabs(d) >= 9.2e18) return std::nullopt;
      return static_cast<int64_t>(d);
    }
    case kxvector::FieldValueKind::Text: {
      std::string_view t = trim_unicode(*v.if_text());
      bool negative = false;
      if (!t.empty() && (t[0] == '+' || t[0] == '-')) {
        negative = t[0] == '-';
        t.remove_prefix(1);
      }
      if (t.empty()) return std::nullopt;
      uint64_t mag = 0;
      for (char c : t) {
        if (c < '0' || c > '9') return std::nullopt;
        if (mag > (std::numeric_limits<uint64_t>::max() - 9) / 10) return std::nullopt;
        mag = mag * 10 + static_cast<uint64_t>(c - '0');
      }
      if (negative) {
        if (mag > uint64_t{1} << 63) return std::nullopt;
        return static_cast<int64_t>(0 - mag);
      }
      if (mag > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
      return static_cast<int64_t>(mag);
    }
    default: return std::nullopt;
  }
}

bool has_zone(std::string_view t) {
  if (t.size() < 11) return false;
  if (t.back() == 'Z') return true;
  const std::string_view part = t.substr(11);
  if (part.find('+') != std::string_view::npos) return true;
  const size_t dash = part.rfind('-');
  return dash != std::string_view::npos && dash >= 6;
}

namespace {

// The offset in minutes of a zoned date-time text (Z: 0); none without one.
std::optional<int> zone_offset(std::string_view t) {
  if (!has_zone(t)) return std::nullopt;
  if (t.back() == 'Z') return 0;
  const size_t at = t.find_last_of("+-");
  return kxbase::dates::zone_offset_minutes(t, at);
}

// The zone a UTC timestamp column is labelled with: the offset every value
// carries ("+02:00") when they share one other than 0, else "UTC". The
// instants are the same either way; the label keeps the clock times.
// `text_at(i)`: none for a null, else the value's text ("" for one without).
template <class TextAt>
std::string zone_label_of(size_t n, const TextAt& text_at) {
  std::optional<int> common;
  for (size_t i = 0; i < n; ++i) {
    const std::optional<std::string_view> t = text_at(i);
    if (!t) continue;
    const std::optional<int> z = zone_offset(*t);
    if (!z || (common && *common != *z)) return "UTC";
    common = z;
  }
  if (!common || *common == 0) return "UTC";
  const int m = *common < 0 ? -*common : *common;
  char buf[16];
  std::snprintf(buf, sizeof buf, "%c%02d:%02d", *common < 0 ? '-' : '+', m / 60, m % 60);
  return buf;
}

// The schema field of a column, a UTC timestamp column labelled with its zone.
Field zoned_field(Kind kind, std::string name, const std::string& zone) {
  if (kind == Kind::TimestampUtc && !zone.empty() && zone != "UTC")
    return Field(std::move(name), timestamp(TimeUnit::Milli, zone));
  return kind_field(kind, std::move(name));
}

// The kind of a date-time column whose values all parse: UTC when they all
// carry a zone, or when values without one are UTC by the format's
// definition (`plain_is_utc`); without a zone when none carries one; texts
// for a mix, whose clock times and instants no one type holds.
Kind timestamp_kind(bool any_zoned, bool any_plain, bool plain_is_utc) {
  if (plain_is_utc) return Kind::TimestampUtc;
  if (any_zoned && any_plain) return Kind::Utf8;
  return any_zoned ? Kind::TimestampUtc : Kind::Timestamp;
}

// The kind rule over any run of n values, at(i) giving value i.
template <class At>
Kind column_kind_of(size_t n, const At& at, FieldType type, bool plain_is_utc) {
  switch (type) {
    case FieldType::Integer: return Kind::Int64;
    case FieldType::Float: return Kind::Float64;
    case FieldType::Text: return Kind::Utf8;
    case FieldType::Boolean: return Kind::Boolean;
    case FieldType::Blob: return Kind::Binary;
    case FieldType::Json: return Kind::Json;
    case FieldType::Date:
      for (size_t i = 0; i < n; ++i) {
        const FieldValue& v = at(i);
        if (v.is_null()) continue;
        const std::string* t = date_text(v);
        if (!t || !kxbase::dates::parse_date(*t)) return Kind::Utf8;
      }
      return Kind::Date32;
    case FieldType::DateTime: {
      bool any_zoned = false, any_plain = false;
      for (size_t i = 0; i < n; ++i) {
        const FieldValue& v = at(i);
        if (v.is_null()) continue;
        const std::string* t = date_text(v);
        if (!t || !kxbase::dates::parse_datetime(*t)) return Kind::Utf8;
        (has_zone(*t) ? any_zoned : any_plain) = true;
      }
      return timestamp_kind(any_zoned, any_plain, plain_is_utc);
    }
  }
  return Kind::Utf8;
}

}  // namespace

Kind column_kind(const kxvector::Layer& layer, size_t pos, FieldType type, bool plain_is_utc) {
  return column_kind_of(layer.features.size(), [&](size_t i) -> const FieldValue& { return layer.features[i].get(pos); },
                        type, plain_is_utc);
}

Field kind_field(Kind kind, std::string name) {
  switch (kind) {
    case Kind::Timestamp: return Field(std::move(name), timestamp(TimeUnit::Milli));
    case Kind::TimestampUtc: return Field(std::move(name), timestamp(TimeUnit::Milli, "UTC"));
    case Kind::Int64: return Field(std::move(name), int64());
    case Kind::Float64: return Field(std::move(name), float64());
    case Kind::Boolean: return Field(std::move(name), boolean());
    case Kind::Utf8: return Field(std::move(name), utf8());
    case Kind::Json: return Field(std::move(name), utf8(), true, {{std::string(kExtensionName), std::string(kJsonExtension)}});
    case Kind::Binary: return Field(std::move(name), binary());
    case Kind::Date32: return Field(std::move(name), date32());
  }
  return Field(std::move(name), utf8());
}

namespace {

// The column of n values, at(i) giving value i (a reference or a value).
template <class At>
Result<Array> build_column_of(Kind kind, size_t n, const At& at, std::string_view name) {
  const TypePtr type = kind_field(kind, std::string()).type;
  switch (kind) {
    case Kind::Int64:
      return fixed_column<int64_t>(type, n, at, [](const FieldValue& v, int64_t& out) {
        const auto i = as_integer(v);
        if (i) out = *i;
        return i.has_value();
      });
    case Kind::Float64:
      return fixed_column<double>(type, n, at, [](const FieldValue& v, double& out) {
        if (const double* d = v.if_float()) { out = *d; return true; }
        if (const int64_t* i = v.if_integer()) { out = static_cast<double>(*i); return true; }
        return false;
      });
    case Kind::Date32:
      return fixed_column<int32_t>(type, n, at, [](const FieldValue& v, int32_t& out) {
        const std::string* t = date_text(v);
        const auto d = t ? kxbase::dates::parse_date(*t) : std::nullopt;
        if (d) out = *d;
        return d.has_value();
      });
    case Kind::Timestamp:
    case Kind::TimestampUtc:
      return fixed_column<int64_t>(type, n, at, [](const FieldValue& v, int64_t& out) {
        const std::string* t = date_text(v);
        const auto ms = t ? kxbase::dates::parse_datetime(*t) : std::nullopt;
        if (ms) out = *ms;
        return ms.has_value();
      });
    case Kind::Boolean: {
      std::vector<uint8_t> bits((n + 7) / 8, 0);
      std::vector<bool> valid(n, true);
      int64_t nulls = 0;
      for (size_t i = 0; i < n; ++i) {
        const FieldValue& v = at(i);
        const bool* b = v.if_boolean();
        if (!b) {
          valid[i] = false;
          ++nulls;
        } else if (*b) {
          bits[i >> 3] |= static_cast<uint8_t>(1u << (i & 7));
        }
      }
      int64_t null_count = 0;
      Buffer validity = maybe_validity(valid, nulls, &null_count);
      return primitive_array(type, static_cast<int64_t>(n), Buffer::from_vector(std::move(bits)), std::move(validity),
                             null_count);
    }
    case Kind::Utf8:
    case Kind::Json:
    case Kind::Binary: {
      std::vector<int32_t> offsets(n + 1, 0);
      std::string data;
      std::vector<bool> valid(n, true);
      int64_t nulls = 0;
      for (size_t i = 0; i < n; ++i) {
        const FieldValue& v = at(i);
        if (kind == Kind::Binary) {
          if (const auto* b = v.if_blob()) data.append(reinterpret_cast<const char*>(b->data()), b->size());
          else { valid[i] = false; ++nulls; }
        } else if (v.is_null()) {
          valid[i] = false;
          ++nulls;
        } else {
          append_text(data, v);
        }
        if (static_cast<int64_t>(data.size()) > kMaxOffset) return kxbase::Err(too_many_bytes(name));
        offsets[i + 1] = static_cast<int32_t>(data.size());
      }
      int64_t null_count = 0;
      Buffer validity = maybe_validity(valid, nulls, &null_count);
      return binary_array(type, static_cast<int64_t>(n), Buffer::from_vector(std::move(offsets)),
                          Buffer::from_vector(std::vector<char>(data.begin(), data.end())), std::move(validity),
                          null_count);
    }
  }
  return kxbase::Err(Error::invalid_data("Arrow: unknown column kind"));
}

}  // namespace

Result<Array> build_column(Kind kind, std::span<const Feature> features, size_t pos, std::string_view name) {
  return build_column_of(kind, features.size(), [&](size_t i) -> const FieldValue& { return features[i].get(pos); },
                         name);
}

std::string crs_metadata(const kxvector::Layer& layer) {
  using geoparquet::Json;
  const crs::SpatialRef ref = crs::SpatialRef::from_layer(layer);
  if (ref.is_empty()) return "{}";
  std::optional<uint32_t> code = drivers::vector::trusted_epsg(layer);
  if (!code) code = ref.epsg;
  auto epsg_form = [&] {
    Json j = Json::object();
    j["crs"] = "EPSG:" + std::to_string(*code);
    j["crs_type"] = "authority_code";
    return geoparquet::compact_json(j);
  };
  auto from_text = [&](const std::string& text) {
    if (auto pj = drivers::projjson::from_wkt1(text, code)) {
      Json j = Json::object();
      j["crs"] = std::move(*pj);
      j["crs_type"] = "projjson";
      return geoparquet::compact_json(j);
    }
    if (code) return epsg_form();
    Json j = Json::object();
    j["crs"] = text;
    return geoparquet::compact_json(j);
  };
  if (code) {
    // Readers take the definition beside the code: a text listing the
    // code's grid easting first keeps that order.
    if (crs::wkt::lists_axes_otherwise(ref, *code)) {
      if (auto text = crs::wkt::named_wkt(ref)) return from_text(*text);
    }
    Result<crs::SpatialRef> r = crs::SpatialRef::from_epsg(*code);
    if (r.ok()) {
      if (auto text = crs::wkt::file_wkt(*r)) return from_text(*text);
      return epsg_form();
    }
  }
  if (auto text = ref.to_wkt()) return from_text(*text);
  return code ? epsg_form() : std::string("{}");
}

namespace {

Result<Native> native_type(const kxvector::Layer& layer) {
  std::optional<kxvector::GeometryType> t = drivers::vector::features_type(layer);
  if (!t) {
    for (const Feature& f : layer.features) {
      if (f.geometry)
        return kxbase::Err(Error::unsupported("layer '" + layer.name +
                                              "' mixes geometry types, which GeoArrow's native encodings cannot "
                                              "hold: use WKB"));
    }
    t = layer.geometry_type;
  }
  if (!t)
    return kxbase::Err(
        Error::unsupported("layer '" + layer.name + "' has no geometry type for a native GeoArrow column: use WKB"));
  if (*t == kxvector::GeometryType::GeometryCollection)
    return kxbase::Err(Error::unsupported("layer '" + layer.name +
                                          "' holds geometry collections, which GeoArrow's native encodings cannot "
                                          "hold: use WKB"));
  return static_cast<Native>(*t);
}

// ISO WKB keeping m (+2000 / +3000 codes), as the GeoArrow encodings do: a
// measured layer read back from either encoding gives the same coordinates.
Result<Array> wkb_column(std::span<const Feature> features, std::string_view name) {
  using kxvector::geometry::WkbMeasures;
  const size_t n = features.size();
  std::vector<int32_t> offsets(n + 1, 0);
  std::vector<bool> valid(n, true);
  int64_t nulls = 0;
  size_t total = 0;
  for (size_t i = 0; i < n; ++i) {
    if (features[i].geometry) total += kxvector::geometry::wkb_size(*features[i].geometry, WkbMeasures::Write);
    else { valid[i] = false; ++nulls; }
    if (total > static_cast<size_t>(kMaxOffset)) return kxbase::Err(too_many_bytes(name));
    offsets[i + 1] = static_cast<int32_t>(total);
  }
  std::vector<uint8_t> data;
  data.reserve(total);
  for (const Feature& f : features) {
    if (f.geometry) kxvector::geometry::wkb_write(data, *f.geometry, WkbMeasures::Write);
  }
  int64_t null_count = 0;
  Buffer validity = maybe_validity(valid, nulls, &null_count);
  return binary_array(binary(), static_cast<int64_t>(n), Buffer::from_vector(std::move(offsets)),
                      Buffer::from_vector(std::move(data)), std::move(validity), null_count);
}

// The names of the fid and geometry columns, which no field may share: a
// table with two columns of one name is refused by most consumers (pandas,
// GeoParquet's "primary_column"). The default geometry name gives way to
// "wkb_geometry" (the name GDAL gives an unnamed geometry column), then to
// "wkb_geometry_2", ...; a name the caller chose is refused instead.
Result<std::string> geometry_column_name(
    const std::vector<kxvector::FieldDef>& fields, const ArrowWriteOptions& options) {
  const auto taken = [&](std::string_view name) {
    if (options.fid_column && *options.fid_column == name) return true;
    return std::any_of(fields.begin(), fields.end(), [&](const auto& f) { return f.name == name; });
  };
  if (options.fid_column &&
      std::any_of(fields.begin(), fields.end(), [&](const auto& f) { return f.name == *options.fid_column; }))
    return kxbase::Err(Error::invalid_argument("fid_column '" + *options.fid_column +
                                               "' is also the name of a field: choose another name"));
  std::string geometry = options.geometry_column;
  if (taken(geometry)) {
    if (geometry != ArrowWriteOptions::defaults().geometry_column)
      return kxbase::Err(Error::invalid_argument("geometry_column '" + geometry +
                                                 "' is also the name of a field: choose another name"));
    geometry = "wkb_geometry";
    for (int k = 2; taken(geometry); ++k) geometry = "wkb_geometry_" + std::to_string(k);
  }
  return geometry;
}

}  // namespace

Result<ArrowTable> layer_to_arrow(const kxvector::Layer& layer, const ArrowWriteOptions& options) {
  const auto& fields = layer.schema.fields();
  KX_ASSIGN_OR_RETURN(const std::string geometry_name, geometry_column_name(fields, options));
  std::vector<Kind> kinds;
  kinds.reserve(fields.size());
  for (size_t i = 0; i < fields.size(); ++i)
    kinds.push_back(column_kind(layer, i, fields[i].field_type, options.plain_date_times_utc));
  std::vector<std::string> zones(fields.size());
  for (size_t i = 0; i < fields.size(); ++i)
    if (kinds[i] == Kind::TimestampUtc && !options.plain_date_times_utc)
      zones[i] = zone_label_of(layer.features.size(), [&](size_t k) -> std::optional<std::string_view> {
        const FieldValue& v = layer.features[k].get(i);
        if (v.is_null()) return std::nullopt;
        const std::string* t = date_text(v);
        return t ? std::string_view(*t) : std::string_view();
      });

  // Geometry storage; its failures come before any batch is built.
  std::optional<Native> native;
  bool has_z = false, has_m = false;
  TypePtr geometry_type = binary();
  std::string extension = "geoarrow.wkb";
  if (options.geometry_encoding == GeometryEncoding::GeoArrow) {
    std::tie(has_z, has_m) = dimensions(layer);
    KX_ASSIGN_OR_RETURN(Native nt, native_type(layer));
    native = nt;
    geometry_type = native_storage_type(nt, has_z, has_m, options.coordinates);
    extension = "geoarrow." + std::string(native_name(nt));
  }

  auto schema = std::make_shared<Schema>();
  if (options.fid_column) schema->fields.emplace_back(*options.fid_column, int64(), false);
  for (size_t i = 0; i < fields.size(); ++i) schema->fields.push_back(zoned_field(kinds[i], fields[i].name, zones[i]));
  schema->fields.emplace_back(geometry_name, geometry_type, true,
                              Metadata{{std::string(kExtensionName), extension},
                                       {std::string(kExtensionMetadata), crs_metadata(layer)}});
  const SchemaPtr shared_schema = schema;

  const size_t run = options.batch_size == 0 ? 1 : options.batch_size;
  const size_t total = layer.features.size();
  const size_t n_batches = total == 0 ? 1 : (total + run - 1) / run;
  const size_t n_columns = shared_schema->fields.size();
  const std::span<const Feature> all(layer.features);
  auto run_of = [&](size_t b) { return all.subspan(b * run, std::min(run, total - std::min(total, b * run))); };

  // One task per (batch, column); the lowest failing task is the error.
  KX_ASSIGN_OR_RETURN(std::vector<Array> arrays, par::try_map(n_batches * n_columns, [&](size_t task) -> Result<Array> {
    const size_t b = task / n_columns, c = task % n_columns;
    const std::span<const Feature> features = run_of(b);
    size_t col = c;
    if (options.fid_column) {
      if (col == 0) {
        std::vector<int64_t> ids(features.size());
        for (size_t i = 0; i < features.size(); ++i) ids[i] = static_cast<int64_t>(features[i].fid);
        const int64_t count = static_cast<int64_t>(ids.size());
        return primitive_array(int64(), count, Buffer::from_vector(std::move(ids)));
      }
      --col;
    }
    if (col < fields.size()) return build_column(kinds[col], features, col, fields[col].name);
    if (!native) return wkb_column(features, geometry_name);
    return native_column(features, *native, has_z, has_m, options.coordinates, geometry_type);
  }));

  ArrowTable table;
  table.schema = shared_schema;
  table.batches.reserve(n_batches);
  for (size_t b = 0; b < n_batches; ++b) {
    RecordBatch batch;
    batch.schema = shared_schema;
    batch.length = static_cast<int64_t>(run_of(b).size());
    for (size_t c = 0; c < n_columns; ++c) batch.columns.push_back(std::move(arrays[b * n_columns + c]));
    table.batches.push_back(std::move(batch));
  }
  return table;
}

namespace {

using kxvector::FieldValueKind;

// Whether rows [first, first + n) hold a null, when every row is one of
// `kinds` or null (only_kinds and the test in one pass); none otherwise.
// Sixteen rows a step: the kinds of a large column are read in a few ms.
std::optional<bool> nulls_among(const vector::ValueColumn& c, size_t first, size_t n,
                                std::initializer_list<FieldValueKind> kinds) {
  using Bytes = uint8_t __attribute__((vector_size(16)));
  using Mask = int8_t __attribute__((vector_size(16)));
  const uint8_t null = static_cast<uint8_t>(FieldValueKind::Null);
  const uint8_t* p = c.kinds.data() + first;
  const auto allowed = [&](uint8_t b) {
    bool in = b == null;
    for (const FieldValueKind k : kinds) in = in || b == static_cast<uint8_t>(k);
    return in;
  };
  Mask all_in = Mask{} - 1, any_null = Mask{};
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    Bytes x;
    std::memcpy(&x, p + i, 16);
    const Mask is_null = x == null;
    Mask in = is_null;
    for (const FieldValueKind k : kinds) in |= x == static_cast<uint8_t>(k);
    all_in &= in;
    any_null |= is_null;
  }
  bool ok = true, nulls = false;
  for (size_t j = 0; j < 16; ++j) {
    ok = ok && all_in[j] != 0;
    nulls = nulls || any_null[j] != 0;
  }
  for (; i < n; ++i) {
    ok = ok && allowed(p[i]);
    nulls = nulls || p[i] == null;
  }
  if (!ok) return std::nullopt;
  return nulls;
}

// Whether rows [first, first + n) of a column hold only nulls and values of
// the given kinds.
bool only_kinds(const vector::ValueColumn& c, size_t first, size_t n, std::initializer_list<FieldValueKind> kinds) {
  return nulls_among(c, first, n, kinds).has_value();
}

constexpr std::initializer_list<FieldValueKind> kTextKinds = {FieldValueKind::Text, FieldValueKind::Date,
                                                              FieldValueKind::DateTime};

// column_kind_of for a date or time field whose values are all texts, read
// in place; none otherwise. The day counts a date field parses to are kept
// in `days`, the milliseconds of a date-time field in `ms` (0 for nulls), so
// that its columns are not parsed again.
std::optional<Kind> date_kind_in_place(const vector::ValueColumn& c, size_t n, FieldType type,
                                       std::vector<int32_t>& days, std::vector<int64_t>& ms, bool plain_is_utc) {
  if (type != FieldType::Date && type != FieldType::DateTime) return std::nullopt;
  if (!only_kinds(c, 0, n, kTextKinds)) return std::nullopt;
  if (type == FieldType::Date) days.assign(n, 0);
  else ms.assign(n, 0);
  // Every value is parsed: in runs on the pool.
  struct Seen {
    bool text = false, zoned = false, plain = false;
  };
  constexpr size_t kRun = 1 << 16;
  std::vector<Seen> runs((n + kRun - 1) / kRun);
  kxbase::global_pool().parallel_for(runs.size(), [&](size_t r) {
    Seen& seen = runs[r];
    for (size_t i = r * kRun; i < std::min(n, (r + 1) * kRun) && !seen.text; ++i) {
      if (c.kind(i) == FieldValueKind::Null) continue;
      const std::string_view t = c.text(i);
      if (type == FieldType::Date) {
        const auto d = kxbase::dates::parse_date(t);
        seen.text = !d;
        if (d) days[i] = *d;
        continue;
      }
      const auto m = kxbase::dates::parse_datetime(t);
      if (!m) seen.text = true;
      else (has_zone(t) ? seen.zoned : seen.plain) = true, ms[i] = *m;
    }
  });
  bool any_zoned = false, any_plain = false;
  for (const Seen& seen : runs) {
    if (seen.text) return Kind::Utf8;
    any_zoned = any_zoned || seen.zoned;
    any_plain = any_plain || seen.plain;
  }
  if (type == FieldType::Date) return Kind::Date32;
  return timestamp_kind(any_zoned, any_plain, plain_is_utc);
}

// build_column_of for a run of a column that holds one sort of value, read
// from the column's own slots without a FieldValue per cell (the numbers are
// viewed in place); none when the run needs the general path.
std::optional<Result<Array>> column_in_place(Kind kind, const vector::ValueColumn& c, size_t first, size_t n,
                                             const std::shared_ptr<const void>& owner, std::string_view name,
                                             const std::shared_ptr<const std::vector<int32_t>>& parsed_days,
                                             const std::shared_ptr<const std::vector<int64_t>>& parsed_ms) {
  using Out = std::optional<Result<Array>>;
  const auto validity = [&](std::vector<bool>& valid, int64_t& nulls) {
    for (size_t i = 0; i < n; ++i)
      if (c.kind(first + i) == FieldValueKind::Null) {
        if (valid.empty()) valid.assign(n, true);
        valid[i] = false;
        ++nulls;
      }
  };
  switch (kind) {
    case Kind::Int64:
    case Kind::Float64: {
      const FieldValueKind want = kind == Kind::Int64 ? FieldValueKind::Integer : FieldValueKind::Float;
      if (c.numbers.empty()) return std::nullopt;
      const std::optional<int64_t> seen = nulls_among(c, first, n, {want});
      if (!seen) return std::nullopt;
      std::vector<bool> valid;
      int64_t nulls = 0;
      if (*seen) validity(valid, nulls);
      // A null's slot holds 0, as the general path writes; the float bits
      // are the double itself.
      Buffer values(reinterpret_cast<const uint8_t*>(c.numbers.data() + first), n * 8, owner);
      int64_t null_count = 0;
      Buffer vb = maybe_validity(valid, nulls, &null_count);
      return Out(primitive_array(kind_field(kind, std::string()).type, static_cast<int64_t>(n), std::move(values),
                                 std::move(vb), null_count));
    }
    case Kind::Utf8:
    case Kind::Date32:
    case Kind::Timestamp:
    case Kind::TimestampUtc: {
      const std::optional<int64_t> seen = nulls_among(c, first, n, kTextKinds);
      if (!seen) return std::nullopt;
      const TypePtr type = kind_field(kind, std::string()).type;
      std::vector<bool> valid;
      int64_t nulls = 0;
      if (*seen) validity(valid, nulls);
      // Dates parsed while the kind was found: every one was well-formed.
      if (kind == Kind::Date32 && parsed_days && parsed_days->size() >= first + n) {
        int64_t null_count = 0;
        Buffer vb = maybe_validity(valid, nulls, &null_count);
        Buffer values(reinterpret_cast<const uint8_t*>(parsed_days->data() + first), n * 4, parsed_days);
        return Out(primitive_array(type, static_cast<int64_t>(n), std::move(values), std::move(vb), null_count));
      }
      // Date-times likewise.
      if ((kind == Kind::Timestamp || kind == Kind::TimestampUtc) && parsed_ms && parsed_ms->size() >= first + n) {
        int64_t null_count = 0;
        Buffer vb = maybe_validity(valid, nulls, &null_count);
        Buffer values(reinterpret_cast<const uint8_t*>(parsed_ms->data() + first), n * 8, parsed_ms);
        return Out(primitive_array(type, static_cast<int64_t>(n), std::move(values), std::move(vb), null_count));
      }
      // Texts that are not held are read through get() on the general path.
      if (!c.texts_held()) return std::nullopt;
      if (kind != Kind::Utf8) {
        std::vector<int64_t> ms(kind == Kind::Date32 ? 0 : n);
        std::vector<int32_t> days(kind == Kind::Date32 ? n : 0);
        for (size_t i = 0; i < n; ++i) {
          if (c.kind(first + i) == FieldValueKind::Null) continue;
          const std::string_view t = c.text(first + i);
          bool ok = false;
          if (kind == Kind::Date32) {
            const auto d = kxbase::dates::parse_date(t);
            if (d) days[i] = *d;
            ok = d.has_value();
          } else {
            const auto m = kxbase::dates::parse_datetime(t);
            if (m) ms[i] = *m;
            ok = m.has_value();
          }
          if (!ok) {
            if (valid.empty()) valid.assign(n, true);
            valid[i] = false;
            ++nulls;
          }
        }
        int64_t null_count = 0;
        Buffer vb = maybe_validity(valid, nulls, &null_count);
        Buffer values = kind == Kind::Date32 ? values_buffer(std::move(days)) : values_buffer(std::move(ms));
        return Out(primitive_array(type, static_cast<int64_t>(n), std::move(values), std::move(vb), null_count));
      }
      // Texts: the column's bytes of the run, copied once when every value
      // is well-formed UTF-8 (the general path repairs the others).
      if (nulls == static_cast<int64_t>(n) || c.ends.empty()) return std::nullopt;
      const uint64_t base = first == 0 ? 0 : c.ends[first - 1];
      std::vector<int32_t> offsets(n + 1, 0);
      for (size_t i = 0; i < n; ++i) {
        const uint64_t end = c.ends[first + i] - base;
        if (end > static_cast<uint64_t>(kMaxOffset)) return Out(kxbase::Err(too_many_bytes(name)));
        offsets[i + 1] = static_cast<int32_t>(end);
      }
      // A null row's bytes are empty, as the general path leaves them.
      for (size_t i = 0; i < n; ++i)
        if (c.kind(first + i) == FieldValueKind::Null && offsets[i + 1] != offsets[i]) return std::nullopt;
      if (!pieces_valid_utf8(std::string_view(c.bytes).substr(base, static_cast<size_t>(offsets[n])), n,
                             [&](size_t i) { return offsets[i]; }))
        return std::nullopt;
      // The bytes themselves are viewed where they lie, as the numbers are.
      Buffer data(reinterpret_cast<const uint8_t*>(c.bytes.data() + base), static_cast<size_t>(offsets[n]), owner);
      int64_t null_count = 0;
      Buffer vb = maybe_validity(valid, nulls, &null_count);
      return Out(binary_array(type, static_cast<int64_t>(n), Buffer::from_vector(std::move(offsets)),
                              std::move(data), std::move(vb), null_count));
    }
    default: return std::nullopt;
  }
}

}  // namespace

Result<ArrowTable> columns_to_arrow(std::shared_ptr<const vector::LayerColumns> columns,
                                    const ArrowWriteOptions& options) {
  const vector::LayerColumns& cols = *columns;
  const kxvector::Layer& layer = cols.header;
  const auto& fields = layer.schema.fields();
  KX_ASSIGN_OR_RETURN(const std::string geometry_name, geometry_column_name(fields, options));
  const size_t total = cols.size();
  const auto value_at = [&](size_t pos, size_t first) {
    return [&cols, pos, first](size_t i) { return cols.values[pos].get(first + i); };
  };
  std::vector<Kind> kinds;
  kinds.reserve(fields.size());
  std::vector<std::shared_ptr<const std::vector<int32_t>>> parsed_days(fields.size());
  std::vector<std::shared_ptr<const std::vector<int64_t>>> parsed_ms(fields.size());
  for (size_t i = 0; i < fields.size(); ++i) {
    std::vector<int32_t> days;
    std::vector<int64_t> ms;
    // Day numbers the reader kept: the texts are those days, nothing to parse.
    if (i < cols.values.size() && fields[i].field_type == FieldType::Date && cols.values[i].size() == total &&
        cols.values[i].has_days() && only_kinds(cols.values[i], 0, total, {FieldValueKind::Date})) {
      kinds.push_back(Kind::Date32);
      const std::vector<int32_t>& kept = cols.values[i].days;
      parsed_days[i] = std::shared_ptr<const std::vector<int32_t>>(columns, &kept);
      continue;
    }
    // Date-times kept as numbers alone: every one parsed, in one form.
    if (i < cols.values.size() && fields[i].field_type == FieldType::DateTime && cols.values[i].size() == total &&
        (cols.values[i].texts == vector::ValueColumn::Texts::FromMs ||
         cols.values[i].texts == vector::ValueColumn::Texts::FromMsZoned) &&
        only_kinds(cols.values[i], 0, total, {FieldValueKind::DateTime})) {
      const bool zoned = cols.values[i].texts == vector::ValueColumn::Texts::FromMsZoned;
      kinds.push_back(timestamp_kind(zoned, !zoned, options.plain_date_times_utc));
      parsed_ms[i] = std::shared_ptr<const std::vector<int64_t>>(columns, &cols.values[i].ms);
      continue;
    }
    const auto in_place = i < cols.values.size() && cols.values[i].texts_held()
                              ? date_kind_in_place(cols.values[i], total, fields[i].field_type, days, ms,
                                                   options.plain_date_times_utc)
                              : std::nullopt;
    kinds.push_back(in_place ? *in_place
                             : column_kind_of(total, value_at(i, 0), fields[i].field_type, options.plain_date_times_utc));
    if (kinds.back() == Kind::Date32 && days.size() == total)
      parsed_days[i] = std::make_shared<const std::vector<int32_t>>(std::move(days));
    if ((kinds.back() == Kind::Timestamp || kinds.back() == Kind::TimestampUtc) && ms.size() == total)
      parsed_ms[i] = std::make_shared<const std::vector<int64_t>>(std::move(ms));
  }

  auto schema = std::make_shared<Schema>();
  if (options.fid_column) schema->fields.emplace_back(*options.fid_column, int64(), false);
  for (size_t i = 0; i < fields.size(); ++i) {
    std::string zone;
    // Texts not held are all "Z" or all without a zone: UTC.
    if (kinds[i] == Kind::TimestampUtc && !options.plain_date_times_utc && i < cols.values.size() &&
        !cols.values[i].texts_held())
      zone = "UTC";
    else if (kinds[i] == Kind::TimestampUtc && !options.plain_date_times_utc)
      zone = zone_label_of(total, [&](size_t k) -> std::optional<std::string_view> {
        const vector::ValueColumn& c = cols.values[i];
        switch (c.kind(k)) {
          case FieldValueKind::Null: return std::nullopt;
          case FieldValueKind::Text:
          case FieldValueKind::Date:
          case FieldValueKind::DateTime: return c.text(k);
          default: return std::string_view();
        }
      });
    schema->fields.push_back(zoned_field(kinds[i], fields[i].name, zone));
  }
  schema->fields.emplace_back(geometry_name, binary(), true,
                              Metadata{{std::string(kExtensionName), std::string("geoarrow.wkb")},
                                       {std::string(kExtensionMetadata), crs_metadata(layer)}});
  const SchemaPtr shared_schema = schema;

  const size_t run = options.batch_size == 0 ? 1 : options.batch_size;
  const size_t n_batches = total == 0 ? 1 : (total + run - 1) / run;
  const size_t n_columns = shared_schema->fields.size();
  auto length_of = [&](size_t b) { return std::min(run, total - std::min(total, b * run)); };
  const std::shared_ptr<const void> owner = columns;

  KX_ASSIGN_OR_RETURN(std::vector<Array> arrays, par::try_map(n_batches * n_columns, [&](size_t task) -> Result<Array> {
    const size_t b = task / n_columns, c = task % n_columns;
    const size_t first = b * run, n = length_of(b);
    size_t col = c;
    if (options.fid_column) {
      if (col == 0)  // the ids as stored: the same 64 bits
        return primitive_array(int64(), static_cast<int64_t>(n),
                               Buffer(reinterpret_cast<const uint8_t*>(cols.fids.data() + first), n * 8, owner));
      --col;
    }
    if (col < fields.size()) {
      if (col < cols.values.size())
        if (auto a = column_in_place(kinds[col], cols.values[col], first, n, owner, fields[col].name,
                                     parsed_days[col], parsed_ms[col]))
          return std::move(*a);
      return build_column_of(kinds[col], n, value_at(col, first), fields[col].name);
    }
    // The WKB of the run, viewed in place; offsets count from its first byte.
    const uint64_t base = first == 0 ? 0 : cols.wkb_ends[first - 1];
    std::vector<int32_t> offsets(n + 1, 0);
    std::vector<bool> valid(n, true);
    int64_t nulls = 0;
    for (size_t i = 0; i < n; ++i) {
      const uint64_t end = cols.wkb_ends[first + i] - base;
      if (end > static_cast<uint64_t>(kMaxOffset)) return kxbase::Err(too_many_bytes(geometry_name));
      offsets[i + 1] = static_cast<int32_t>(end);
      if (!cols.has_geometry[first + i]) {
        valid[i] = false;
        ++nulls;
      }
    }
    int64_t null_count = 0;
    Buffer validity = maybe_validity(valid, nulls, &null_count);
    const size_t bytes = static_cast<size_t>(offsets[n]);
    const uint8_t* data = cols.wkb.empty() ? nullptr : cols.wkb.data() + base;
    return binary_array(binary(), static_cast<int64_t>(n), Buffer::from_vector(std::move(offsets)),
                        data ? Buffer(data, bytes, owner) : Buffer::from_vector(std::vector<uint8_t>()),
                        std::move(validity), null_count);
  }));

  ArrowTable table;
  table.schema = shared_schema;
  table.batches.reserve(n_batches);
  for (size_t b = 0; b < n_batches; ++b) {
    RecordBatch batch;
    batch.schema = shared_schema;
    batch.length = static_cast<int64_t>(length_of(b));
    for (size_t c = 0; c < n_columns; ++c) batch.columns.push_back(std::move(arrays[b * n_columns + c]));
    table.batches.push_back(std::move(batch));
  }
  return table;
}

}  // namespace gorvex::arrow
