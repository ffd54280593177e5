#include "core/tiles/mbtiles.h"

#include <algorithm>
#include <charconv>

#include "base/number_format.h"
#include "base/text.h"
#include "core/sqlite/db.h"
#include "core/sqlite/writer.h"

namespace gorvex::tiles {
namespace {

std::optional<int64_t> integer_cell(const sqlite::Table& t, const std::vector<sqlite::Value>& row,
                                    std::string_view column) {
  const sqlite::Value* v = t.get(row, column);
  if (!v) return std::nullopt;
  return v->as_i64();
}

// The XYZ key of a stored (zoom, column, TMS row), or none when the row is
// not usable.
std::optional<TileId> key_of(std::optional<int64_t> z, std::optional<int64_t> col, std::optional<int64_t> row) {
  if (!z || !col || !row) return std::nullopt;
  if (*z < 0 || *z > 30 || *col < 0 || *row < 0 || *row >= (int64_t(1) << *z)) return std::nullopt;
  return TileId{static_cast<uint8_t>(*z), static_cast<uint32_t>(*col & 0xffffffff),
                static_cast<uint32_t>((int64_t(1) << *z) - 1 - *row)};
}

std::string value_text(const sqlite::Value* v) {
  if (!v) return {};
  if (const auto* i = v->if_integer()) return std::to_string(*i);
  if (const auto* r = v->if_real()) return kxbase::format_shortest(*r);
  if (const auto* t = v->if_text()) return *t;
  return {};
}

// An unsigned 8-bit zoom: optional "+", decimal digits, at most 255.
std::optional<uint8_t> read_zoom(std::string_view text) {
  text = kxbase::ascii_trim(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  unsigned v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + unsigned(c - '0');
    if (v > 255) return std::nullopt;
  }
  return static_cast<uint8_t>(v);
}

const std::string* first_row(const std::vector<std::pair<std::string, std::string>>& rows, std::string_view name) {
  for (const auto& [k, v] : rows)
    if (k == name) return &v;
  return nullptr;
}

}  // namespace

namespace mbtiles {

std::string id_key(const sqlite::Value& v) {
  if (const auto* i = v.if_integer()) return std::to_string(*i);
  if (const auto* r = v.if_real()) return kxbase::format_shortest(*r);
  if (const auto* t = v.if_text()) return *t;
  if (const auto* b = v.if_blob()) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(b->size() * 2);
    for (uint8_t c : *b) {
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
    return out;
  }
  return {};
}

Result<std::vector<uint8_t>> write(std::span<const std::pair<std::string, std::string>> metadata,
                                   std::vector<OutTile> tiles) {
  std::vector<size_t> order(tiles.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  auto key = [&](size_t i) { return std::make_tuple(tiles[i].z, tiles[i].x, tiles[i].y); };
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return key(a) < key(b); });
  sqlite::writer::Table meta{"metadata", "CREATE TABLE metadata (name TEXT, value TEXT)", {}, {}};
  int64_t rowid = 0;
  for (const auto& [name, value] : metadata)
    meta.rows.emplace_back(++rowid, std::vector<sqlite::Value>{sqlite::Value(name), sqlite::Value(value)});
  sqlite::writer::Table rows{"tiles",
                             "CREATE TABLE tiles (zoom_level INTEGER NOT NULL,tile_column INTEGER NOT NULL,"
                             "tile_row INTEGER NOT NULL,tile_data BLOB NOT NULL,UNIQUE (zoom_level, tile_column, "
                             "tile_row) )",
                             {},
                             {{0, 1, 2}}};
  rows.rows.reserve(tiles.size());
  rowid = 0;
  for (size_t k = 0; k < order.size(); ++k) {
    OutTile& t = tiles[order[k]];
    const std::string name = std::to_string(t.z) + "/" + std::to_string(t.x) + "/" + std::to_string(t.y);
    if (t.z > 30 || t.y >= (uint32_t(1) << t.z))
      return kxbase::Err(Error::invalid_argument("MBTiles: tile " + name + " is outside the tile grid"));
    // A repeated key would give two rows under the table's UNIQUE index.
    if (k > 0 && key(order[k - 1]) == key(order[k]))
      return kxbase::Err(Error::invalid_argument("MBTiles: tile " + name + " is listed twice"));
    const int64_t tms = (int64_t(1) << t.z) - 1 - int64_t(t.y);
    rows.rows.emplace_back(++rowid, std::vector<sqlite::Value>{sqlite::Value(int64_t(t.z)), sqlite::Value(int64_t(t.x)),
                                                               sqlite::Value(tms), sqlite::Value(std::move(t.data))});
  }
  std::vector<sqlite::writer::Table> tables;
  tables.push_back(std::move(meta));
  tables.push_back(std::move(rows));
  return sqlite::writer::write_database_with_indexes(tables, {}, {}, 0, 0);
}

}  // namespace mbtiles

