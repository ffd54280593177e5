// Appending a layer's features to an existing feature or attribute table.
// The table keeps its CREATE TABLE text and columns; the layer is fitted to
// it: fields matched to columns by name, values converted after the
// column's declared type, rowids continued, and the R-tree rebuilt over all
// rows from the envelopes already in the geometry headers.
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>

#include "base/number_format.h"
#include "base/text.h"
#include "base/thread_pool.h"
#include "core/drivers/vector/gpkg/blob.h"
#include "core/drivers/vector/gpkg/builder.h"
#include "core/drivers/vector/gpkg/update.h"
#include "core/drivers/vector/gpkg/update_constraints.h"
#include "core/par.h"
#include "core/sqlite/sql_text.h"
#include "core/vector.h"

namespace gorvex::drivers::gpkg_update {
namespace {

using kxvector::FieldValue;
using kxvector::FieldValueKind;

enum class TypeClass { Integer, Real, Text };

struct ColumnKind {
  TypeClass type_class = TypeClass::Text;
  bool datetime = false;
  bool by_affinity = false;  // a spelling outside the table above
};

ColumnKind column_kind(std::string_view declared) {
  std::string t = kxbase::ascii_upper(declared);
  if (const size_t paren = t.find('('); paren != std::string::npos) t.resize(paren);
  const std::string_view k = sqlite::trim_space(t);
  ColumnKind out;
  for (const char* name : {"INT", "INT2", "INT8", "INTEGER", "TINYINT", "SMALLINT", "MEDIUMINT", "BIGINT", "BOOLEAN"})
    if (k == name) out.type_class = TypeClass::Integer;
  for (const char* name : {"REAL", "FLOAT", "DOUBLE", "NUMERIC", "DECIMAL"})
    if (k == name) out.type_class = TypeClass::Real;
  out.datetime = k == "DATETIME";
  if (out.type_class != TypeClass::Text || out.datetime) return out;
  // Other spellings take the class SQLite's own affinity rule gives them
  // (INT64, UNSIGNED BIG INT, DOUBLE PRECISION, FLOAT8), so a number appended
  // there is stored as SQLite itself would store it, never as text.
  auto has = [&k](std::string_view part) { return k.find(part) != std::string_view::npos; };
  if (has("INT")) out.type_class = TypeClass::Integer;
  else if (!has("CHAR") && !has("CLOB") && !has("TEXT") && (has("REAL") || has("FLOA") || has("DOUB")))
    out.type_class = TypeClass::Real;
  out.by_affinity = out.type_class != TypeClass::Text;
  return out;
}

bool digits_only(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

std::optional<int64_t> decimal_integer(std::string_view t) {
  std::string_view body = t;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) body.remove_prefix(1);
  if (!digits_only(body)) return std::nullopt;
  if (!t.empty() && t[0] == '+') t.remove_prefix(1);
  int64_t v = 0;
  const auto r = std::from_chars(t.data(), t.data() + t.size(), v);
  if (r.ec != std::errc() || r.ptr != t.data() + t.size()) return std::nullopt;  // beyond 64 bits
  return v;
}

std::optional<double> decimal_real(std::string_view t) {
  std::string_view body = t;
  const bool negative = !body.empty() && body[0] == '-';
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) body.remove_prefix(1);
  for (const char* word : {"inf", "infinity"})
    if (kxbase::ascii_iequals(body, word)) return negative ? -INFINITY : INFINITY;
  if (kxbase::ascii_iequals(body, "nan")) return NAN;
  // digits [. digits] with at least one digit, then e [sign] digits
  size_t i = 0, mantissa_digits = 0;
  while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++mantissa_digits;
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++mantissa_digits;
  }
  if (mantissa_digits == 0) return std::nullopt;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
    const size_t start = i;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i;
    if (i == start) return std::nullopt;
  }
  if (i != body.size()) return std::nullopt;
  double v = 0;
  const auto r = std::from_chars(body.data(), body.data() + body.size(), v);
  // Out-of-range magnitudes read as infinity or zero, as SQLite reads them.
  if (r.ec == std::errc::result_out_of_range) {
    const size_t e = body.find_first_of("eE");
    const bool tiny = e != std::string_view::npos && body.substr(e + 1).starts_with('-');
    v = tiny ? 0.0 : INFINITY;
  } else if (r.ec != std::errc()) {
    return std::nullopt;
  }
  return negative ? -v : v;
}

