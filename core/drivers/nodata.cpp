#include "core/drivers/nodata.h"

#include <algorithm>
#include <cmath>

#include "base/text.h"
#include "base/utf8.h"
#include "core/drivers/common/crs_text.h"
#include "core/drivers/common/pam.h"
#include "core/drivers/common/side_files.h"
#include "core/par.h"
#include "raster_lib/io_utils.h"
#include "core/band_nodata.h"

namespace gorvex::drivers::nodata {

namespace {

using formats::RasterDriver;

using kxbase::ascii_lower;

std::optional<std::string> read_bytes(std::string_view path) {
  auto r = par::read_file(std::string(path));
  if (!r.ok()) return std::nullopt;
  return std::string(r->begin(), r->end());
}

// Idrisi: the .rdc side file's flag definition decides whether its flag
// value is a nodata value.
bool rst_nodata(std::string_view path, kxraster::Raster& raster) {
  Result<std::string> text = common::read_text_file(common::sibling(path, "rdc"));
  if (!text.ok() || !kxbase::is_valid_utf8(*text)) return false;
  const std::optional<std::string> def = rst_flag(*text, "flag def");
  const std::optional<std::string> value = rst_flag(*text, "flag value");
  if (!def || !value) return false;
  const std::optional<double> v = common::parse_f64(*value);
  if (!v) return false;
  const std::string d = ascii_lower(*def);
  if (d != "background" && d != "missing data") return false;
  raster.nodata = *v;
  return true;
}

// The CRS of the first PE string in the bytes of an ERDAS Imagine file.
std::optional<kxraster::CrsInfo> pe_string_of(std::string_view bytes) {
  // The first of the two: the second is looked for only before the first,
  // which spares a second pass over the pixel blocks.
  const size_t projcs = bytes.find("PROJCS[");
  const size_t geogcs = bytes.substr(0, projcs == std::string_view::npos ? bytes.size() : projcs).find("GEOGCS[");
  const size_t start = std::min(projcs, geogcs);
  if (start == std::string::npos) return std::nullopt;
  int depth = 0;
  for (size_t i = start; i < bytes.size(); ++i) {
    const char c = bytes[i];
    if (c == '\0') return std::nullopt;
    if (c == '[') ++depth;
    if (c == ']' && --depth == 0) {
      const std::string text(bytes.substr(start, i + 1 - start));
      if (!kxbase::is_valid_utf8(text)) return std::nullopt;
      return common::crs_from_text(text);
    }
  }
  return std::nullopt;
}

// ERDAS Imagine: one read of the file serves the PE string and the marker
// of a declared nodata value.
bool hfa_nodata(std::string_view path, kxraster::Raster& raster) {
  const std::optional<std::string> bytes = read_bytes(path);
  if (!bytes) return false;
  if (std::optional<kxraster::CrsInfo> crs = pe_string_of(*bytes)) raster.crs = std::move(*crs);
  static const std::string kMarker("Eimg_NonInitializedValue\0", 25);
  return bytes->find(kMarker) != std::string::npos;
}

}  // namespace

std::optional<std::string> rst_flag(std::string_view text, std::string_view key) {
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (ascii_lower(line).compare(0, key.size(), key) == 0 && line.size() >= key.size()) {
      const size_t colon = line.find(':');
      if (colon == std::string_view::npos) return std::string();
      return std::string(kxbase::ascii_trim(line.substr(colon + 1)));
    }
    if (end == text.size()) break;
    start = end + 1;
  }
  return std::nullopt;
}

std::optional<kxraster::CrsInfo> pe_string_in(std::string_view bytes) { return pe_string_of(bytes); }

std::optional<kxraster::CrsInfo> hfa_pe_string(std::string_view path) {
  const std::optional<std::string> bytes = read_bytes(path);
  if (!bytes) return std::nullopt;
  return pe_string_of(*bytes);
}

RasterDataset finish(kxraster::Raster raster, std::string_view path, formats::RasterDriver driver) {
  bool declared = true;
  switch (driver) {
    case RasterDriver::PCRaster:
      if (auto* v = raster.data.get_if<float>()) {
        for (float& s : *v) {
          if (std::isnan(s)) s = kPcRasterMissing;
        }
        raster.nodata = static_cast<double>(kPcRasterMissing);
      }
      break;
    case RasterDriver::RST: declared = rst_nodata(path, raster); break;
    case RasterDriver::HFA: declared = hfa_nodata(path, raster); break;
    case RasterDriver::GPKG:
    case RasterDriver::PNG:
    case RasterDriver::JPEG:
    case RasterDriver::XYZ:
    // The library's JPEG 2000 reader fills in -9999 for files that declare
    // none; the core's reader takes a JPEG 2000 nodata from the PAM file only.
    case RasterDriver::JP2: declared = false; break;
    case RasterDriver::DTED:
      raster.nodata = -32767;
      break;
    // The library's ENVI reader gives NaN when the header declares no value
    // (a declared NaN reads the same: NaN samples stay NaN either way).
    case RasterDriver::ENVI:
    // The library's Esri ASCII and GRASS ASCII readers likewise give NaN for
    // a grid whose header declares none.
    case RasterDriver::AAIGrid:
    case RasterDriver::GRASSASCIIGrid: declared = !std::isnan(raster.nodata); break;
    default: break;
  }
  RasterDataset ds{std::move(raster), declared, driver};
  apply_pam(path, ds);
  return ds;
}

void apply_pam(std::string_view path, RasterDataset& ds) {
  const std::optional<common::PamInfo> pam = common::read_pam(path);
  if (!pam) return;
  kxraster::Raster& r = ds.raster;
  if (r.crs.is_empty() && pam->crs) r.crs = *pam->crs;
  if (pam->geotransform && r.x_min == 0 && r.cell_size_x == 1 && r.cell_size_y == 1) {
    const common::GeoTransform& gt = *pam->geotransform;
    if (gt[2] == 0 && gt[4] == 0) {
      r.grid_stated = true;
      r.x_min = gt[0];
      r.cell_size_x = gt[1];
      r.cell_size_y = std::fabs(gt[5]);
      r.y_min = gt[3] + static_cast<double>(r.rows) * gt[5];
    } else if (std::all_of(gt.begin(), gt.end(), [](double v) { return std::isfinite(v); })) {
      // A rotated or sheared grid (which headers such as EHdr's cannot
      // state) is kept whole, its rows as stored.
      r.set_geotransform(gt);
    }
  }
  // The format's own value holds for every band; without one, each band
  // has its own element's (none for a band without), as GDAL reads them.
  if (ds.nodata_set) return;
  if (pam->band_nodata.empty()) {
    if (pam->nodata) {
      r.nodata = *pam->nodata;
      ds.nodata_set = true;
    }
    return;
  }
  const std::optional<double> first = pam->band_nodata[0];
  if (first) {
    r.nodata = *first;
    ds.nodata_set = true;
  }
  mark_own_nodata(ds.band_attributes, r.bands, first, pam->band_nodata, std::nullopt);
}

}  // namespace gorvex::drivers::nodata
