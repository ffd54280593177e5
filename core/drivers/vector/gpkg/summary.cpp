#include "core/drivers/vector/gpkg/summary.h"

#include <algorithm>
#include <cmath>

#include "base/text.h"
#include "base/thread_pool.h"
#include "core/crs/epsg.h"
#include "core/dataset.h"
#include "core/drivers/vector/gpkg/blob.h"
#include "core/par.h"
#include "core/sqlite/sql_text.h"
#include "core/vector.h"

namespace gorvex::drivers::gpkg {
namespace {

// Geometries sampled for the z flag, as the full summary samples them.
constexpr size_t kZSample = 100;

struct RowSummary {
  kxvector::GeometryType kind;
  bool has_z = false;
  std::optional<kxvector::BBox> box;
};

// min/max that never prefer a NaN to a number.
double lower(double have, double v) { return std::isnan(have) || v < have ? v : have; }
double upper(double have, double v) { return std::isnan(have) || v > have ? v : have; }

// The row count kept in gpkg_ogr_contents, when the feature-count triggers
// that keep it are in place; none otherwise.
std::optional<uint64_t> kept_count(const sqlite::Db& db, const std::string& table) {
  auto schema = db.schema();
  if (!schema.ok()) return std::nullopt;
  size_t triggers = 0;
  for (const auto& e : *schema)
    if (e.type == "trigger" && (kxbase::ascii_iequals(e.name, "trigger_insert_feature_count_" + table) ||
                                kxbase::ascii_iequals(e.name, "trigger_delete_feature_count_" + table)))
      ++triggers;
  if (triggers != 2) return std::nullopt;
  auto counts = db.table("gpkg_ogr_contents");
  if (!counts.ok()) return std::nullopt;
  for (const auto& row : counts->rows) {
    const sqlite::Value* name = counts->get(row, "table_name");
    if (!name || !name->if_text() || !kxbase::ascii_iequals(*name->if_text(), table)) continue;
    const sqlite::Value* n = counts->get(row, "feature_count");
    if (n && n->if_integer() && *n->if_integer() >= 0) return static_cast<uint64_t>(*n->if_integer());
    return std::nullopt;
  }
  return std::nullopt;
}

// The summary of a layer whose type is declared (or that has no geometry
// column) with its extent from gpkg_contents and its count kept by
// triggers or counted from the leaves' headers; the z flag comes from the
// first geometries, as the full summary samples them. Feature rows beyond
// those are never decoded.
Result<std::optional<LayerSummary>> from_contents(const sqlite::Db& db, const Content& content,
                                                  const sqlite::SchemaEntry& entry, std::optional<size_t> geom_pos,
                                                  std::optional<kxvector::GeometryType> declared) {
  LayerSummary out;
  if (const auto kept = kept_count(db, content.table_name)) {
    out.feature_count = *kept;
  } else {
    KX_ASSIGN_OR_RETURN(sqlite::Db::RowIndex rows, db.row_index(entry.rootpage));
    out.feature_count = rows.rows;
  }
  bool has_z = false;
  size_t sampled = 0;
  if (geom_pos) {
    out.extent = content.extent;
    std::optional<Error> failed;
    KX_RETURN_IF_ERROR(db.visit_first_rows(entry.rootpage, [&](int64_t rowid, std::span<const uint8_t> payload) {
      const sqlite::Value v = sqlite::Db::record_column(payload, *geom_pos);
      const auto* blob = v.if_blob();
      if (!blob) return true;
      auto g = decode_geometry(*blob);
      if (!g.ok()) {
        failed = blob_error(content.table_name, rowid, g.error());
        return false;
      }
      if (!g->has_value()) return true;
      has_z = has_z || vector::geometry_has_z(**g);
      return ++sampled < kZSample;
    }));
    if (failed) return kxbase::Err(std::move(*failed));
  }
  out.geometry_type = vector::geometry_type_name_of(declared, {}, has_z);
  return std::optional<LayerSummary>(std::move(out));
}

}  // namespace

Result<LayerSummary> summarize_layer(const sqlite::Db& db, const Content& content, const std::string& path) {
  const std::string& name = content.table_name;
  const auto sql = db.table_sql(name);
  if (!sql) return kxbase::Err(bad("no table '" + name + "'"));
  const std::vector<sqlite::ColumnType> columns = sqlite::column_types(*sql);
  KX_ASSIGN_OR_RETURN(sqlite::SchemaEntry entry, db.table_entry(name));
  kxvector::Layer layer(name);
  std::optional<size_t> geom_pos;
  if (const auto geom = geometry_column(db, name)) {
    for (size_t i = 0; i < columns.size(); ++i)
      if (kxbase::ascii_iequals(columns[i].name, geom->column)) {
        geom_pos = i;
        break;
      }
    layer.geometry_type = geom->type;
    if (geom->srs_id) set_crs(db, layer, *geom->srs_id);
  }
  const std::optional<size_t> rowid_col = sqlite::rowid_column(*sql);
  for (size_t i = 0; i < columns.size(); ++i) {
    if (i == geom_pos || i == rowid_col) continue;
    const auto [type, width] = field_type(columns[i].type);
    layer.add_field(kxvector::FieldDef(columns[i].name, type, width, 0, true));
  }
  layer = dataset::fix_layer(std::move(layer), path, formats::VectorDriver::GPKG);

  // A declared geometry type and a stored extent answer from the tables of
  // contents and the first rows alone, as the declared type wins anyway.
  if (!geom_pos || (layer.geometry_type && content.extent)) {
    KX_ASSIGN_OR_RETURN(std::optional<LayerSummary> quick, from_contents(db, content, entry, geom_pos, layer.geometry_type));
    if (quick) {
      quick->layer = std::move(layer);
      return std::move(*quick);
    }
  }

  // Only the geometry column of each record is decoded, in place on its page.
  KX_ASSIGN_OR_RETURN(sqlite::Db::RowIndex rows, db.row_index(entry.rootpage));
  std::vector<std::optional<RowSummary>> per_row(rows.rows);
  if (geom_pos) {
    par::Failures failures;
    KX_RETURN_IF_ERROR(db.visit_rows(rows, [&](size_t i, int64_t rowid, std::span<const uint8_t> payload) {
      const sqlite::Value v = sqlite::Db::record_column(payload, *geom_pos);
      const auto* blob = v.if_blob();
      if (!blob) return;
      auto g = decode_geometry(*blob);
      if (!g.ok()) return failures.record(i, blob_error(content.table_name, rowid, g.error()));
      if (!g->has_value()) return;
      const kxvector::Geometry& geometry = **g;
      per_row[i] = RowSummary{geometry.type(), vector::geometry_has_z(geometry), geometry.bbox()};
    }));
    if (auto first = failures.take_first()) return kxbase::Err(std::move(first->second));
  } else {
    KX_RETURN_IF_ERROR(db.visit_rows(rows, [](size_t, int64_t, std::span<const uint8_t>) {}));
  }
  LayerSummary out;
  bool has_z = false;
  size_t sampled = 0;
  std::vector<std::optional<kxvector::GeometryType>> kinds;
  kinds.reserve(per_row.size());
  for (const auto& r : per_row) {
    if (!r) {
      kinds.emplace_back();
      continue;
    }
    kinds.emplace_back(r->kind);
    if (sampled < kZSample) {
      has_z = has_z || r->has_z;
      ++sampled;
    }
    if (!r->box) continue;
    if (!out.extent) {
      out.extent = *r->box;
      continue;
    }
    out.extent->min_x = lower(out.extent->min_x, r->box->min_x);
    out.extent->min_y = lower(out.extent->min_y, r->box->min_y);
    out.extent->max_x = upper(out.extent->max_x, r->box->max_x);
    out.extent->max_y = upper(out.extent->max_y, r->box->max_y);
  }
  out.geometry_type = vector::geometry_type_name_of(layer.geometry_type, kinds, has_z);
  out.feature_count = rows.rows;
  out.layer = std::move(layer);
  return out;
}

Result<std::optional<Summary>> summarize(const std::string& path) {
  crs::epsg::prefetch();
  KX_ASSIGN_OR_RETURN(sqlite::Db db, open_db(path));
  KX_ASSIGN_OR_RETURN(Contents c, contents(db));
  if (c.vector.empty()) return std::optional<Summary>();
  Summary out;
  for (const Content& e : c.vector) {
    KX_ASSIGN_OR_RETURN(LayerSummary s, summarize_layer(db, e, path));
    out.layers.push_back(std::move(s));
  }
  out.raster = std::move(c.raster);
  return std::optional<Summary>(std::move(out));
}

std::vector<std::pair<std::string, std::string>> subdatasets(const std::string& path) {
  auto db = open_db(path);
  if (!db.ok()) return {};
  auto c = contents(*db);
  if (!c.ok()) return {};
  return subdatasets(path, c->raster);
}

std::vector<std::pair<std::string, std::string>> subdatasets(const std::string& path,
                                                             const std::vector<Content>& raster) {
  std::vector<std::pair<std::string, std::string>> out;
  if (raster.size() < 2) return out;
  for (const Content& e : raster)
    out.emplace_back("GPKG:" + path + ":" + e.table_name,
                     e.identifier ? e.table_name + " - " + *e.identifier : e.table_name);
  return out;
}

}  // namespace gorvex::drivers::gpkg