Value text_value(const std::string& text, ColumnKind kind) {
  const std::string_view t = sqlite::trim_space(text);
  if (kind.type_class == TypeClass::Integer)
    if (auto i = decimal_integer(t)) return Value(*i);
  if (kind.type_class != TypeClass::Text)
    if (auto r = decimal_real(t)) return Value(*r);
  if (kind.type_class == TypeClass::Text && kind.datetime && text.size() >= 11 && text[10] == ' ') {
    std::string out = text;
    out[out.find(' ')] = 'T';
    return Value(std::move(out));
  }
  return Value(text);
}

Value convert(const FieldValue& v, ColumnKind kind) {
  switch (v.kind()) {
    case FieldValueKind::Integer:
      if (kind.type_class == TypeClass::Integer) return Value(*v.if_integer());
      if (kind.type_class == TypeClass::Real) return Value(static_cast<double>(*v.if_integer()));
      return Value(std::to_string(*v.if_integer()));
    case FieldValueKind::Float:
      if (kind.type_class == TypeClass::Integer) {
        const double f = *v.if_float();
        // As SQLite's integer affinity: only a value an integer holds exactly
        // becomes one; any other stays real rather than being cut.
        if (kind.by_affinity && !(std::trunc(f) == f && std::fabs(f) < 9.2e18)) return Value(f);
        return Value(sqlite::saturating_i64(f));
      }
      if (kind.type_class == TypeClass::Real) return Value(*v.if_float());
      return Value(kxbase::format_shortest(*v.if_float()));
    case FieldValueKind::Boolean: {
      const int64_t b = *v.if_boolean() ? 1 : 0;
      return kind.type_class == TypeClass::Text ? Value(std::to_string(b)) : Value(b);
    }
    case FieldValueKind::Blob: return Value(*v.if_blob());
    case FieldValueKind::Text: return text_value(*v.if_text(), kind);
    case FieldValueKind::Date: return text_value(v.if_date()->text, kind);
    case FieldValueKind::DateTime: return text_value(v.if_date_time()->text, kind);
    case FieldValueKind::Null: return Value();
  }
  return Value();
}

double read_f64(const uint8_t* p, bool little) {
  uint64_t bits = 0;
  for (int i = 0; i < 8; ++i) bits |= uint64_t(p[i]) << (8 * (little ? i : 7 - i));
  return std::bit_cast<double>(bits);
}

// min x, max x, min y, max y of a stored geometry value; none for Null,
// empty and undecodable geometries and for non-finite bounds.
std::optional<std::array<double, 4>> stored_box(const Value& v) {
  const sqlite::Bytes* b = v.if_blob();
  if (!b) return std::nullopt;
  std::array<double, 4> box;
  const bool gp = b->size() >= 8 && (*b)[0] == 'G' && (*b)[1] == 'P';
  const uint8_t flags = gp ? (*b)[3] : 0;
  if (gp && (flags & 0x10)) return std::nullopt;
  if (gp && ((flags >> 1) & 7) != 0) {
    if (b->size() < 40) return std::nullopt;
    const bool little = flags & 1;
    for (int i = 0; i < 4; ++i) box[i] = read_f64(b->data() + 8 + 8 * i, little);
  } else {
    // A stored blob that does not decode gets no index entry, as the file's
    // own triggers would give it none either; reading the layer reports it.
    const auto g = gpkg::decode_geometry(*b);
    if (!g.ok() || !g->has_value()) return std::nullopt;
    const auto bb = (*g)->bbox();
    if (!bb) return std::nullopt;
    box = {bb->min_x, bb->max_x, bb->min_y, bb->max_y};
  }
  for (double d : box)
    if (!std::isfinite(d)) return std::nullopt;
  return box;
}

// Minimum (or maximum) of two bounds, a NaN on either side ignored.
double fold(double a, double b, bool min) {
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return min ? std::min(a, b) : std::max(a, b);
}

}  // namespace

