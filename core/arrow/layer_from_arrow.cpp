#include "core/arrow/layer_from_arrow.h"

#include <algorithm>
#include <atomic>

#include "base/text.h"
#include "core/drivers/vector/wkt/wkt.h"
#include "core/par.h"

namespace gorvex::arrow {

using geoparquet::Json;
using kxvector::Geometry;

namespace {

// Metadata documents nest a few levels; anything deeper than this is refused
// before parsing, like every other recursive input.
constexpr int kMaxJsonDepth = 64;

bool depth_ok(std::string_view text) {
  int depth = 0;
  bool in_string = false, escape = false;
  for (char c : text) {
    if (in_string) {
      if (escape) escape = false;
      else if (c == '\\') escape = true;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxJsonDepth) return false;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return true;
}

// The parsed text; a discarded value when it is not JSON.
Json parse_json(const std::string* text) {
  if (!text || !depth_ok(*text)) return Json(Json::value_t::discarded);
  return Json::parse(*text, nullptr, false);
}

const Json* member(const Json& j, const char* key) {
  if (!j.is_object()) return nullptr;
  auto it = j.find(key);
  return it == j.end() ? nullptr : &*it;
}

std::optional<Json> geoarrow_crs(const Field& f) {
  const Json meta = parse_json(find_metadata(f.metadata, kExtensionMetadata));
  if (meta.is_discarded()) return std::nullopt;
  const Json* crs = member(meta, "crs");
  if (!crs || crs->is_null()) return std::nullopt;
  const Json* type = member(meta, "crs_type");
  if (crs->is_string() && type && type->is_string() && type->get<std::string>() == "srid")
    return Json("EPSG:" + crs->get<std::string>());
  return *crs;
}

std::optional<size_t> field_named(const Schema& s, std::string_view name) {
  for (size_t i = 0; i < s.fields.size(); ++i) {
    if (s.fields[i].name == name) return i;
  }
  return std::nullopt;
}

// A data frame's index named fid (as pandas records it in the schema's
// "pandas" metadata): the feature ids, as readers that give the stored ids
// as the index make it. Either an integer column or a range.
struct FidIndex {
  std::optional<size_t> column;
  int64_t start = 0, step = 1;  // a range index, when there is no column
};
std::optional<FidIndex> fid_index(const Schema& schema) {
  const Json pandas = parse_json(find_metadata(schema.metadata, "pandas"));
  const Json* list = member(pandas, "index_columns");
  if (!list || !list->is_array() || list->size() != 1) return std::nullopt;
  const Json& index = (*list)[0];
  if (index.is_string()) {
    if (!kxbase::ascii_iequals(index.get<std::string>(), "fid")) return std::nullopt;
    const auto k = field_named(schema, index.get<std::string>());
    if (!k || !is_integer(schema.fields[*k].type->id)) return std::nullopt;
    return FidIndex{k};
  }
  const Json* kind = member(index, "kind");
  const Json* name = member(index, "name");
  const Json* start = member(index, "start");
  const Json* step = member(index, "step");
  if (!kind || !kind->is_string() || kind->get<std::string>() != "range" || !name || !name->is_string() ||
      !kxbase::ascii_iequals(name->get<std::string>(), "fid") || !start || !start->is_number_integer() || !step ||
      !step->is_number_integer())
    return std::nullopt;
  return FidIndex{std::nullopt, start->get<int64_t>(), step->get<int64_t>()};
}

bool binary_storage(TypeId id) {
  return id == TypeId::Binary || id == TypeId::LargeBinary || id == TypeId::BinaryView;
}

}  // namespace

Result<std::optional<GeometryColumn>> find_geometry(const Schema& schema) {
  // Stage one: GeoArrow extension names.
  std::optional<GeometryColumn> found;
  for (size_t i = 0; i < schema.fields.size(); ++i) {
    const std::string* ext = find_metadata(schema.fields[i].metadata, kExtensionName);
    if (!ext) continue;
    const std::string lower = ascii_lower(*ext);
    int kind = -1;  // -2: an unsupported GeoArrow type
    if (lower == "ogc.wkb" || lower == "geoarrow.wkb") kind = kWkbColumn;
    else if (lower == "ogc.wkt" || lower == "geoarrow.wkt") kind = kWktColumn;
    else if (lower.starts_with("geoarrow.")) {
      const auto native = native_from_name(std::string_view(lower).substr(9));
      kind = native ? static_cast<int>(*native) : -2;
    }
    if (kind == -1) continue;
    if (!found) {
      if (kind == -2) return kxbase::Err(Error::unsupported("GeoArrow type '" + *ext + "'"));
      found.emplace();
      found->index = i;
      found->kind = static_cast<uint8_t>(kind);
      found->crs = geoarrow_crs(schema.fields[i]);
    }
    found->skip.push_back(i);
  }
  if (found) return found;

  // Stage two: GeoParquet "geo" metadata.
  const Json geo = parse_json(find_metadata(schema.metadata, "geo"));
  if (!geo.is_discarded()) {
    const Json* primary = member(geo, "primary_column");
    const std::string name = primary && primary->is_string() ? primary->get<std::string>() : "geometry";
    if (const auto index = field_named(schema, name)) {
      const Json* columns = member(geo, "columns");
      const Json* column = columns ? member(*columns, name.c_str()) : nullptr;
      const Json* enc = column ? member(*column, "encoding") : nullptr;
      const std::string encoding = ascii_lower(enc && enc->is_string() ? enc->get<std::string>() : "WKB");
      GeometryColumn gc;
      gc.index = *index;
      if (encoding == "wkb") {
        gc.kind = kWkbColumn;
      } else if (const auto native = native_from_name(encoding)) {
        gc.kind = static_cast<uint8_t>(*native);
      } else {
        return kxbase::Err(Error::unsupported("GeoParquet encoding '" + encoding + "'"));
      }
      const Json* crs = column ? member(*column, "crs") : nullptr;
      gc.crs = crs ? *crs : Json("EPSG:4326");
      if (columns && columns->is_object()) {
        for (auto it = columns->begin(); it != columns->end(); ++it) {
          if (const auto k = field_named(schema, it.key())) gc.skip.push_back(*k);
        }
      }
      const Json* covering = column ? member(*column, "covering") : nullptr;
      const Json* bbox = covering ? member(*covering, "bbox") : nullptr;
      if (bbox && bbox->is_object()) {
        for (const Json& v : *bbox) {
          if (v.is_array() && !v.empty() && v[0].is_string()) {
            if (const auto k = field_named(schema, v[0].get<std::string>())) gc.skip.push_back(*k);
          }
        }
      }
      return std::optional<GeometryColumn>(std::move(gc));
    }
  }

  // Stage three: conventional names.
  for (const char* name : {"geometry", "geom", "wkb_geometry", "wkb"}) {
    for (size_t i = 0; i < schema.fields.size(); ++i) {
      const Field& f = schema.fields[i];
      if (kxbase::ascii_iequals(f.name, name) && binary_storage(f.type->id)) {
        GeometryColumn gc;
        gc.index = i;
        gc.kind = kWkbColumn;
        gc.skip.push_back(i);
        return std::optional<GeometryColumn>(std::move(gc));
      }
    }
  }
  return std::optional<GeometryColumn>();
}

Result<std::vector<std::optional<Geometry>>> geometries(const ArrayData& a, bool wkt) {
  std::vector<std::optional<Geometry>> out(static_cast<size_t>(a.length));
  const TypeId id = a.id() == TypeId::Dictionary ? a.type->value_type->id : a.id();
  if (wkt) {
    if (id != TypeId::Utf8 && id != TypeId::LargeUtf8 && id != TypeId::Utf8View) return out;
    for (int64_t i = 0; i < a.length; ++i) {
      const kxvector::FieldValue v = geoparquet::value(a, i, kxvector::FieldType::Text);
      if (const std::string* t = v.if_text()) out[static_cast<size_t>(i)] = drivers::wkt::parse(*t);
    }
    return out;
  }
  if (!binary_storage(id) && id != TypeId::FixedSizeBinary) return out;
  if (a.id() == TypeId::Dictionary) return out;
  for (int64_t i = 0; i < a.length; ++i) {
    if (a.is_null(i)) continue;
    const std::string_view b = a.bytes(i);
    if (b.empty()) continue;
    auto g = Geometry::from_wkb(std::span(reinterpret_cast<const uint8_t*>(b.data()), b.size()));
    if (!g.ok()) return kxbase::Err(Error(std::move(g).error()));
    out[static_cast<size_t>(i)] = std::move(g).value();
  }
  return out;
}

namespace {

// The fields of a schema as attribute columns, the Json extension applied.
// A field whose name is taken already is renamed "{name}_2", "{name}_3", ...
// so that every column keeps its own field and its values stay in line.
void attribute_schema(const Schema& schema, const std::vector<size_t>& skip, kxvector::Layer& layer,
                      std::vector<geoparquet::Column>& columns) {
  for (size_t i = 0; i < schema.fields.size(); ++i) {
    if (std::find(skip.begin(), skip.end(), i) != skip.end()) continue;
    const Field& f = schema.fields[i];
    const size_t before = columns.size();
    kxvector::Layer scratch;
    std::vector<geoparquet::Column> added;
    geoparquet::add_columns(scratch, added, {i}, f.name, *f.type);
    for (size_t k = 0; k < added.size(); ++k) {
      kxvector::FieldDef def = scratch.schema.field(k);
      if (layer.schema.field_index(def.name)) {
        const std::string base = def.name;
        for (size_t n = 2;; ++n) {
          def.name = base + "_" + std::to_string(n);
          if (!layer.schema.field_index(def.name)) break;
        }
      }
      layer.add_field(std::move(def));
      columns.push_back(std::move(added[k]));
    }
    // A Utf8 column tagged arrow.json is a Json field.
    const std::string* ext = find_metadata(f.metadata, kExtensionName);
    if (ext && *ext == kJsonExtension && columns.size() == before + 1 && columns.back().path.size() == 1) {
      columns.back().field_type = kxvector::FieldType::Json;
      kxvector::Schema rebuilt;
      for (size_t k = 0; k < layer.schema.size(); ++k) {
        kxvector::FieldDef def = layer.schema.field(k);
        if (k == columns.size() - 1) def.field_type = kxvector::FieldType::Json;
        rebuilt.add_field(std::move(def));
      }
      layer.schema = std::move(rebuilt);
    }
  }
}

}  // namespace

Result<kxvector::Layer> layer_from_arrow(const Schema& schema, const std::vector<RecordBatch>& batches,
                                         const std::string& name) {
  KX_ASSIGN_OR_RETURN(std::optional<GeometryColumn> gc, find_geometry(schema));
  kxvector::Layer layer(name);
  std::vector<geoparquet::Column> columns;
  const std::optional<FidIndex> fids = fid_index(schema);
  std::vector<size_t> skip = gc ? gc->skip : std::vector<size_t>{};
  if (fids && fids->column) skip.push_back(*fids->column);
  attribute_schema(schema, skip, layer, columns);
  std::atomic<bool> fid_missing = false;

  for (const RecordBatch& b : batches) {
    if (b.columns.size() != schema.fields.size())
      return kxbase::Err(Error::invalid_data("Arrow: a record batch of " + std::to_string(b.columns.size()) +
                                             " columns for a schema of " + std::to_string(schema.fields.size())));
    for (const Array& c : b.columns) {
      if (c->length != b.length)
        return kxbase::Err(Error::invalid_data("Arrow: a record batch of " + std::to_string(b.length) +
                                               " rows with a column of " + std::to_string(c->length)));
    }
  }
  // Geometries of every batch, then the rows; batches are decoded in parallel.
  size_t total = 0;
  std::vector<size_t> first_row;
  for (const RecordBatch& b : batches) {
    first_row.push_back(total);
    total += static_cast<size_t>(b.length);
  }
  layer.features.resize(total);
  std::vector<std::vector<std::string>> seen(batches.size());
  // Chunks of rows: each batch is cut into pieces so that one large batch
  // still spreads over the pool.
  constexpr int64_t kChunk = 16384;
  struct Task {
    size_t batch;
    int64_t begin, end;
  };
  std::vector<Task> tasks;
  for (size_t bi = 0; bi < batches.size(); ++bi) {
    const int64_t rows = static_cast<int64_t>(
        (bi + 1 < batches.size() ? first_row[bi + 1] : total) - first_row[bi]);
    for (int64_t s = 0; s < rows; s += kChunk) tasks.push_back({bi, s, std::min(rows, s + kChunk)});
  }
  std::vector<std::vector<kxvector::GeometryType>> task_types(tasks.size());
  KX_ASSIGN_OR_RETURN(std::vector<bool> done, par::try_map(tasks.size(), [&](size_t t) -> Result<bool> {
    const Task& task = tasks[t];
    const RecordBatch& b = batches[task.batch];
    std::vector<std::optional<Geometry>> geoms;
    if (gc) {
      const Array g = slice(b.columns[gc->index], task.begin, task.end - task.begin);
      if (gc->kind < kWkbColumn) {
        KX_ASSIGN_OR_RETURN(geoms, native_geometries(g, static_cast<Native>(gc->kind)));
      } else {
        KX_ASSIGN_OR_RETURN(geoms, geometries(*g, gc->kind == kWktColumn));
      }
    }
    std::vector<Array> arrays;
    arrays.reserve(columns.size());
    for (const geoparquet::Column& c : columns) arrays.push_back(geoparquet::nested(b, c.path));
    const Array fid_array = fids && fids->column ? b.columns[*fids->column] : Array();
    std::vector<kxvector::GeometryType>& types = task_types[t];
    for (int64_t r = task.begin; r < task.end; ++r) {
      kxvector::Feature& f = layer.features[first_row[task.batch] + static_cast<size_t>(r)];
      f.fid = first_row[task.batch] + static_cast<size_t>(r);
      if (fids && fids->column) {
        const auto v = geoparquet::value(*fid_array, r, kxvector::FieldType::Integer);
        if (const int64_t* id = v.if_integer()) f.fid = static_cast<uint64_t>(*id);
        else fid_missing = true;
      } else if (fids) {
        f.fid = static_cast<uint64_t>(fids->start) + static_cast<uint64_t>(fids->step) * f.fid;
      }
      if (gc) {
        auto& g = geoms[static_cast<size_t>(r - task.begin)];
        if (g) {
          if (std::find(types.begin(), types.end(), g->type()) == types.end()) types.push_back(g->type());
          f.geometry = std::move(g);
        }
      }
      f.attributes.reserve(columns.size());
      for (size_t j = 0; j < columns.size(); ++j)
        f.attributes.push_back(geoparquet::value(*arrays[j], r, columns[j].field_type));
    }
    return true;
  }));
  (void)done;
  // An index with a missing id numbers the rows instead.
  if (fid_missing)
    for (size_t i = 0; i < layer.features.size(); ++i) layer.features[i].fid = i;

  if (gc) {
    if (gc->crs) geoparquet::apply_crs(layer, *gc->crs);
    if (gc->kind < kWkbColumn) {
      layer.geometry_type = static_cast<kxvector::GeometryType>(gc->kind);
    } else {
      std::vector<std::string> names;
      for (const auto& types : task_types) {
        for (kxvector::GeometryType t : types) {
          const std::string n(kxvector::geometry_type_name(t));
          if (std::find(names.begin(), names.end(), n) == names.end()) names.push_back(n);
        }
      }
      layer.geometry_type = names.empty() ? std::nullopt : geoparquet::declared_type(names);
    }
  }
  return layer;
}

}  // namespace gorvex::arrow
