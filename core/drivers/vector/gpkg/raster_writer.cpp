#include "core/drivers/vector/gpkg/raster_writer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "base/atomic_file.h"
#include "base/number_format.h"
#include "base/sqlite/format.h"
#include "base/text.h"
#include "base/thread_pool.h"
#include "core/crs/identify.h"
#include "core/crs/wkt1_writer.h"
#include "core/drivers/common/crs_text.h"
#include "core/drivers/vector/gpkg/builder.h"
#include "core/drivers/vector/gpkg/tile_codecs.h"
#include "core/drivers/vector/gpkg/update.h"
#include "core/geotiff/gtiff_write.h"
#include "core/info.h"
#include "core/par.h"
#include "core/sqlite/replace_file.h"

namespace gorvex::drivers::gpkg {
namespace {

using kxraster::DataType;

constexpr size_t kTile = 256;

enum class Kind { Png, Jpeg, Coverage16, CoverageFloat };

bool same(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

// The nodata value as the tiles can hold it: an integer of the sample type's
// range for Byte, UInt16 and Int16 tiles, a finite number for Float32 ones
// (a NaN has no SQLite REAL to live in). Anything else is refused, so that
// no cell and no nodata value is changed on the way into the file.
Result<std::optional<double>> tile_nodata(DataType t, std::optional<double> v) {
  if (!v) return std::optional<double>{};
  const auto integral_in = [&](double lo, double hi) { return *v >= lo && *v <= hi && std::trunc(*v) == *v; };
  bool ok = false;
  switch (t) {
    case DataType::U8: ok = integral_in(0, 255); break;
    case DataType::U16: ok = integral_in(0, 65535); break;
    case DataType::I16: ok = integral_in(-32768, 32767); break;
    case DataType::F32: ok = std::isfinite(*v); break;
    default: break;
  }
  if (!ok)
    return kxbase::Err(Error::invalid_argument("nodata " + kxbase::format_shortest(*v) + " cannot be stored in " +
                                               std::string(info::data_type_name(t)) + " GeoPackage tiles"));
  return v;
}

uint8_t clamp8(double v) {
  if (std::isnan(v) || v <= 0) return 0;
  if (v >= 255) return 255;
  return static_cast<uint8_t>(v);
}

struct Encoded {
  std::optional<std::vector<uint8_t>> bytes;  // none: skipped (all nodata)
  TileAncillary stats;
  std::optional<Error> error;
};

}  // namespace

Result<std::vector<uint8_t>> encode_png(int channels, bool sixteen_bit, std::span<const uint8_t> samples) {
  const size_t want = kTile * kTile * size_t(std::clamp(channels, 1, 4)) * (sixteen_bit ? 2 : 1);
  if (samples.size() != want)
    return kxbase::Err(Error::invalid_data("GeoPackage tile: " + std::to_string(samples.size()) +
                                           " sample bytes do not fill a tile of " + std::to_string(want)));
  auto png = kxraster::image::encode_png(samples, kTile, kTile, std::clamp(channels, 1, 4), sixteen_bit ? 16 : 8);
  if (!png.ok()) return kxbase::Err(Error::invalid_data("GeoPackage tile: " + png.error()));
  return std::move(png).value();
}

std::vector<TileMatrixRow> tile_matrix_rows(size_t max_zoom, double pixel_x_size, double pixel_y_size) {
  std::vector<TileMatrixRow> out;
  for (size_t z = 0; z <= max_zoom; ++z) {
    const double f = std::ldexp(1.0, int(max_zoom - z));  // exactly 2^(max_zoom - z)
    out.push_back({int64_t(z), int64_t(1) << z, int64_t(1) << z, int64_t(kTile), int64_t(kTile), pixel_x_size * f,
                   pixel_y_size * f});
  }
  return out;
}

std::vector<double> tile_samples(std::span<const double> tile, size_t tile_column, size_t tile_row, size_t level_w,
                                 size_t level_h) {
  std::vector<double> out;
  for (size_t i = 0; i < kTile * kTile && i < tile.size(); ++i)
    if (tile_column * kTile + i % kTile < level_w && tile_row * kTile + i / kTile < level_h) out.push_back(tile[i]);
  return out;
}


Result<void> add_raster(const kxraster::Raster& raster, std::optional<double> nodata, const std::string& path,
                        const std::optional<std::string>& tile_format,
                        const std::vector<std::pair<std::string, std::string>>& creation_options) {
  std::string table;
  for (const auto& [k, v] : creation_options)
    if (kxbase::ascii_iequals(k, "raster_table")) {
      table = v;
      break;
    }
  if (table.empty()) table = std::filesystem::path(path).stem().string();
  if (table.empty()) table = "raster";

  Builder builder;
  if (raster.cols == 0 || raster.rows == 0) return kxbase::Err(Error::invalid_argument("cannot write an empty raster"));
  const size_t bands = raster.bands;
  const std::string type_name(info::data_type_name(raster.data_type));
  Kind kind;
  if (raster.data_type == DataType::U8) {
    if (bands < 1 || bands > 4)
      return kxbase::Err(Error::unsupported("GeoPackage tiles hold 1 to 4 Byte bands, not " + std::to_string(bands)));
    kind = Kind::Png;
    if (tile_format) {
      const std::string f = kxbase::ascii_upper(*tile_format);
      if (f == "JPEG") {
        if (bands != 1 && bands != 3) return kxbase::Err(Error::unsupported("JPEG tiles hold 1 or 3 bands: write PNG tiles"));
        kind = Kind::Jpeg;
      } else if (f != "PNG") {
        return kxbase::Err(Error::invalid_argument("unknown GeoPackage tile format '" + f + "' (PNG, JPEG)"));
      }
    }
  } else {
    if (bands == 1 && (raster.data_type == DataType::I16 || raster.data_type == DataType::U16)) kind = Kind::Coverage16;
    else if (bands == 1 && raster.data_type == DataType::F32) kind = Kind::CoverageFloat;
    else
      return kxbase::Err(Error::unsupported("GeoPackage rasters are Byte (1 to 4 bands) or one band of Int16, UInt16 or "
                                            "Float32, not " + std::to_string(bands) + " band(s) of " + type_name +
                                            ": convert the data type first"));
    const char* wanted = kind == Kind::Coverage16 ? "PNG" : "TIFF";
    if (tile_format && !kxbase::ascii_iequals(*tile_format, wanted))
      return kxbase::Err(Error::invalid_argument(type_name + " GeoPackage tiles are " + wanted + ", not " + *tile_format));
  }

  crs::SpatialRef ref = common::spatial_ref(raster.crs);
  ref.epsg = crs::written_epsg(ref);
  const int64_t srs = builder.srs_id(ref, ref.epsg, crs::wkt::file_wkt(ref));
  KX_ASSIGN_OR_RETURN(const std::optional<double> nd, tile_nodata(raster.data_type, nodata));
  const std::vector<double> samples_of_raster = raster.data.to_f64_vec();
  const double fill = nd.value_or(0);
  const bool coverage = kind == Kind::Coverage16 || kind == Kind::CoverageFloat;
  // Int16 cells are stored as v + 32768 (coverage offset -32768), which
  // gives every Int16 value, the nodata value among them, a code of its own;
  // the nodata cells carry the nodata value's code as the data null. Nodata
  // -32768 is written as other readers expect it: valid cells one code
  // lower (tile offset 1) and the nodata at 65535.
  // Int16 cells are stored as codes v + 32768. Other readers name the data
  // null by its code (nodata -9999 would be declared as 22769, a value valid
  // cells may hold) except for code 65535, which they name -32768. So a
  // nodata is stored as code 65535 with the valid cells one code lower
  // (tile offset 1): readers then declare -32768, which no valid cell holds,
  // and mask exactly the nodata cells; our own reader takes the declared
  // value from the NODATA_VALUE item. A valid -32768 cell leaves no code for
  // that, and with another nodata it is refused.
  const bool int16_null = coverage && raster.data_type == DataType::I16 && nd.has_value();
  if (int16_null && *nd != -32768.0 &&
      std::find(samples_of_raster.begin(), samples_of_raster.end(), -32768.0) != samples_of_raster.end())
    return kxbase::Err(Error::invalid_argument(
        "band 1: Int16 GeoPackage coverage tiles cannot keep valid -32768 cells and nodata " +
        kxbase::format_shortest(*nd) + " apart for other readers: use nodata -32768, or float32 samples"));
  const bool low_null = int16_null;
  const double shift = low_null ? 1 : 0;

  size_t max_zoom = 0;
  while ((kTile << max_zoom) < std::max(raster.cols, raster.rows)) ++max_zoom;
  const double world = double(kTile << max_zoom);
  const double y_max = raster.y_max();
  const Extent contents_extent{raster.x_min, y_max - double(raster.rows) * raster.cell_size_y,
                               raster.x_min + double(raster.cols) * raster.cell_size_x, y_max};
  const Extent set_extent{raster.x_min, y_max - world * raster.cell_size_y, raster.x_min + world * raster.cell_size_x,
                          y_max};
  std::vector<TileMatrix> matrices;
  for (const TileMatrixRow& m : tile_matrix_rows(max_zoom, raster.cell_size_x, raster.cell_size_y))
    matrices.push_back({m.zoom_level, m.matrix_width, m.matrix_height, m.tile_width, m.tile_height, m.pixel_x_size,
                        m.pixel_y_size});

  const std::vector<double>& samples = samples_of_raster;
  std::vector<Tile> tiles;
  std::vector<TileAncillary> stats;
  for (size_t z = max_zoom + 1; z-- > 0;) {
    const size_t s = max_zoom - z;
    const size_t step = size_t{1} << s;
    const size_t level_w = (raster.cols + step - 1) / step, level_h = (raster.rows + step - 1) / step;
    const size_t half = s == 0 ? 0 : step / 2;
    // The level's sample at (band, row, column): the full-resolution sample
    // nearest the centre of its block.
    const auto at = [&](size_t b, size_t r, size_t c) {
      const size_t rr = std::min(r * step + half, raster.rows - 1), cc = std::min(c * step + half, raster.cols - 1);
      return samples[(b * raster.rows + rr) * raster.cols + cc];
    };
    const size_t tiles_x = (level_w + kTile - 1) / kTile, tiles_y = (level_h + kTile - 1) / kTile;
    std::vector<Encoded> encoded(tiles_x * tiles_y);
    // Tiles are encoded in parallel and kept in row-major tile order.
    kxbase::global_pool().parallel_for(encoded.size(), [&](size_t k) {
      const size_t ty = k / tiles_x, tx = k % tiles_x;
      std::vector<double> buf(kTile * kTile * bands, fill);
      bool any_valid = !nd;
      double n = 0, mean = 0, m2 = 0, lo = INFINITY, hi = -INFINITY;
      for (size_t i = 0; i < kTile && ty * kTile + i < level_h; ++i)
        for (size_t j = 0; j < kTile && tx * kTile + j < level_w; ++j)
          for (size_t b = 0; b < bands; ++b) {
            const double v = at(b, ty * kTile + i, tx * kTile + j);
            buf[(i * kTile + j) * bands + b] = v;
            const bool valid = !nd || !same(v, *nd);
            any_valid = any_valid || valid;
            if (coverage && valid && std::isfinite(v)) {
              n += 1;
              const double delta = v - mean;
              mean += delta / n;
              m2 += delta * (v - mean);
              lo = std::min(lo, v);
              hi = std::max(hi, v);
            }
          }
      Encoded& e = encoded[k];
      if (!any_valid) return;
      e.stats.scale = 1;
      e.stats.offset = shift;
      if (n > 0) e.stats.min = lo, e.stats.max = hi, e.stats.mean = mean, e.stats.std_dev = std::sqrt(m2 / n);
      kxbase::Result<std::vector<uint8_t>, std::string> bytes = std::vector<uint8_t>{};
      if (kind == Kind::Png || kind == Kind::Jpeg) {
        std::vector<uint8_t> px(buf.size());
        for (size_t i = 0; i < buf.size(); ++i) px[i] = clamp8(buf[i]);
        if (kind == Kind::Png) {
          auto png = encode_png(int(bands), false, px);
          if (png.ok()) e.bytes = std::move(png).value();
          else e.error = std::move(png).error();
          return;
        }
        bytes = encode_jpeg(px, kTile, kTile, int(bands), 75);
      } else if (kind == Kind::Coverage16) {
        std::vector<uint8_t> px(buf.size() * 2);
        for (size_t i = 0; i < buf.size(); ++i) {
          const double v = buf[i];
          double stored = v;
          if (raster.data_type == DataType::I16) stored = low_null && v == *nd ? 65535 : v + 32768 - shift;
          const auto u = static_cast<uint16_t>(stored);
          px[2 * i] = static_cast<uint8_t>(u >> 8);
          px[2 * i + 1] = static_cast<uint8_t>(u);
        }
        auto png = encode_png(1, true, px);
        if (png.ok()) e.bytes = std::move(png).value();
        else e.error = std::move(png).error();
        return;
      } else {
        kxraster::RasterConfig config;
        config.cols = config.rows = kTile;
        config.y_min = -double(kTile);  // geotransform (0, 1, 0, 0, 0, -1)
        config.data_type = DataType::F32;
        auto tile = kxraster::Raster::from_data(std::move(config), std::move(buf));
        if (!tile.ok()) {
          e.error = Error(std::move(tile).error());
          return;
        }
        gtiff_write::GtiffWriteOptions o;
        o.compression = gtiff_write::Compression::Lzw;
        auto tiff = gtiff_write::encode(*tile, o);
        if (!tiff.ok()) {
          e.error = std::move(tiff).error();
          return;
        }
        e.bytes = std::move(tiff).value();
        return;
      }
      if (!bytes.ok()) e.error = Error::invalid_data("GeoPackage tile: " + bytes.error());
      else e.bytes = std::move(bytes).value();
    });
    for (size_t k = 0; k < encoded.size(); ++k) {
      Encoded& e = encoded[k];
      if (e.error) return kxbase::Err(std::move(*e.error));
      if (!e.bytes) continue;
      if (coverage) stats.push_back(e.stats), stats.back().tile_id = int64_t(tiles.size());
      tiles.push_back({int64_t(z), int64_t(k % tiles_x), int64_t(k / tiles_x), std::move(*e.bytes)});
    }
  }

  KX_ASSIGN_OR_RETURN(std::vector<int64_t> ids,
                      builder.add_tiles(table, coverage ? "2d-gridded-coverage" : "tiles", srs, contents_extent,
                                        set_extent, matrices, std::move(tiles)));
  std::vector<std::string> lines{"<GDALMultiDomainMetadata>"};
  if (!raster.metadata.empty()) {
    lines.push_back("  <Metadata>");
    for (const auto& [k, v] : raster.metadata)
      lines.push_back("    <MDI key=\"" + kxbase::xml_escape(k) + "\">" + kxbase::xml_escape(v) + "</MDI>");
    lines.push_back("  </Metadata>");
  }
  // Coverages record their nodata value too: the data null of Int16 tiles
  // is a stored code, and 65535 is read as -32768 by convention, so nodata
  // 32767 (code 65535) is only told apart by this item.
  if ((!coverage && bands != 4) || nd) {
    lines.push_back("  <Metadata domain=\"IMAGE_STRUCTURE\">");
    if (!coverage && bands != 4) lines.push_back("    <MDI key=\"BAND_COUNT\">" + std::to_string(bands) + "</MDI>");
    if (nd) lines.push_back("    <MDI key=\"NODATA_VALUE\">" + kxbase::format_shortest(*nd) + "</MDI>");
    lines.push_back("  </Metadata>");
  }
  lines.push_back("</GDALMultiDomainMetadata>");
  if (lines.size() > 2) {
    std::string doc;
    for (const auto& l : lines) doc += l + "\n";
    builder.add_metadata(table, std::move(doc));
  }
  if (coverage) {
    CoverageInfo info;
    info.datatype = kind == Kind::CoverageFloat ? "float" : "integer";
    info.scale = 1;
    info.offset = raster.data_type == DataType::I16 ? -32768 : 0;
    if (nd) info.data_null = low_null ? 65535.0 : raster.data_type == DataType::I16 ? *nd + 32768 : *nd;
    for (auto& s : stats) s.tile_id = ids[size_t(s.tile_id)];
    builder.add_coverage(table, info, std::move(stats));
  }
  std::vector<uint8_t> image = std::move(builder).finish();
  // APPEND_SUBDATASET adds the pyramid to an existing GeoPackage, whose
  // layers and other tables stay; without it the file is replaced whole.
  bool append = false;
  for (const auto& [k, v] : creation_options)
    if (kxbase::ascii_iequals(k, "APPEND_SUBDATASET"))
      append = kxbase::ascii_iequals(v, "YES") || kxbase::ascii_iequals(v, "TRUE") || kxbase::ascii_iequals(v, "ON") ||
               v == "1";
  // An existing database is changed in place under SQLite's locks, never
  // renamed over: other programs may hold it open.
  if (sqlite::existing_database(path)) {
    if (append) return gpkg_update::add_database(path, std::move(image));
    return gpkg_update::replace_database(path, std::move(image));
  }
  KX_RETURN_IF_ERROR(kxbase::write_file_atomic(
      path, std::string_view(reinterpret_cast<const char*>(image.data()), image.size())));
  return {};
}

}  // namespace gorvex::drivers::gpkg