// Where the table's geometry column stands among its columns, if it has one.
std::optional<size_t> geometry_index(const std::vector<sqlite::ColumnType>& columns,
                                     const std::optional<GeometryColumn>& geometry) {
  if (geometry)
    for (size_t i = 0; i < columns.size(); ++i)
      if (kxbase::ascii_iequals(columns[i].name, geometry->column)) return i;
  return std::nullopt;
}

std::vector<NewRow> new_rows(std::string_view table_sql, const std::optional<GeometryColumn>& geometry,
                             const kxvector::Layer& layer) {
  const std::vector<sqlite::ColumnType> columns = sqlite::column_types(table_sql);
  const std::vector<std::optional<Value>> defaults = sqlite::column_defaults(table_sql);
  const std::optional<size_t> rowid_column = sqlite::rowid_column(table_sql);
  const std::optional<size_t> geometry_at = geometry_index(columns, geometry);
  std::vector<std::optional<size_t>> field_of(columns.size());
  std::vector<ColumnKind> kinds(columns.size());
  for (size_t c = 0; c < columns.size(); ++c) {
    kinds[c] = column_kind(columns[c].type);
    if (c == rowid_column || c == geometry_at) continue;
    for (size_t f = 0; f < layer.schema.size(); ++f)
      if (kxbase::ascii_iequals(layer.schema.field(f).name, columns[c].name)) {
        field_of[c] = f;
        break;
      }
  }
  Row initial(columns.size());
  for (size_t c = 0; c < columns.size() && c < defaults.size(); ++c)
    if (defaults[c]) initial[c] = *defaults[c];
  if (rowid_column && *rowid_column < initial.size()) initial[*rowid_column] = Value();
  const int32_t blob_srs = geometry ? static_cast<int32_t>(geometry->srs_id) : 0;

  // Rows built in parallel, in feature order.
  std::vector<NewRow> rows(layer.features.size());
  const size_t workers = std::max<size_t>(1, kxbase::global_pool().size());
  const size_t chunk = std::max<size_t>(256, rows.size() / (4 * workers) + 1);
  par::chunks_mut(std::span(rows), chunk, [&](size_t ci, std::span<NewRow> part) {
    for (size_t k = 0; k < part.size(); ++k) {
      const kxvector::Feature& f = layer.features[ci * chunk + k];
      NewRow& r = part[k];
      r.values = initial;
      if (geometry_at) {
        if (f.geometry) {
          if (auto box = f.geometry->bbox(); box && std::isfinite(box->min_x) && std::isfinite(box->min_y))
            r.box = box;
          r.z = vector::geometry_has_z(*f.geometry);
          r.m = f.geometry->has_m();
          r.values[*geometry_at] = Value(gpkg::encode_geometry(*f.geometry, blob_srs));
        }
      }
      for (size_t c = 0; c < columns.size(); ++c) {
        if (!field_of[c] || *field_of[c] >= f.attributes.size()) continue;
        const FieldValue& v = f.attributes[*field_of[c]];
        if (v.kind() == FieldValueKind::Null) continue;
        r.values[c] = convert(v, kinds[c]);
      }
    }
  });
  return rows;
}

