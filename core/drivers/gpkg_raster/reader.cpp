#include <array>
#include <cctype>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <tuple>
#include <mutex>

#include "base/huge_pages.h"
#include "base/text.h"
#include "base/thread_pool.h"
#include "core/drivers/common/crs_text.h"
#include "core/drivers/common/memory_limit.h"
#include "core/drivers/common/side_files.h"
#include "core/cog/cut.h"
#include "core/cog/place.h"
#include "core/drivers/gpkg_raster/gpkg_raster.h"
#include "core/drivers/vector/gpkg/reader.h"
#include "core/drivers/vector/gpkg/summary.h"
#include "core/par.h"
#include "core/sqlite/sql_text.h"
#include "projection_lib/bridges/raster_crs.h"
#include "raster_lib/sample_convert.h"

namespace gorvex::drivers::gpkg_raster {
namespace {

using kxraster::DataType;
using sqlite::Table;
using sqlite::Value;

std::optional<int64_t> int_of(const Table& t, const std::vector<Value>& row, std::string_view column) {
  const Value* v = t.get(row, column);
  return v ? v->as_i64() : std::nullopt;
}
std::optional<double> num_of(const Table& t, const std::vector<Value>& row, std::string_view column) {
  const Value* v = t.get(row, column);
  return v ? sqlite::as_f64(*v) : std::nullopt;
}
const std::string* text_of(const Table& t, const std::vector<Value>& row, std::string_view column) {
  const Value* v = t.get(row, column);
  return v ? v->if_text() : nullptr;
}
bool text_is(const Table& t, const std::vector<Value>& row, std::string_view column, std::string_view want) {
  const std::string* s = text_of(t, row, column);
  return s && *s == want;
}

// Truncation toward zero into an unsigned size; negative and NaN give 0.
uint64_t saturating_u64(double v) {
  if (!(v > 0)) return 0;
  if (v >= 18446744073709551615.0) return UINT64_MAX;
  return uint64_t(v);
}

// The value of `<MDI key="KEY">` in the metadata documents of the table.
std::optional<std::string> metadata_item(const std::optional<Table>& md, const std::vector<int64_t>& ids,
                                         const std::string& key) {
  if (!md) return std::nullopt;
  const std::string pattern = "<MDI key=\"" + key + "\">";
  for (const auto& row : md->rows) {
    if (!ids.empty()) {
      const auto id = int_of(*md, row, "id");
      if (!id || std::find(ids.begin(), ids.end(), *id) == ids.end()) continue;
    }
    const std::string* text = text_of(*md, row, "metadata");
    if (!text) continue;
    const size_t at = text->find(pattern);
    if (at == std::string::npos) continue;
    const size_t begin = at + pattern.size();
    return text->substr(begin, text->find('<', begin) - begin);
  }
  return std::nullopt;
}

// "BAND_COUNT": an unsigned decimal with an optional '+', clamped to 1..4;
// 4 when absent or unparsable.
size_t band_count_hint(const std::optional<std::string>& item) {
  if (!item) return 4;
  std::string_view s = *item;
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return 4;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9' || v > (UINT64_MAX - 9) / 10) return 4;
    v = v * 10 + uint64_t(c - '0');
  }
  return v == 0 ? 1 : std::min<uint64_t>(v, 4);
}

kxraster::CrsInfo crs_of(const sqlite::Db& db, std::optional<int64_t> srs_id) {
  if (!srs_id) return {};
  auto srs = db.table("gpkg_spatial_ref_sys");
  if (!srs.ok()) return {};
  for (const auto& row : srs->rows) {
    if (int_of(*srs, row, "srs_id") != srs_id) continue;
    const std::string* org = text_of(*srs, row, "organization");
    const auto code = int_of(*srs, row, "organization_coordsys_id");
    if (org && org->size() == 4 && kxbase::ascii_iequals(*org, "epsg") && code && *code > 0 && *code <= UINT32_MAX)
      return kxraster::crs_info_from_epsg(uint32_t(*code));
    if (const std::string* def = text_of(*srs, row, "definition"))
      return common::crs_from_text(*def).value_or(kxraster::CrsInfo{});
    return {};
  }
  return {};
}

size_t sample_size(DataType t) {
  switch (t) {
    case DataType::U8: return 1;
    case DataType::U16: case DataType::I16: return 2;
    default: return 4;
  }
}

// The mosaic must fit in memory: refused before anything is allocated.
Result<void> check_size(const std::string& path, uint64_t w, uint64_t h, uint64_t bands, DataType t) {
  const bool fits = w == 0 || h == 0 ||
                    (h <= UINT64_MAX / w && common::fits_in_memory(w * h, sample_size(t) * std::max<uint64_t>(bands, 1)));
  if (!fits)
    return kxbase::Err(Error::invalid_data(path + ": a raster of " + std::to_string(w) + " × " + std::to_string(h) +
                                           " cells does not fit in memory"));
  return {};
}

struct Grid {
  uint64_t width = 0, height = 0;
  int64_t col_off = 0, row_off = 0;
  int64_t tile_width = 256, tile_height = 256;
};

struct Coverage {
  double scale = 1, offset = 0;
  // An integer coverage's tile-scaled codes are whole numbers: a tile
  // stretched by a scale that is not 1 is rounded back to them.
  bool integer = false;
  std::optional<double> raw_null;
  std::optional<double> nodata;
  // Per-tile scale and offset by tile id (the first row of the table wins).
  std::map<int64_t, std::pair<double, double>> tile_scaling;
};

// An 8-bit tile holding all its samples, whose bands are picked as it is copied.
bool direct(const Tile& t) {
  const auto* v = std::get_if<std::vector<uint8_t>>(&t.samples);
  return v && t.channels >= 1 && t.channels <= 4 && v->size() == size_t(t.width) * t.height * t.channels;
}

// The source channel of each wanted band, as select_bands picks it: gray
// spreads to R, G and B; -1 is an opaque alpha (255).
std::array<int, 4> direct_bands(size_t channels, size_t wanted) {
  const bool colour = channels >= 3;
  const int r = 0, g = colour ? 1 : 0, b = colour ? 2 : 0;
  const int a = channels == 2 ? 1 : channels >= 4 ? 3 : -1;
  switch (wanted) {
    case 1: return {r, -1, -1, -1};
    case 2: return {r, a, -1, -1};
    case 3: return {r, g, b, -1};
    default: return {r, g, b, a};
  }
}

// One row of the tile table as the mosaic needs it.
struct TileRow {
  std::optional<int64_t> zoom, column, row, id;
  std::optional<Tile> tile;  // decoded when the row belongs to the zoom level and lands in the raster
  bool decoded = false;      // a tile of the zoom level, landing or not
  size_t channels = 0;       // its channel count after band selection
};

// The tile table's rows in stored order, and a copy of the blob of each tile
// of zoom `z` to decode (all of them, or with `only_landing` those that land
// in the raster), read straight from the database pages (no copy of the table).
struct StoredTiles {
  std::vector<TileRow> rows;
  std::vector<std::vector<uint8_t>> blobs;
  std::vector<uint8_t> wanted;
  std::optional<std::pair<size_t, Error>> bad_record;  // the first row whose record is cut short
  bool any_wanted() const { return std::find(wanted.begin(), wanted.end(), 1) != wanted.end(); }
};

template <class Lands>
Result<StoredTiles> stored_tiles(const sqlite::Db& db, const std::string& table, int64_t z, const Lands& lands,
                                 bool only_landing, bool keep_blobs = true) {
  KX_ASSIGN_OR_RETURN(sqlite::SchemaEntry entry, db.table_entry(table));
  const std::vector<sqlite::ColumnType> columns = sqlite::column_types(entry.sql);
  const std::optional<size_t> rowid_col = sqlite::rowid_column(entry.sql);
  auto index = [&](std::string_view name) -> std::optional<size_t> {
    for (size_t i = 0; i < columns.size(); ++i)
      if (kxbase::ascii_iequals(columns[i].name, name)) return i;
    return std::nullopt;
  };
  const auto zoom_i = index("zoom_level"), col_i = index("tile_column"), row_i = index("tile_row");
  const auto data_i = index("tile_data"), id_i = index("id");
  KX_ASSIGN_OR_RETURN(sqlite::Db::RowIndex rows, db.row_index(entry.rootpage));
  StoredTiles st;
  st.rows.resize(rows.rows);
  st.blobs.resize(rows.rows);
  st.wanted.assign(rows.rows, 0);
  par::Failures failures;
  KX_RETURN_IF_ERROR(db.visit_rows(rows, [&](size_t n, int64_t rowid, std::span<const uint8_t> payload) {
    const sqlite::Db::RecordHeader h = sqlite::Db::record_types(payload);
    // Where each column's body starts in the payload.
    std::vector<size_t> offsets(h.types.size());
    size_t at = h.header_len;
    for (size_t k = 0; k < h.types.size(); ++k) {
      offsets[k] = at;
      at += sqlite::Db::serial_size(h.types[k]);
    }
    auto integer = [&](std::optional<size_t> k) -> std::optional<int64_t> {
      if (!k) return std::nullopt;
      if (*k == rowid_col) return rowid;
      if (*k >= h.types.size()) return std::nullopt;
      return sqlite::Db::value(payload, h.types[*k], offsets[*k]).first.as_i64();
    };
    TileRow& r = st.rows[n];
    r.zoom = integer(zoom_i), r.column = integer(col_i), r.row = integer(row_i), r.id = integer(id_i);
    if (r.zoom != z || !r.column || !r.row || !data_i || *data_i >= h.types.size()) return;
    if (only_landing && !lands(*r.column, *r.row)) return;
    const uint64_t type = h.types[*data_i];
    if (type < 12 || type % 2 != 0) return;  // not a blob
    const size_t size = size_t((type - 12) / 2), off = offsets[*data_i];
    if (off > payload.size() || payload.size() - off < size) return failures.record(n, sqlite::sqlite_error("record"));
    if (keep_blobs)
      st.blobs[n].assign(payload.begin() + std::ptrdiff_t(off), payload.begin() + std::ptrdiff_t(off + size));
    st.wanted[n] = 1;
  }));
  st.bad_record = failures.take_first();
  return st;
}

// The wanted tiles decoded on the worker pool, one task per tile (rows
// share leaf pages, a tile's bytes live in overflow pages). A tile that
// cannot be decoded fails the read; the first in stored order wins. A tile
// that lands is handed to `place_now` when given and it is the last stored
// for its position (the one the mosaic shows), while its pixels are still
// in cache; otherwise it is kept in its row.
template <class Prepare, class Lands>
Result<std::vector<TileRow>> decode_tiles(StoredTiles st, const Prepare& prepare, const Lands& lands,
                                          const std::function<void(const TileRow&, const Tile&)>* place_now) {
  std::vector<TileRow>& out = st.rows;
  std::vector<uint8_t> shown(out.size(), 0);
  if (place_now) {
    std::map<std::pair<int64_t, int64_t>, size_t> last;
    for (size_t n = 0; n < out.size(); ++n)
      if (st.wanted[n] && lands(*out[n].column, *out[n].row)) last[{*out[n].column, *out[n].row}] = n;
    for (const auto& [pos, n] : last) shown[n] = 1;
  }
  // A cut record fails the read too, unless a tile stored before it does.
  par::Failures failures;
  if (st.bad_record) failures.record(st.bad_record->first, std::move(st.bad_record->second));
  kxbase::global_pool().parallel_for(out.size(), [&](size_t n) {
    if (!st.wanted[n]) return;
    TileRow& r = out[n];
    std::vector<uint8_t> blob = std::move(st.blobs[n]);
    auto t = prepare(std::span<const uint8_t>(blob));
    if (!t.ok()) return failures.record(n, std::move(t).error());
    r.decoded = true;
    r.channels = t->channels;
    // A tile wholly outside the raster is decoded (its damage still counts)
    // but not kept.
    if (!lands(*r.column, *r.row)) return;
    if (place_now) {
      if (shown[n]) (*place_now)(r, *t);
      return;
    }
    r.tile = std::move(*t);
  });
  if (auto f = failures.take_first()) return kxbase::Err(std::move(f->second));
  return std::move(out);
}

// Tiles placed into a mosaic of sample type T. Every position keeps the last
// tile stored for it, so tiles are copied in parallel without two tiles ever
// writing the same cell.
template <class T>
Result<kxraster::RasterData> mosaic(const sqlite::Db& db, const std::string& table, int64_t z, const Grid& g,
                                    bool coverage, const Coverage& cov, size_t hint, double fill,
                                    const std::string& path, DataType type, std::optional<size_t> fixed_bands) {
  // Whole 8-bit image tiles keep their channels: the bands are picked while
  // they are copied (see direct_bands), saving a pass over every tile.
  auto prepare = [&](std::span<const uint8_t> blob) -> Result<Tile> {
    KX_ASSIGN_OR_RETURN(Tile t, decode_tile(blob));
    if (!coverage && !direct(t)) return select_bands(std::move(t), hint);
    return t;
  };
  auto lands = [&](int64_t col, int64_t row) {
    const double y0 = double(row) * double(g.tile_height) - double(g.row_off);
    const double x0 = double(col) * double(g.tile_width) - double(g.col_off);
    return y0 < double(g.height) && y0 + double(g.tile_height) > 0 && x0 < double(g.width) &&
           x0 + double(g.tile_width) > 0;
  };
  // A window read (fixed_bands) decodes only the tiles that land in it.
  KX_ASSIGN_OR_RETURN(StoredTiles wanted, stored_tiles(db, table, z, lands, fixed_bands.has_value()));
  // Image tiles fill as many bands as the metadata says, known before any
  // tile is decoded: the mosaic is made first and each tile placed by the
  // thread that decoded it. A coverage takes its band count from its first
  // tile, so its tiles are kept and placed after.
  const bool place_early = !coverage && wanted.any_wanted();
  size_t bands = fixed_bands ? *fixed_bands : hint;
  std::vector<T> out;
  // The mosaic on huge pages where the kernel has them: a fault per 4 KiB
  // page cost more than filling it.
  auto make_out = [&] {
    const size_t n = g.width * g.height * std::max<size_t>(bands, 1);
    out.reserve(n);
    kxbase::advise_huge_pages(out.data(), n * sizeof(T));
    out.assign(n, kxraster::sample_from_f64<T>(fill));
  };
  if (place_early) {
    KX_RETURN_IF_ERROR(check_size(path, g.width, g.height, bands, type));
    make_out();
  }

  auto place = [&](const TileRow& row, const Tile& t) {
    const int64_t col = *row.column, trow = *row.row;
    double tile_scale = 1, tile_offset = 0;
    if (coverage && row.id)
      if (auto it = cov.tile_scaling.find(*row.id); it != cov.tile_scaling.end())
        std::tie(tile_scale, tile_offset) = it->second;
    const size_t tb = t.channels;
    const int64_t rows = std::min<int64_t>(g.tile_height, t.height), cols = std::min<int64_t>(g.tile_width, t.width);
    if (rows <= 0 || cols <= 0) return;
    // Saturating products: a hostile tile index lands far outside.
    const double y0 = double(trow) * double(g.tile_height) - double(g.row_off);
    const double x0 = double(col) * double(g.tile_width) - double(g.col_off);
    if constexpr (std::is_same_v<T, uint8_t>) {
      if (!coverage && direct(t)) {
        // The rows and columns of the tile that land inside the raster.
        const double r0 = std::max(0.0, -y0), r1 = std::min(double(rows), double(g.height) - y0);
        const double c0 = std::max(0.0, -x0), c1 = std::min(double(cols), double(g.width) - x0);
        if (r0 >= r1 || c0 >= c1) return;
        const auto& src = std::get<std::vector<uint8_t>>(t.samples);
        const std::array<int, 4> pick = direct_bands(tb, bands);
        const size_t cb = size_t(c0), ce = size_t(c1), plane = g.width * g.height;
        for (size_t r = size_t(r0); r < size_t(r1); ++r) {
          const size_t dst_row = size_t(y0 + double(r)) * g.width + size_t(x0 + double(cb));
          const uint8_t* in = src.data() + (r * t.width + cb) * tb;
          if (tb == 3 && bands >= 3) {
            // RGB tiles into RGB(A) planes: the row split by byte shuffles.
            uint8_t* const to[3] = {out.data() + dst_row, out.data() + plane + dst_row,
                                    out.data() + 2 * plane + dst_row};
            cog::detail::split_pixels<uint8_t, 3>(in, to, ce - cb);
            if (bands == 4) std::fill_n(out.data() + 3 * plane + dst_row, ce - cb, uint8_t(255));
            continue;
          }
          for (size_t b = 0; b < bands; ++b) {
            uint8_t* o = out.data() + b * plane + dst_row;
            if (pick[b] < 0) {
              std::fill(o, o + (ce - cb), uint8_t(255));
              continue;
            }
            const uint8_t* i = in + pick[b];
            for (size_t c = 0; c < ce - cb; ++c) o[c] = i[c * tb];
          }
        }
        return;
      }
    }
    const size_t nb = std::min(tb, bands);
    std::visit(
        [&](const auto& samples) {
          for (int64_t r = 0; r < rows; ++r) {
            const double y = y0 + double(r);
            if (y < 0 || y >= double(g.height)) continue;
            for (int64_t c = 0; c < cols; ++c) {
              const double x = x0 + double(c);
              if (x < 0 || x >= double(g.width)) continue;
              const size_t base = tb * (size_t(r) * t.width + size_t(c));
              const size_t dst = size_t(y) * g.width + size_t(x);
              for (size_t b = 0; b < nb && base + b < samples.size(); ++b) {
                const double s = double(samples[base + b]);
                double v = s;
                if (coverage) {
                  if (cov.raw_null && s == *cov.raw_null) v = cov.nodata.value_or(s);
                  else {
                    v = s * tile_scale + tile_offset;
                    if (cov.integer) v = std::round(v);
                    v = v * cov.scale + cov.offset;
                  }
                }
                out[b * g.height * g.width + dst] = kxraster::sample_from_f64<T>(v);
              }
            }
          }
        },
        t.samples);
  };
  const std::function<void(const TileRow&, const Tile&)> place_now = place;
  KX_ASSIGN_OR_RETURN(std::vector<TileRow> stored,
                      decode_tiles(std::move(wanted), prepare, lands, place_early ? &place_now : nullptr));
  if (place_early) return kxraster::RasterData(std::move(out));
  size_t first = 0;
  while (first < stored.size() && !stored[first].decoded) ++first;
  if (first == stored.size() && fixed_bands) {
    KX_RETURN_IF_ERROR(check_size(path, g.width, g.height, *fixed_bands, type));
    return kxraster::RasterData(
        std::vector<T>(g.width * g.height * std::max<size_t>(*fixed_bands, 1), kxraster::sample_from_f64<T>(fill)));
  }
  if (first == stored.size()) return kxraster::RasterData(std::vector<T>(g.width * g.height, T(0)));
  bands = fixed_bands ? *fixed_bands : coverage ? stored[first].channels : hint;
  KX_RETURN_IF_ERROR(check_size(path, g.width, g.height, bands, type));
  make_out();
  std::vector<size_t> placed;  // row numbers of the tiles that land, stored order
  {
    std::map<std::pair<int64_t, int64_t>, size_t> last;
    for (size_t n = 0; n < stored.size(); ++n)
      if (stored[n].tile) last[{*stored[n].column, *stored[n].row}] = n;
    for (const auto& [pos, n] : last) placed.push_back(n);
    std::sort(placed.begin(), placed.end());
  }
  kxbase::global_pool().parallel_for(placed.size(), [&](size_t k) { place(stored[placed[k]], *stored[placed[k]].tile); });
  return kxraster::RasterData(std::move(out));
}

// Everything the headers of a raster table say, read before any tile.
struct Plan {
  std::string table;
  int64_t z = 0;
  Grid g;
  bool coverage = false;
  Coverage cov;
  DataType type = DataType::U8;
  size_t hint = 4;
  std::optional<double> nodata;
  common::GeoTransform gt{};
  std::optional<int64_t> srs_id;
};

Result<Plan> plan_of(const sqlite::Db& db, const std::optional<std::string>& wanted, const std::string& path) {
  auto fail = [&](const std::string& what) { return kxbase::Err(Error::invalid_data(path + ": " + what)); };
  KX_ASSIGN_OR_RETURN(Table contents, db.table("gpkg_contents"));
  const std::vector<Value>* content = nullptr;
  for (const auto& row : contents.rows) {
    if (!text_is(contents, row, "data_type", "tiles") && !text_is(contents, row, "data_type", "2d-gridded-coverage"))
      continue;
    if (wanted) {
      const std::string* name = text_of(contents, row, "table_name");
      if (!name || !kxbase::ascii_iequals(*name, *wanted)) continue;
    }
    content = &row;
    break;
  }
  if (!content) return fail(wanted ? "no raster table '" + *wanted + "'" : "no raster tables");
  const std::string table = text_of(contents, *content, "table_name") ? *text_of(contents, *content, "table_name") : "";
  const bool coverage = text_is(contents, *content, "data_type", "2d-gridded-coverage");

  KX_ASSIGN_OR_RETURN(Table sets, db.table("gpkg_tile_matrix_set"));
  const std::vector<Value>* set = nullptr;
  for (const auto& row : sets.rows)
    if (text_is(sets, row, "table_name", table)) {
      set = &row;
      break;
    }
  if (!set) return fail("no tile matrix set");
  const double tms_min_x = num_of(sets, *set, "min_x").value_or(0), tms_max_y = num_of(sets, *set, "max_y").value_or(0);
  const double min_x = num_of(contents, *content, "min_x").value_or(tms_min_x);
  const double max_y = num_of(contents, *content, "max_y").value_or(tms_max_y);
  const double min_y =
      num_of(contents, *content, "min_y").value_or(num_of(sets, *set, "min_y").value_or(0));
  const double max_x =
      num_of(contents, *content, "max_x").value_or(num_of(sets, *set, "max_x").value_or(0));
  std::optional<int64_t> srs_id = int_of(sets, *set, "srs_id");
  if (!srs_id) srs_id = int_of(contents, *content, "srs_id");

  KX_ASSIGN_OR_RETURN(Table matrices, db.table("gpkg_tile_matrix"));
  const std::vector<Value>* matrix = nullptr;
  int64_t best = 0;
  for (const auto& row : matrices.rows) {
    if (!text_is(matrices, row, "table_name", table)) continue;
    const int64_t z = int_of(matrices, row, "zoom_level").value_or(-1);
    if (!matrix || z >= best) matrix = &row, best = z;
  }
  if (!matrix) return fail("no tile matrix");
  const int64_t z = int_of(matrices, *matrix, "zoom_level").value_or(0);
  Grid g;
  g.tile_width = int_of(matrices, *matrix, "tile_width").value_or(256);
  g.tile_height = int_of(matrices, *matrix, "tile_height").value_or(256);
  const std::optional<double> px = num_of(matrices, *matrix, "pixel_x_size");
  const std::optional<double> py = num_of(matrices, *matrix, "pixel_y_size");
  // A pixel size that is missing, 0, negative or not finite gives no grid;
  // it is refused before anything is sized from it.
  if (!px || !py || !(*px > 0) || !(*py > 0) || !std::isfinite(*px) || !std::isfinite(*py)) return fail("no pixel size");
  g.width = saturating_u64((max_x - min_x) / *px + 0.5);
  g.height = saturating_u64((max_y - min_y) / *py + 0.5);
  // The extent is a claim of the table, not of the tiles stored: an empty
  // area is fine, but a grid no raster reader can address is refused before
  // anything walks it.
  constexpr uint64_t kMaxSide = uint64_t(std::numeric_limits<int32_t>::max());
  if (g.width > kMaxSide || g.height > kMaxSide)
    return fail("the extent and pixel size give a raster of " + std::to_string(g.width) + " × " +
                std::to_string(g.height) + " cells, beyond " + std::to_string(kMaxSide) + " a side");
  g.col_off = sqlite::saturating_i64(std::floor((min_x - tms_min_x) / *px + 0.5));
  g.row_off = sqlite::saturating_i64(std::floor((tms_max_y - max_y) / *py + 0.5));

  Coverage cov;
  DataType type = DataType::U8;
  if (coverage) {
    KX_ASSIGN_OR_RETURN(Table anc, db.table("gpkg_2d_gridded_coverage_ancillary"));
    std::optional<double> data_null;
    bool integer = true;
    for (const auto& row : anc.rows) {
      if (!text_is(anc, row, "tile_matrix_set_name", table)) continue;
      cov.scale = num_of(anc, row, "scale").value_or(1);
      cov.offset = num_of(anc, row, "offset").value_or(0);
      data_null = num_of(anc, row, "data_null");
      integer = !text_is(anc, row, "datatype", "float");
      break;
    }
    cov.integer = integer;
    if (auto t = db.table("gpkg_2d_gridded_tile_ancillary"); t.ok())
      for (const auto& row : t->rows) {
        const auto id = int_of(*t, row, "tpudt_id");
        if (id && text_is(*t, row, "tpudt_name", table))
          cov.tile_scaling.emplace(*id, std::pair{num_of(*t, row, "scale").value_or(1), num_of(*t, row, "offset").value_or(0)});
      }
    // An integer type only when every stored code lands on an integer of
    // its range: unit scales and whole offsets. Anything else (a tile
    // stretched to keep a code free for the null, as some writers do) is
    // read as Float32, as GDAL reads it.
    const double top = data_null == 65535.0 ? 65534 : 65535;  // the highest code of a cell
    double lo = cov.offset, hi = cov.offset + top;
    bool whole = integer && cov.scale == 1 && std::trunc(cov.offset) == cov.offset;
    for (const auto& [id, so] : cov.tile_scaling) {
      whole = whole && so.first == 1 && std::trunc(so.second) == so.second;
      lo = std::min(lo, cov.offset + so.second);
      hi = std::max(hi, cov.offset + so.second + top);
    }
    if (whole && lo >= 0 && hi <= 65535) type = DataType::U16;
    else if (whole && lo >= -32768 && hi <= 32767) type = DataType::I16;
    else type = DataType::F32;
    cov.raw_null = data_null;
    // The data null is a stored code; the nodata value is that code scaled.
    // By convention, code 65535 of Int16 tiles is nodata -32768; and where
    // cells are stretched over every code the nodata value is the lowest
    // float, which no cell can hold.
    if (data_null) {
      cov.nodata = *data_null * cov.scale + cov.offset;
      if (cov.offset == -32768 && *data_null == 65535 && integer && cov.scale == 1)
        cov.nodata = type == DataType::F32 ? double(std::numeric_limits<float>::lowest()) : -32768.0;
    }
  }

  std::optional<Table> md, refs;
  if (auto t = db.table("gpkg_metadata"); t.ok()) md = std::move(*t);
  if (auto t = db.table("gpkg_metadata_reference"); t.ok()) refs = std::move(*t);
  std::vector<int64_t> ids;
  if (refs)
    for (const auto& row : refs->rows) {
      const std::string* name = text_of(*refs, row, "table_name");
      const auto id = int_of(*refs, row, "md_file_id");
      if (name && id && kxbase::ascii_iequals(*name, table)) ids.push_back(*id);
    }
  size_t hint = 4;
  std::optional<double> nodata;
  if (coverage) {
    nodata = cov.nodata;
    // A file of ours names the nodata value itself (Int16 nodata 32767 and
    // -32768 share code 65535).
    if (cov.raw_null)
      if (auto item = metadata_item(md, ids, "NODATA_VALUE"))
        if (auto v = common::parse_f64(*item)) nodata = cov.nodata = *v;
  } else {
    hint = band_count_hint(metadata_item(md, ids, "BAND_COUNT"));
    if (auto item = metadata_item(md, ids, "NODATA_VALUE")) nodata = common::parse_f64(*item);
  }
  Plan plan;
  plan.table = table;
  plan.z = z;
  plan.g = g;
  plan.coverage = coverage;
  plan.cov = std::move(cov);
  plan.type = type;
  plan.hint = hint;
  plan.nodata = nodata;
  plan.gt = common::GeoTransform{min_x, *px, 0, max_y, 0, -*py};
  plan.srs_id = srs_id;
  return plan;
}

// The mosaic of grid `g` (the raster or a window of it) in the plan's type.
Result<kxraster::RasterData> mosaic_of(const sqlite::Db& db, const Plan& p, const Grid& g, const std::string& path,
                                       std::optional<size_t> fixed_bands) {
  const double fill = p.nodata.value_or(0);
  switch (p.type) {
    case DataType::U16:
      return mosaic<uint16_t>(db, p.table, p.z, g, p.coverage, p.cov, p.hint, fill, path, p.type, fixed_bands);
    case DataType::I16:
      return mosaic<int16_t>(db, p.table, p.z, g, p.coverage, p.cov, p.hint, fill, path, p.type, fixed_bands);
    case DataType::F32:
      return mosaic<float>(db, p.table, p.z, g, p.coverage, p.cov, p.hint, fill, path, p.type, fixed_bands);
    default:
      return mosaic<uint8_t>(db, p.table, p.z, g, p.coverage, p.cov, p.hint, fill, path, p.type, fixed_bands);
  }
}

// The bands a window read gives: the BAND_COUNT hint for image tiles, one
// for a gridded coverage.
size_t window_bands(const Plan& p) { return p.coverage ? 1 : p.hint; }

// Windows of the raster table mosaicked from the tiles that land in them;
// nothing is held but the database and the plan.
class TileWindows final : public lazy::WindowSource {
 public:
  TileWindows(sqlite::Db db, Plan plan, std::string path)
      : db_(std::move(db)), plan_(std::move(plan)), path_(std::move(path)) {}
  std::vector<std::pair<uint64_t, uint64_t>> overviews() const override { return {}; }
  Result<kxraster::RasterData> read(size_t level, const cog::Window& w, std::span<const uint64_t> bands) override {
    if (level != 0) return kxbase::Err(Error::invalid_argument(path_ + ": no overview " + std::to_string(level - 1)));
    Grid g = plan_.g;
    g.width = w.width;
    g.height = w.height;
    g.col_off = plan_.g.col_off + int64_t(w.x);
    g.row_off = plan_.g.row_off + int64_t(w.y);
    const size_t nb = window_bands(plan_);
    // Each window is one read transaction, which fails when the file was
    // changed since the plan was made from it.
    KX_ASSIGN_OR_RETURN(const sqlite::Db::ReadScope scope, db_.read_scope());
    KX_ASSIGN_OR_RETURN(kxraster::RasterData data, mosaic_of(db_, plan_, g, path_, nb));
    KX_ASSIGN_OR_RETURN(kxraster::Raster r, common::make_raster(g.width, g.height, nb, std::move(data), plan_.gt,
                                                                plan_.nodata, {}));
    std::vector<uint64_t> all;
    if (bands.empty()) {
      for (uint64_t b = 1; b <= nb; ++b) all.push_back(b);
      bands = all;
    }
    return cog::cut(r, cog::Window{0, 0, w.width, w.height}, bands);
  }
  // A window no stored tile lands in holds the fill value, as the type
  // stores it; an extent may claim far more area than its tiles cover.
  Result<std::optional<double>> constant(size_t level, const cog::Window& w) override {
    if (level != 0) return std::optional<double>{};
    const Grid& g = plan_.g;
    const int64_t col_off = g.col_off + int64_t(w.x), row_off = g.row_off + int64_t(w.y);
    auto lands = [&](int64_t col, int64_t row) {
      const double y0 = double(row) * double(g.tile_height) - double(row_off);
      const double x0 = double(col) * double(g.tile_width) - double(col_off);
      return y0 < double(w.height) && y0 + double(g.tile_height) > 0 && x0 < double(w.width) &&
             x0 + double(g.tile_width) > 0;
    };
    KX_ASSIGN_OR_RETURN(const sqlite::Db::ReadScope scope, db_.read_scope());
    KX_ASSIGN_OR_RETURN(StoredTiles found, stored_tiles(db_, plan_.table, plan_.z, lands, true, false));
    if (found.any_wanted() || found.bad_record) return std::optional<double>{};
    const double fill = plan_.nodata.value_or(0);
    switch (plan_.type) {
      case DataType::U16: return std::optional<double>(double(kxraster::sample_from_f64<uint16_t>(fill)));
      case DataType::I16: return std::optional<double>(double(kxraster::sample_from_f64<int16_t>(fill)));
      case DataType::F32: return std::optional<double>(double(kxraster::sample_from_f64<float>(fill)));
      default: return std::optional<double>(double(kxraster::sample_from_f64<uint8_t>(fill)));
    }
  }

