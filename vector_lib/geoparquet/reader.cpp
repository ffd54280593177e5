// GeoParquet reading: the footer and schema by the shared Parquet engine,
// every (row group, column) chunk decoded on the worker pool, then each
// column's values written straight into the features' attribute slots.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <mutex>

#include <nlohmann/json.hpp>

#include "base/dates.h"
#include "base/number_format.h"
#include "base/parquet/column_chunk.h"
#include "base/parquet/metadata.h"
#include "base/parquet/schema.h"
#include "base/thread_pool.h"
#include "vector_lib/file_bytes.h"
#include "vector_lib/geoparquet/geoparquet.h"
#include "vector_lib/wkb.h"

namespace kxvector::geoparquet {

namespace {

namespace pq = kxbase::parquet;

// How the values of a leaf column read.
enum class Kind : uint8_t {
  Bool, I32, U32, I64, U64, Float, Double, Text, Bytes, Date, TimeMs, TimeUs, TimeNs,
  TsMs, TsUs, TsNs, Int96, Decimal, Float16,
};

struct Column {
  std::string name;
  size_t leaf = 0;
  Kind kind = Kind::Bytes;
  bool utc = false;   // timestamps adjusted to UTC
  int32_t scale = 0;  // decimals
  bool json = false;  // a JSON-annotated text column
  // A list of values: read as the JSON text of the row's array. list_def is
  // the level at which the list is present (empty below element_def).
  bool list = false;
  int16_t list_def = 0, element_def = 0;
  pq::PhysicalType physical = pq::PhysicalType::ByteArray;
};

Column column_of(const pq::SchemaElement& e, size_t leaf) {
  using LT = pq::LogicalType;
  namespace cv = pq::converted;
  Column c;
  c.name = e.name;
  c.leaf = leaf;
  c.physical = *e.type;
  const LT& lt = e.logical;
  const int32_t ct = e.converted_type.value_or(-1);
  const bool decimal = lt.kind == LT::Decimal || ct == cv::kDecimal;
  c.scale = lt.kind == LT::Decimal ? lt.scale : e.scale;
  switch (*e.type) {
    case pq::PhysicalType::Boolean: c.kind = Kind::Bool; break;
    case pq::PhysicalType::Int32:
      if (decimal) c.kind = Kind::Decimal;
      else if (lt.kind == LT::Date || ct == cv::kDate) c.kind = Kind::Date;
      else if (lt.kind == LT::Time || ct == cv::kTimeMillis) c.kind = Kind::TimeMs;
      else if ((lt.kind == LT::Integer && !lt.is_signed) || ct == cv::kUint8 || ct == cv::kUint16 || ct == cv::kUint32)
        c.kind = Kind::U32;
      else c.kind = Kind::I32;
      break;
    case pq::PhysicalType::Int64:
      if (decimal) c.kind = Kind::Decimal;
      else if (lt.kind == LT::Timestamp) c.kind = lt.unit == 1 ? Kind::TsMs : lt.unit == 2 ? Kind::TsUs : Kind::TsNs, c.utc = lt.utc;
      else if (ct == cv::kTimestampMillis) c.kind = Kind::TsMs, c.utc = true;
      else if (ct == cv::kTimestampMicros) c.kind = Kind::TsUs, c.utc = true;
      else if (lt.kind == LT::Time) c.kind = lt.unit == 1 ? Kind::TimeMs : lt.unit == 2 ? Kind::TimeUs : Kind::TimeNs;
      else if (ct == cv::kTimeMicros) c.kind = Kind::TimeUs;
      else if ((lt.kind == LT::Integer && !lt.is_signed) || ct == cv::kUint64) c.kind = Kind::U64;
      else c.kind = Kind::I64;
      break;
    case pq::PhysicalType::Int96: c.kind = Kind::Int96; break;
    case pq::PhysicalType::Float: c.kind = Kind::Float; break;
    case pq::PhysicalType::Double: c.kind = Kind::Double; break;
    case pq::PhysicalType::ByteArray:
    case pq::PhysicalType::FixedLenByteArray:
      if (decimal) c.kind = Kind::Decimal;
      else if (lt.kind == LT::Float16 && e.type_length == 2) c.kind = Kind::Float16;
      else if (lt.kind == LT::String || lt.kind == LT::Enum || lt.kind == LT::Json || ct == cv::kUtf8 ||
               ct == cv::kEnum || ct == cv::kJson)
        c.kind = Kind::Text, c.json = lt.kind == LT::Json || ct == cv::kJson;
      else c.kind = Kind::Bytes;
      break;
  }
  return c;
}

FieldType field_type_of(const Column& c) {
  switch (c.kind) {
    case Kind::Bool: return FieldType::Boolean;
    case Kind::I32: case Kind::U32: case Kind::I64: return FieldType::Integer;
    // Up to 2^64 - 1, past every 64-bit Integer and exact Float: decimal text.
    case Kind::U64: return FieldType::Text;
    case Kind::Float: case Kind::Double: case Kind::Decimal: case Kind::Float16: return FieldType::Float;
    case Kind::Text: return c.json ? FieldType::Json : FieldType::Text;
    case Kind::Bytes: return FieldType::Blob;
    case Kind::Date: return FieldType::Date;
    case Kind::TsMs: case Kind::TsUs: case Kind::TsNs: case Kind::Int96: return FieldType::DateTime;
    case Kind::TimeMs: case Kind::TimeUs: case Kind::TimeNs: return FieldType::Text;
  }
  return FieldType::Text;
}

// Value i as bytes, for byte-array and fixed-length columns alike.
std::string_view raw_bytes(const pq::ValueBuffer& v, size_t i) {
  if (v.width == 0) return v.bytes(i);
  const size_t w = static_cast<size_t>(v.width);
  return {reinterpret_cast<const char*>(v.fixed.data()) + i * w, w};
}

template <class T>
T fixed_at(const pq::ValueBuffer& v, size_t i) {
  T x;
  std::memcpy(&x, v.fixed.data() + i * static_cast<size_t>(v.width), sizeof(T));
  return x;
}

int64_t floor_div(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

double half_to_double(uint16_t h) {
  const int exp = (h >> 10) & 0x1F, mant = h & 0x3FF;
  const double sign = (h & 0x8000) ? -1.0 : 1.0;
  if (exp == 0) return sign * std::ldexp(mant, -24);
  if (exp == 31) return mant ? std::nan("") : sign * INFINITY;
  return sign * std::ldexp(mant + 1024, exp - 25);
}

// A big-endian two's complement integer scaled down by 10^scale.
double decimal_bytes(std::string_view b, int32_t scale) {
  double v = 0;
  for (unsigned char c : b) v = v * 256 + c;
  if (!b.empty() && (static_cast<unsigned char>(b[0]) & 0x80)) v -= std::ldexp(1.0, static_cast<int>(8 * b.size()));
  return v / std::pow(10.0, scale);
}

// Value i of the column's present values.
FieldValue value_at(const Column& c, const pq::ValueBuffer& v, size_t i) {
  switch (c.kind) {
    case Kind::Bool: return FieldValue::boolean(v.fixed[i] != 0);
    case Kind::I32: return FieldValue::integer(fixed_at<int32_t>(v, i));
    case Kind::U32: return FieldValue::integer(fixed_at<uint32_t>(v, i));
    case Kind::I64: return FieldValue::integer(fixed_at<int64_t>(v, i));
    case Kind::U64: return FieldValue::text(std::to_string(fixed_at<uint64_t>(v, i)));
    case Kind::Float: return FieldValue::real(fixed_at<float>(v, i));
    case Kind::Double: return FieldValue::real(fixed_at<double>(v, i));
    case Kind::Text: return FieldValue::text(std::string(raw_bytes(v, i)));
    case Kind::Bytes: {
      const std::string_view b = raw_bytes(v, i);
      return FieldValue::blob(Blob(b.begin(), b.end()));
    }
    case Kind::Date: return FieldValue::date(kxbase::dates::format_date(fixed_at<int32_t>(v, i)));
    case Kind::TimeMs: return FieldValue::text(kxbase::dates::format_time(fixed_at<int32_t>(v, i), 1000));
    case Kind::TimeUs: return FieldValue::text(kxbase::dates::format_time(fixed_at<int64_t>(v, i), 1'000'000));
    case Kind::TimeNs: return FieldValue::text(kxbase::dates::format_time(fixed_at<int64_t>(v, i), 1'000'000'000));
    case Kind::TsMs: return FieldValue::date_time(kxbase::dates::format_datetime(fixed_at<int64_t>(v, i), c.utc));
    case Kind::TsUs:
      return FieldValue::date_time(kxbase::dates::format_datetime(floor_div(fixed_at<int64_t>(v, i), 1000), c.utc));
    case Kind::TsNs:
      return FieldValue::date_time(
          kxbase::dates::format_datetime(floor_div(fixed_at<int64_t>(v, i), 1'000'000), c.utc));
    case Kind::Int96: {
      const uint8_t* p = v.fixed.data() + i * 12;
      int64_t nanos;
      int32_t julian;
      std::memcpy(&nanos, p, 8);
      std::memcpy(&julian, p + 8, 4);
      const int64_t ms = (static_cast<int64_t>(julian) - 2440588) * 86'400'000 + floor_div(nanos, 1'000'000);
      return FieldValue::date_time(kxbase::dates::format_datetime(ms, false));
    }
    case Kind::Decimal:
      if (c.physical == pq::PhysicalType::Int32)
        return FieldValue::real(fixed_at<int32_t>(v, i) / std::pow(10.0, c.scale));
      if (c.physical == pq::PhysicalType::Int64)
        return FieldValue::real(static_cast<double>(fixed_at<int64_t>(v, i)) / std::pow(10.0, c.scale));
      return FieldValue::real(decimal_bytes(raw_bytes(v, i), c.scale));
    case Kind::Float16: {
      const std::string_view b = raw_bytes(v, i);
      uint16_t h = 0;
      if (b.size() == 2) h = static_cast<uint16_t>(static_cast<uint8_t>(b[0]) | static_cast<uint8_t>(b[1]) << 8);
      return FieldValue::real(half_to_double(h));
    }
  }
  return FieldValue::null();
}

// The debug rendering of a value the geometry column cannot hold.
std::string debug_rendering(const Column& c, const pq::ValueBuffer& v, size_t i) {
  const FieldValue x = value_at(c, v, i);
  switch (x.kind()) {
    case FieldValueKind::Text: {
      std::string s = "Str(\"";
      for (char ch : *x.if_text()) s += ch == '"' || ch == '\\' ? std::string("\\") + ch : std::string(1, ch);
      return s + "\")";
    }
    case FieldValueKind::Integer: return "Long(" + std::to_string(*x.if_integer()) + ")";
    case FieldValueKind::Float: return "Double(" + kxbase::format_shortest(*x.if_float()) + ")";
    case FieldValueKind::Boolean: return std::string("Bool(") + (*x.if_boolean() ? "true" : "false") + ")";
    case FieldValueKind::Date: return "Date(" + x.if_date()->text + ")";
    case FieldValueKind::DateTime: return "Timestamp(" + x.if_date_time()->text + ")";
    default: return "Null";
  }
}

// One list element as JSON, in the form the core gives nested values.
void append_json(std::string& out, const FieldValue& v) {
  switch (v.kind()) {
    case FieldValueKind::Integer: out += std::to_string(*v.if_integer()); break;
    case FieldValueKind::Float: out += kxbase::format_shortest_json(*v.if_float()); break;
    case FieldValueKind::Boolean: out += *v.if_boolean() ? "true" : "false"; break;
    case FieldValueKind::Text:
      out += nlohmann::json(*v.if_text()).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
      break;
    case FieldValueKind::Date: out += nlohmann::json(v.if_date()->text).dump(); break;
    case FieldValueKind::DateTime: out += nlohmann::json(v.if_date_time()->text).dump(); break;
    default: out += "null"; break;
  }
}

// The columns of one top-level node: a leaf as itself, a struct as one
// column per member named "parent.member" (recursively), a list of values
// as one JSON column. Maps and lists of groups or lists are not read.
void collect_columns(const pq::Schema& schema, size_t index, const std::string& name, std::vector<Column>& out) {
  const pq::Node& node = schema.node(index);
  const pq::SchemaElement& e = schema.element(index);
  if (e.repetition == pq::Repetition::Repeated) return;
  if (node.leaf) {
    Column c = column_of(e, node.leaf_index);
    c.name = name;
    out.push_back(std::move(c));
    return;
  }
  switch (node.shape) {
    case pq::Node::Shape::Struct:
      for (size_t child : node.children) collect_columns(schema, child, name + "." + schema.node(child).name, out);
      break;
    case pq::Node::Shape::List: {
      const pq::Node& element = schema.node(node.element);
      if (!element.leaf || schema.leaves()[element.leaf_index].max_rep != 1) break;
      Column c = column_of(schema.element(node.element), element.leaf_index);
      c.name = name;
      c.list = true;
      c.list_def = node.def;
      c.element_def = schema.node(node.repeated).def;
      out.push_back(std::move(c));
      break;
    }
    default: break;
  }
}

GeoError opening(const std::string& text) { return GeoError::geoparquet("failed opening parquet file: " + text); }

}  // namespace

GeoResult<Layer> read(const std::string& path) {
  KX_ASSIGN_OR_RETURN(std::vector<uint8_t> file, read_file_bytes(path));
  const size_t size = file.size();
  if (size < 12 || std::memcmp(file.data(), "PAR1", 4) != 0 || std::memcmp(file.data() + size - 4, "PAR1", 4) != 0)
    return kxbase::Err(opening("Parquet: not a Parquet file (no PAR1 magic at both ends)"));
  uint32_t footer_len;
  std::memcpy(&footer_len, file.data() + size - 8, 4);
  if (footer_len > size - 12) return kxbase::Err(opening("Parquet: footer length exceeds the file"));
  auto parsed = pq::parse_file_metadata(std::span(file.data() + size - 8 - footer_len, footer_len));
  if (!parsed.ok()) return kxbase::Err(opening(parsed.error().text()));
  const pq::FileMetaData meta = std::move(parsed).value();
  auto built = pq::Schema::build(meta.schema);
  if (!built.ok()) return kxbase::Err(opening(built.error().text()));
  const pq::Schema schema = std::move(built).value();
  for (const pq::RowGroup& g : meta.row_groups)
    if (g.columns.size() != schema.leaves().size() || g.num_rows < 0)
      return kxbase::Err(opening("Parquet: a row group does not match the schema"));

  auto entry = [&](const std::string& key) -> std::optional<std::string> {
    for (const auto& [k, v] : meta.key_value)
      if (k == key) return v;
    return std::nullopt;
  };
  KX_ASSIGN_OR_RETURN(GeoMeta geo, parse_geo_metadata(entry("geo")));
  KX_ASSIGN_OR_RETURN(auto hints, parse_field_types(entry("kxvector_field_types")));
  const std::string geometry_name = geo.primary_column.value_or("geometry");

  // Top-level leaves, struct members and lists of values (see collect_columns).
  std::optional<Column> geometry_column;
  std::vector<Column> columns;
  for (size_t top : schema.top()) {
    const pq::Node& node = schema.node(top);
    // A declared geometry column of nested values (the native GeoArrow
    // encodings) is not WKB: refused as unsupported, never read as
    // attributes or dropped.
    if (geo.primary_column && node.name == geometry_name && !node.leaf)
      return kxbase::Err(GeoError::not_implemented(
          "geometry column must be binary WKB, found " +
          std::string(node.shape == pq::Node::Shape::Struct ? "Group" : node.shape == pq::Node::Shape::Map
                                                                             ? "MapInternal"
                                                                             : "ListInternal") +
          " column '" + geometry_name + "'"));
    std::vector<Column> found;
    collect_columns(schema, top, schema.node(top).name, found);
    for (Column& c : found) {
      if (c.name == geometry_name && !c.list && schema.node(top).leaf) {
        if (!geometry_column) geometry_column = std::move(c);
      } else {
        columns.push_back(std::move(c));
      }
    }
  }

  Layer layer("layer");
  if (geo.crs_epsg) layer = std::move(layer).with_crs_epsg(*geo.crs_epsg);
  if (geo.crs_wkt) layer.ensure_crs_mut().wkt = geo.crs_wkt;
  std::vector<size_t> slot(columns.size());  // column -> field position
  std::vector<bool> used(columns.size(), false);
  for (size_t i = 0; i < columns.size(); ++i) {
    const auto hint = hints.find(columns[i].name);
    const FieldType type =
        columns[i].list ? FieldType::Json : hint != hints.end() ? hint->second : field_type_of(columns[i]);
    if (layer.schema.field_index(columns[i].name)) continue;  // a repeated name keeps its first column
    layer.add_field(FieldDef(columns[i].name, type, 0, 0, true));
    slot[i] = *layer.schema.field_index(columns[i].name);
    used[i] = true;
  }
  const size_t nfields = layer.schema.size();

  // Rows: one feature per row, fid = row index.
  std::vector<int64_t> first_row(meta.row_groups.size() + 1, 0);
  for (size_t g = 0; g < meta.row_groups.size(); ++g) first_row[g + 1] = first_row[g] + meta.row_groups[g].num_rows;
  const auto total = static_cast<size_t>(first_row.back());
  if (total > size * 8 + 1024) return kxbase::Err(opening("Parquet: row count exceeds what the file can hold"));
  layer.features.resize(total);
  for (size_t r = 0; r < total; ++r) {
    layer.features[r].fid = r;
    layer.features[r].attributes.resize(nfields);
  }

  // Every (row group, column) pair decoded and stored on the pool; the first
  // failure in row order is the one reported.
  std::vector<const Column*> work_columns;
  for (size_t i = 0; i < columns.size(); ++i)
    if (used[i]) work_columns.push_back(&columns[i]);
  const size_t per_group = work_columns.size() + (geometry_column ? 1 : 0);
  const size_t tasks = meta.row_groups.size() * per_group;
  struct Failure {
    int64_t row;
    GeoError error;
  };
  std::mutex mu;
  std::optional<Failure> failure;
  auto fail = [&](int64_t row, GeoError e) {
    std::lock_guard<std::mutex> lock(mu);
    if (!failure || row < failure->row) failure = Failure{row, std::move(e)};
  };
  kxbase::global_pool().parallel_for(tasks, [&](size_t t) {
    const size_t g = t / per_group, k = t % per_group;
    const bool is_geometry = k == work_columns.size();
    const Column& c = is_geometry ? *geometry_column : *work_columns[k];
    const pq::Leaf& leaf = schema.leaves()[c.leaf];
    const pq::ColumnMetaData& cm = meta.row_groups[g].columns[c.leaf];
    if (cm.type != leaf.physical)
      return fail(first_row[g], GeoError::geoparquet("failed reading parquet row: Parquet: column chunk type differs "
                                                     "from the schema"));
    auto range = pq::chunk_range(cm, size);
    if (!range.ok()) return fail(first_row[g], GeoError::geoparquet("failed reading parquet row: " + range.error().text()));
    auto data = pq::read_column_chunk(std::span(file.data() + range.value().offset, range.value().length), cm, leaf);
    if (!data.ok()) return fail(first_row[g], GeoError::geoparquet("failed reading parquet row: " + data.error().text()));
    const pq::LeafData& d = data.value();
    const int64_t rows = meta.row_groups[g].num_rows;
    if (c.list) {
      // A new row at every repetition level 0; the text is written when the
      // next row starts.
      const size_t field = slot[static_cast<size_t>(&c - columns.data())];
      if (d.rep.size() != d.def.size())
        return fail(first_row[g], GeoError::geoparquet("failed reading parquet row: Parquet: list levels differ"));
      int64_t r = -1;
      std::string text;
      bool open = false;
      size_t vi = 0;
      auto finish = [&] {
        if (open)
          layer.features[static_cast<size_t>(first_row[g] + r)].attributes[field] = FieldValue::text(text + "]");
        open = false;
      };
      for (size_t i = 0; i < d.def.size(); ++i) {
        if (d.rep[i] == 0) {
          finish();
          if (++r >= rows) break;
          if (d.def[i] < c.list_def) continue;  // a null list
          text = "[";
          open = true;
          if (d.def[i] < c.element_def) continue;  // an empty list
        } else if (!open) {
          continue;
        } else {
          text += ',';
        }
        if (d.def[i] == leaf.max_def) {
          if (vi >= d.values.size())
            return fail(first_row[g] + r, GeoError::geoparquet("failed reading parquet row: Parquet: too few values"));
          append_json(text, value_at(c, d.values, vi++));
        } else {
          text += "null";
        }
      }
      if (r < rows) finish();
      if (r + 1 != rows)
        return fail(first_row[g], GeoError::geoparquet("failed reading parquet row: Parquet: list column holds " +
                                                       std::to_string(r + 1) + " rows for " + std::to_string(rows)));
      return;
    }
    if ((!d.def.empty() && d.levels != rows) || (d.def.empty() && static_cast<int64_t>(d.values.size()) != rows))
      return fail(first_row[g], GeoError::geoparquet("failed reading parquet row: Parquet: column chunk holds " +
                                                     std::to_string(d.levels) + " values for " +
                                                     std::to_string(rows) + " rows"));
    size_t vi = 0;
    for (int64_t r = 0; r < rows; ++r) {
      const bool present = d.def.empty() || d.def[static_cast<size_t>(r)] == leaf.max_def;
      if (!present) continue;
      if (vi >= d.values.size())
        return fail(first_row[g] + r, GeoError::geoparquet("failed reading parquet row: Parquet: too few values"));
      Feature& f = layer.features[static_cast<size_t>(first_row[g] + r)];
      if (is_geometry) {
        if (c.kind != Kind::Bytes)
          return fail(first_row[g] + r, GeoError::geoparquet("geometry column must be binary WKB, found " +
                                                             debug_rendering(c, d.values, vi)));
        const std::string_view b = raw_bytes(d.values, vi);
        geometry::WkbCursor cur{std::span(reinterpret_cast<const uint8_t*>(b.data()), b.size()), 0};
        auto geom = geometry::wkb_read(cur);
        if (!geom.ok()) {
          // A kind the model has no form for is reported as such, not as bad data.
          if (geom.error().kind() == GeoError::Kind::UnsupportedWkbType)
            return fail(first_row[g] + r, std::move(geom).error());
          return fail(first_row[g] + r, GeoError::geoparquet("invalid WKB geometry: " + geom.error().text()));
        }
        f.geometry = std::move(geom).value();
      } else {
        const size_t field = slot[static_cast<size_t>(&c - columns.data())];
        FieldValue v = value_at(c, d.values, vi);
        const FieldType ft = layer.schema.fields()[field].field_type;
        if (const std::string* s = v.if_text(); s && ft == FieldType::Date) v = FieldValue::date(*s);
        else if (s && ft == FieldType::DateTime) v = FieldValue::date_time(*s);
        f.attributes[field] = std::move(v);
      }
      ++vi;
    }
  });
  if (failure) return kxbase::Err(std::move(failure->error));

  for (const Feature& f : layer.features)
    if (f.geometry) {
      layer.geometry_type = f.geometry->type();
      break;
    }
  return layer;
}

}  // namespace kxvector::geoparquet
