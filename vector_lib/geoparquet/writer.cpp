// GeoParquet writing: the flat schema, the values of each column per row
// group (columns encoded in parallel), the footer with both metadata entries,
// and one atomic write of the finished file.
#include <cmath>
#include <cstring>
#include <limits>
#include <set>

#include "base/atomic_file.h"
#include "base/dates.h"
#include "base/number_format.h"
#include "base/parquet/column_writer.h"
#include "base/parquet/metadata.h"
#include "base/thread_pool.h"
#include "vector_lib/geoparquet/geoparquet.h"
#include "vector_lib/wkb.h"

namespace kxvector::geoparquet {

namespace {

namespace pq = kxbase::parquet;

constexpr size_t kRowGroupRows = 1'048'576;
constexpr size_t kMaxRowGroups = 32'768;

// TimestampUtc: date-times that all carry a zone, stored as UTC instants.
enum class ColumnKind : uint8_t { Geometry, Int64, Double, Boolean, Text, Blob, Date, TimestampMs, TimestampUtc };

struct PlanEntry {
  ColumnKind kind;
  size_t field = 0;  // position in the layer schema (not for Geometry)
};

const std::string* date_text(const FieldValue& v) {
  if (const auto* t = v.if_text()) return t;
  if (const auto* d = v.if_date()) return &d->text;
  if (const auto* d = v.if_date_time()) return &d->text;
  return nullptr;
}

// Whether a date-time text ends in a zone: "Z" or an offset after the time.
bool has_zone(std::string_view t) {
  if (t.size() < 11) return false;
  if (t.back() == 'Z') return true;
  const std::string_view part = t.substr(11);
  if (part.find('+') != std::string_view::npos) return true;
  const size_t dash = part.rfind('-');
  return dash != std::string_view::npos && dash >= 6;
}

// Date fields are DATE (days) and DateTime fields TIMESTAMP (milliseconds)
// columns, as the core writes them, when every value parses as one; a column
// holding anything else stays text rather than losing it.
ColumnKind kind_of(const Layer& layer, size_t field) {
  const FieldType t = layer.schema.fields()[field].field_type;
  switch (t) {
    case FieldType::Integer: return ColumnKind::Int64;
    case FieldType::Float: return ColumnKind::Double;
    case FieldType::Boolean: return ColumnKind::Boolean;
    case FieldType::Blob: return ColumnKind::Blob;
    case FieldType::Date:
    case FieldType::DateTime: {
      // Zoned values are stored as UTC instants with the UTC flag, naive
      // ones as local times; a column mixing both stays text.
      bool zoned = false, plain = false;
      for (const Feature& f : layer.features) {
        const FieldValue& v = f.get(field);
        if (v.is_null()) continue;
        const std::string* text = date_text(v);
        if (!text || (t == FieldType::Date ? !kxbase::dates::parse_date(*text) : !kxbase::dates::parse_datetime(*text)))
          return ColumnKind::Text;
        if (t == FieldType::DateTime) (has_zone(*text) ? zoned : plain) = true;
      }
      if (t == FieldType::Date) return ColumnKind::Date;
      if (zoned && plain) return ColumnKind::Text;
      return zoned ? ColumnKind::TimestampUtc : ColumnKind::TimestampMs;
    }
    default: return ColumnKind::Text;
  }
}

int64_t saturating_i64(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
  if (v <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(v);
}

void put_fixed(pq::ValueBuffer& b, const void* p, size_t n) {
  const auto* c = static_cast<const uint8_t*>(p);
  kxbase::append_copy(b.fixed, c, n);
}
void put_bytes(pq::ValueBuffer& b, std::string_view s) {
  b.append_bytes(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

// The values of one column for rows [start, end).
pq::FlatColumn column_values(const Layer& layer, const PlanEntry& e, size_t start, size_t end) {
  pq::FlatColumn col;
  col.rows = static_cast<int64_t>(end - start);
  col.defined.resize(end - start, 0);
  switch (e.kind) {
    case ColumnKind::Int64:
    case ColumnKind::TimestampMs:
    case ColumnKind::TimestampUtc: col.physical = pq::PhysicalType::Int64, col.values.width = 8; break;
    case ColumnKind::Date: col.physical = pq::PhysicalType::Int32, col.values.width = 4; break;
    case ColumnKind::Double: col.physical = pq::PhysicalType::Double, col.values.width = 8; break;
    case ColumnKind::Boolean: col.physical = pq::PhysicalType::Boolean, col.values.width = 1; break;
    default: col.physical = pq::PhysicalType::ByteArray; break;
  }
  std::vector<uint8_t> wkb;
  for (size_t r = start; r < end; ++r) {
    const Feature& f = layer.features[r];
    bool present = true;
    if (e.kind == ColumnKind::Geometry) {
      if (f.geometry) {
        wkb.clear();
        geometry::wkb_write(wkb, *f.geometry, geometry::WkbMeasures::Write);
        col.values.append_bytes(wkb.data(), wkb.size());
      } else {
        present = false;
      }
      col.defined[r - start] = present;
      continue;
    }
    const FieldValue& v = f.get(e.field);
    switch (e.kind) {
      case ColumnKind::Int64: {
        int64_t x;
        if (const int64_t* i = v.if_integer()) x = *i;
        else if (const double* d = v.if_float()) x = saturating_i64(*d);
        else { present = false; break; }
        put_fixed(col.values, &x, 8);
        break;
      }
      case ColumnKind::Double: {
        double x;
        if (const double* d = v.if_float()) x = *d;
        else if (const int64_t* i = v.if_integer()) x = static_cast<double>(*i);
        else { present = false; break; }
        put_fixed(col.values, &x, 8);
        break;
      }
      case ColumnKind::Date:
      case ColumnKind::TimestampMs:
      case ColumnKind::TimestampUtc: {
        // Every value parsed when the kind was chosen.
        const std::string* text = date_text(v);
        if (!text) { present = false; break; }
        if (e.kind == ColumnKind::Date) {
          const int32_t days = *kxbase::dates::parse_date(*text);
          put_fixed(col.values, &days, 4);
        } else {
          const int64_t ms = *kxbase::dates::parse_datetime(*text);
          put_fixed(col.values, &ms, 8);
        }
        break;
      }
      case ColumnKind::Boolean:
        if (const bool* b = v.if_boolean()) col.values.fixed.push_back(*b ? 1 : 0);
        else present = false;
        break;
      case ColumnKind::Text:
        switch (v.kind()) {
          case FieldValueKind::Text: put_bytes(col.values, *v.if_text()); break;
          case FieldValueKind::Date: put_bytes(col.values, v.if_date()->text); break;
          case FieldValueKind::DateTime: put_bytes(col.values, v.if_date_time()->text); break;
          case FieldValueKind::Integer: put_bytes(col.values, std::to_string(*v.if_integer())); break;
          case FieldValueKind::Float: put_bytes(col.values, kxbase::format_shortest(*v.if_float())); break;
          case FieldValueKind::Boolean: put_bytes(col.values, *v.if_boolean() ? "true" : "false"); break;
          default: present = false; break;
        }
        break;
      case ColumnKind::Blob:
        if (const Blob* b = v.if_blob()) col.values.append_bytes(b->data(), b->size());
        else present = false;
        break;
      case ColumnKind::Geometry: break;
    }
    col.defined[r - start] = present;
  }
  return col;
}

GeoError parquet_error(const std::string& prefix, const pq::ParquetError& e) {
  return GeoError::geoparquet(prefix + e.text());
}

}  // namespace

GeoResult<void> write(const Layer& layer, const std::string& path) {
  // Schema: the geometry column, then one column per field under its own
  // name (see geometry_column_name).
  const auto& defs = layer.schema.fields();
  pq::FileMetaData meta;
  meta.version = 1;
  meta.created_by = "gorvex";
  pq::SchemaElement root;
  root.name = "schema";
  root.num_children = static_cast<int32_t>(defs.size() + 1);
  meta.schema.push_back(root);
  std::vector<PlanEntry> plan;
  auto leaf = [&](std::string name, pq::PhysicalType type, std::optional<int32_t> converted,
                  pq::LogicalType logical = {}) {
    pq::SchemaElement e;
    e.name = std::move(name);
    e.type = type;
    e.has_repetition = true;
    e.repetition = pq::Repetition::Optional;
    e.converted_type = converted;
    e.logical = logical;
    meta.schema.push_back(std::move(e));
  };
  leaf(geometry_column_name(layer), pq::PhysicalType::ByteArray, std::nullopt);
  plan.push_back({ColumnKind::Geometry, 0});
  for (size_t i = 0; i < defs.size(); ++i) {
    const std::string& name = defs[i].name;
    const ColumnKind kind = kind_of(layer, i);
    switch (kind) {
      case ColumnKind::Date: {
        pq::LogicalType date;
        date.kind = pq::LogicalType::Date;
        leaf(name, pq::PhysicalType::Int32, pq::converted::kDate, date);
        break;
      }
      case ColumnKind::TimestampMs: {
        // Local times, not adjusted to UTC: the legacy annotation, which
        // means UTC, stays off.
        pq::LogicalType ts;
        ts.kind = pq::LogicalType::Timestamp;
        ts.unit = 1;
        leaf(name, pq::PhysicalType::Int64, std::nullopt, ts);
        break;
      }
      case ColumnKind::TimestampUtc: {
        // Instants: adjusted to UTC, which the legacy annotation also says.
        pq::LogicalType ts;
        ts.kind = pq::LogicalType::Timestamp;
        ts.unit = 1;
        ts.utc = true;
        leaf(name, pq::PhysicalType::Int64, pq::converted::kTimestampMillis, ts);
        break;
      }
      case ColumnKind::Int64: leaf(name, pq::PhysicalType::Int64, std::nullopt); break;
      case ColumnKind::Double: leaf(name, pq::PhysicalType::Double, std::nullopt); break;
      case ColumnKind::Boolean: leaf(name, pq::PhysicalType::Boolean, std::nullopt); break;
      case ColumnKind::Blob: leaf(name, pq::PhysicalType::ByteArray, std::nullopt); break;
      default:
        leaf(name, pq::PhysicalType::ByteArray,
             defs[i].field_type == FieldType::Json ? pq::converted::kJson : pq::converted::kUtf8);
        break;
    }
    plan.push_back({kind, i});
  }
  meta.key_value.emplace_back("geo", geo_metadata(layer));
  meta.key_value.emplace_back("kxvector_field_types", field_types_metadata(layer));

  const size_t n = layer.features.size();
  const size_t groups = (n + kRowGroupRows - 1) / kRowGroupRows;
  if (groups > kMaxRowGroups)
    return kxbase::Err(GeoError::geoparquet("failed creating row group: Parquet does not support more than 32767 "
                                            "row groups per file (currently: 32768)"));
  pq::PageLimits limits;
  limits.page_bytes = 1u << 20;
  limits.page_rows = 20'000;
  limits.codec = pq::Codec::Uncompressed;

  std::vector<uint8_t> out = {'P', 'A', 'R', '1'};
  for (size_t g = 0; g < groups; ++g) {
    const size_t start = g * kRowGroupRows, end = std::min(n, start + kRowGroupRows);
    struct Encoded {
      std::vector<uint8_t> bytes;
      std::optional<pq::ColumnMetaData> meta;
      std::optional<pq::ParquetError> error;
    };
    std::vector<Encoded> encoded(plan.size());
    kxbase::global_pool().parallel_for(plan.size(), [&](size_t c) {
      const pq::FlatColumn col = column_values(layer, plan[c], start, end);
      auto m = pq::write_column_chunk(col, {meta.schema[c + 1].name}, limits, 0, encoded[c].bytes);
      if (m.ok()) encoded[c].meta = std::move(m).value();
      else encoded[c].error = std::move(m).error();
    });
    pq::RowGroup rg;
    rg.num_rows = static_cast<int64_t>(end - start);
    for (size_t c = 0; c < plan.size(); ++c) {
      if (encoded[c].error) return kxbase::Err(parquet_error("failed writing column: ", *encoded[c].error));
      pq::ColumnMetaData m = std::move(*encoded[c].meta);
      m.data_page_offset += static_cast<int64_t>(out.size());
      rg.total_byte_size += m.total_uncompressed_size;
      out.insert(out.end(), encoded[c].bytes.begin(), encoded[c].bytes.end());
      std::vector<uint8_t>().swap(encoded[c].bytes);
      rg.columns.push_back(std::move(m));
    }
    meta.num_rows += rg.num_rows;
    meta.row_groups.push_back(std::move(rg));
  }
  const std::vector<uint8_t> footer = pq::serialize_file_metadata(meta);
  out.insert(out.end(), footer.begin(), footer.end());
  const uint32_t len = static_cast<uint32_t>(footer.size());
  uint8_t tail[8] = {0, 0, 0, 0, 'P', 'A', 'R', '1'};
  std::memcpy(tail, &len, 4);
  out.insert(out.end(), tail, tail + 8);
  auto written = kxbase::write_file_atomic(path, std::string_view(reinterpret_cast<const char*>(out.data()), out.size()));
  if (!written.ok()) return kxbase::Err(GeoError(std::move(written).error()));
  return {};
}

}  // namespace kxvector::geoparquet