 private:
  sqlite::Db db_;
  Plan plan_;
  std::string path_;
};

}  // namespace

Result<RasterDataset> read_db(const sqlite::Db& db, const std::optional<std::string>& wanted, const std::string& path) {
  KX_ASSIGN_OR_RETURN(Plan p, plan_of(db, wanted, path));
  const Grid& g = p.g;
  KX_RETURN_IF_ERROR(check_size(path, g.width, g.height, 1, p.type));
  KX_ASSIGN_OR_RETURN(kxraster::RasterData data, mosaic_of(db, p, g, path, std::nullopt));
  size_t bands = 1;
  if (g.width && g.height) bands = data.len() / (g.width * g.height);
  KX_ASSIGN_OR_RETURN(kxraster::Raster raster, common::make_raster(g.width, g.height, bands, std::move(data), p.gt,
                                                                   p.nodata, crs_of(db, p.srs_id)));
  raster.grid_stated = true;  // the tile matrix set places every tile
  return RasterDataset{std::move(raster), p.nodata.has_value(), formats::RasterDriver::GPKG};
}

Result<lazy::LazyRaster> open_lazy(const std::string& path) {
  KX_ASSIGN_OR_RETURN(sqlite::Db db, sqlite::Db::open_file(path));
  KX_ASSIGN_OR_RETURN(Plan p, plan_of(db, std::nullopt, path));
  // The header: the raster as read whole would describe it, without pixels.
  RasterDataset header{kxraster::Raster{}, p.nodata.has_value(), formats::RasterDriver::GPKG};
  kxraster::Raster& h = header.raster;
  h.crs = crs_of(db, p.srs_id);
  h.cols = p.g.width;
  h.rows = p.g.height;
  h.bands = window_bands(p);
  h.x_min = p.gt[0];
  h.y_min = p.gt[3] + double(p.g.height) * p.gt[5];
  h.cell_size_x = p.gt[1];
  h.cell_size_y = -p.gt[5];
  h.grid_stated = true;
  h.nodata = p.nodata.value_or(-9999.0);
  h.data_type = p.type;
  h.data = kxraster::RasterData::new_filled(p.type, 0, 0);
  // Writers may commit between window reads; each window takes the lock again.
  db.end_read();
  auto source = std::make_unique<TileWindows>(std::move(db), std::move(p), path);
  return lazy::LazyRaster::from_window_source(std::move(header), std::move(source));
}

Result<RasterDataset> read(const std::string& path) {
  KX_ASSIGN_OR_RETURN(sqlite::Db db, sqlite::Db::open_file(path));
  return read_db(db, std::nullopt, path);
}

std::vector<std::pair<std::string, std::string>> subdatasets(const std::string& path) {
  return gpkg::subdatasets(path);
}

}  // namespace gorvex::drivers::gpkg_raster