Result<void> Database::append(std::string_view table_name, const kxvector::Layer& layer) {
  const std::optional<GeometryColumn> geometry = geometry_column(table_name);
  Table* found = find(table_name);
  if (!found) return kxbase::Err(Error::invalid_data("GeoPackage: no table '" + std::string(table_name) + "'"));
  const std::string T(table_name);
  const std::vector<sqlite::ColumnType> columns = sqlite::column_types(found->sql);
  const std::optional<size_t> rowid_column = sqlite::rowid_column(found->sql);
  const std::optional<size_t> geometry_at = geometry_index(columns, geometry);
  KX_RETURN_IF_ERROR(refuse_unmaintainable(*this, *found, geometry ? std::optional(geometry->column) : std::nullopt));

  int64_t base = 0;
  if (const Table* seq = find("sqlite_sequence"))
    for (const auto& [rowid, row] : seq->rows)
      if (!row.empty() && row[0].if_text() && kxbase::ascii_iequals(*row[0].if_text(), T)) {
        base = integer_reading(row.size() > 1 ? &row[1] : nullptr);
        break;
      }
  int64_t start = base;
  for (const auto& r : found->rows) start = std::max(start, r.first);

  // The rowid of feature i is start + i + 1.
  std::vector<NewRow> rows = new_rows(found->sql, geometry, layer);

  {
    std::vector<const Row*> added(rows.size());
    for (size_t i = 0; i < rows.size(); ++i) added[i] = &rows[i].values;
    KX_RETURN_IF_ERROR(check_new_rows(*this, *found, added, rowid_column));
  }

  std::optional<std::array<double, 4>> extent;  // min x, min y, max x, max y
  bool any_z = false, any_m = false;
  int64_t next = start;
  found->rows.reserve(found->rows.size() + rows.size());
  for (auto& r : rows) {
    any_z = any_z || r.z;
    any_m = any_m || r.m;
    if (r.box) {
      const auto& b = *r.box;
      if (!extent) {
        extent = {b.min_x, b.min_y, b.max_x, b.max_y};
      } else {
        (*extent)[0] = fold((*extent)[0], b.min_x, true);
        (*extent)[1] = fold((*extent)[1], b.min_y, true);
        (*extent)[2] = fold((*extent)[2], b.max_x, false);
        (*extent)[3] = fold((*extent)[3], b.max_y, false);
      }
    }
    found->rows.emplace_back(++next, std::move(r.values));
  }
  rows.clear();
  const size_t row_count = found->rows.size();

  if (keywords_contain(found->sql, "AUTOINCREMENT")) set_sequence(T, next);

  if (geometry && geometry_at) {
    const std::string rtree = "rtree_" + T + "_" + geometry->column;
    if (find(rtree + "_node")) {
      // Entries of every row, old and new, in row order.
      const Table& t = *find(T);
      std::vector<std::optional<gpkg::RtreeEntry>> slots(t.rows.size());
      const size_t g = *geometry_at;
      kxbase::global_pool().parallel_for(t.rows.size(), [&](size_t i) {
        const auto& [rowid, row] = t.rows[i];
        if (g >= row.size()) return;
        const auto box = stored_box(row[g]);
        if (!box) return;
        slots[i] = gpkg::RtreeEntry{rowid, {gpkg::round_down((*box)[0]), gpkg::round_up((*box)[1]),
                                            gpkg::round_down((*box)[2]), gpkg::round_up((*box)[3])}};
      });
      std::vector<gpkg::RtreeEntry> entries;
      entries.reserve(slots.size());
      for (auto& s : slots)
        if (s) entries.push_back(*s);
      slots.clear();
      gpkg::RtreeRows tree = gpkg::build_rtree(std::move(entries));
      for (auto* part : {&tree.node, &tree.rowid, &tree.parent}) {
        const std::string name = rtree + (part == &tree.node ? "_node" : part == &tree.rowid ? "_rowid" : "_parent");
        if (Table* shadow = find(name)) {
          shadow->rows = std::move(*part);
          mark_read(name);
        }
      }
    }
    if (geometry->z == 0 && any_z) set("gpkg_geometry_columns", T, "z", Value(int64_t{2}));
    // Appended m values are declared too: readers building features drop
    // undeclared ones.
    if (geometry->m == 0 && any_m) set("gpkg_geometry_columns", T, "m", Value(int64_t{2}));
  }

  if (extent) {
    const char* names[4] = {"min_x", "min_y", "max_x", "max_y"};
    for (int i = 0; i < 4; ++i) {
      double v = (*extent)[i];
      const auto current = lookup("gpkg_contents", T, names[i]);
      if (current && (current->if_integer() || current->if_real())) v = fold(*sqlite::as_f64(*current), v, i < 2);
      set("gpkg_contents", T, names[i], Value(v));
    }
  }
  set("gpkg_contents", T, "last_change", Value(gpkg::now()));
  set("gpkg_ogr_contents", T, "feature_count", Value(static_cast<int64_t>(row_count)));
  return {};
}

}  // namespace gorvex::drivers::gpkg_update