Result<MbTiles> MbTiles::from_bytes(std::vector<uint8_t> bytes) {
  KX_ASSIGN_OR_RETURN(sqlite::Db db, sqlite::Db::open(std::move(bytes)));
  MbTiles out;
  auto meta = db.table("metadata");
  if (!meta.ok()) return kxbase::Err(Error::invalid_data("MBTiles: no metadata table"));
  for (const auto& row : meta->rows) {
    const sqlite::Value* name = meta->get(row, "name");
    if (!name || !name->if_text()) continue;
    out.metadata_.emplace_back(*name->if_text(), value_text(meta->get(row, "value")));
  }
  KX_ASSIGN_OR_RETURN(std::vector<sqlite::SchemaEntry> schema, db.schema());
  const bool view = std::any_of(schema.begin(), schema.end(), [](const sqlite::SchemaEntry& e) {
    return e.type == "view" && kxbase::ascii_iequals(e.name, "tiles");
  });
  if (!view) {
    auto tiles = db.table("tiles");
    if (!tiles.ok()) return kxbase::Err(Error::invalid_data("MBTiles: no tiles table"));
    out.tiles_.reserve(tiles->rows.size());
    for (auto& row : tiles->rows) {
      const auto key = key_of(integer_cell(*tiles, row, "zoom_level"), integer_cell(*tiles, row, "tile_column"),
                              integer_cell(*tiles, row, "tile_row"));
      sqlite::Value* data = const_cast<sqlite::Value*>(tiles->get(row, "tile_data"));
      if (!key || !data || !data->if_blob()) continue;
      out.tiles_[*key] = std::move(*std::get_if<sqlite::Bytes>(data));
    }
    return out;
  }
  KX_ASSIGN_OR_RETURN(sqlite::Table map, db.table("map"));
  KX_ASSIGN_OR_RETURN(sqlite::Table images, db.table("images"));
  std::unordered_map<std::string, const sqlite::Value*> index;
  const auto id_col = images.column_index("tile_id");
  const auto data_col = images.column_index("tile_data");
  if (id_col && data_col)
    for (const auto& row : images.rows) {
      if (*id_col >= row.size() || *data_col >= row.size()) continue;
      index[mbtiles::id_key(row[*id_col])] = &row[*data_col];
    }
  out.tiles_.reserve(map.rows.size());
  for (const auto& row : map.rows) {
    const sqlite::Value* id = map.get(row, "tile_id");
    if (!id) continue;
    const auto found = index.find(mbtiles::id_key(*id));
    if (found == index.end() || !found->second->if_blob()) continue;
    const auto key = key_of(integer_cell(map, row, "zoom_level"), integer_cell(map, row, "tile_column"),
                            integer_cell(map, row, "tile_row"));
    if (!key) continue;
    // One image may serve many map rows: copied, not moved.
    out.tiles_[*key] = *found->second->if_blob();
  }
  return out;
}

std::optional<std::pair<uint8_t, uint8_t>> MbTiles::zoom_range() const {
  const std::string* lo = first_row(metadata_, "minzoom");
  const std::string* hi = first_row(metadata_, "maxzoom");
  const auto a = lo ? read_zoom(*lo) : std::nullopt;
  const auto b = hi ? read_zoom(*hi) : std::nullopt;
  if (a && b) return std::make_pair(*a, *b);
  if (tiles_.empty()) return std::nullopt;
  uint8_t mn = 255, mx = 0;
  for (const auto& [k, v] : tiles_) {
    mn = std::min(mn, k.z);
    mx = std::max(mx, k.z);
  }
  return std::make_pair(mn, mx);
}

std::vector<std::pair<uint32_t, uint32_t>> MbTiles::tiles_at_zoom(uint8_t z) const {
  std::vector<std::pair<uint32_t, uint32_t>> out;
  for (const auto& [k, v] : tiles_)
    if (k.z == z) out.emplace_back(k.x, k.y);
  std::sort(out.begin(), out.end());
  return out;
}

const std::vector<uint8_t>* MbTiles::any_tile(uint8_t z) const {
  const std::vector<uint8_t>* best = nullptr;
  std::pair<uint32_t, uint32_t> at{};
  for (const auto& [k, v] : tiles_)
    if (k.z == z && (!best || std::make_pair(k.x, k.y) < at)) {
      best = &v;
      at = {k.x, k.y};
    }
  return best;
}

const std::vector<uint8_t>* MbTiles::tile(const TileId& key) const {
  auto it = tiles_.find(key);
  return it == tiles_.end() ? nullptr : &it->second;
}

}  // namespace gorvex::tiles
