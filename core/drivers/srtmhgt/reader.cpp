#include <cctype>
#include <filesystem>

#include "core/drivers/common/side_files.h"
#include "core/drivers/srtmhgt/srtmhgt.h"
#include "core/par.h"
#include "projection_lib/bridges/raster_crs.h"

namespace gorvex::drivers::srtmhgt {

namespace {

std::optional<int> digits(std::string_view s) {
  int v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}

}  // namespace

std::optional<Corner> corner_of(std::string_view file_name) {
  if (file_name.size() < 7) return std::nullopt;
  const char ns = static_cast<char>(std::toupper(static_cast<unsigned char>(file_name[0])));
  const char ew = static_cast<char>(std::toupper(static_cast<unsigned char>(file_name[3])));
  const auto lat = digits(file_name.substr(1, 2)), lon = digits(file_name.substr(4, 3));
  if ((ns != 'N' && ns != 'S') || (ew != 'E' && ew != 'W') || !lat || !lon) return std::nullopt;
  // The rest of the name is its extension (or a suffix producers add after a
  // dot or an underscore, as in "N10W110.SRTMGL1.hgt").
  if (file_name.size() > 7 && file_name[7] != '.' && file_name[7] != '_') return std::nullopt;
  const Corner c{ns == 'N' ? *lat : -*lat, ew == 'E' ? *lon : -*lon};
  if (c.lat < -90 || c.lat > 89 || c.lon < -180 || c.lon > 179) return std::nullopt;
  return c;
}

Result<RasterDataset> read(const std::string& path) {
  const std::string name = std::filesystem::path(path).filename().string();
  const std::optional<Corner> corner = corner_of(name);
  if (!corner)
    return kxbase::Err(Error::invalid_data("'" + name + "': an SRTM height file is named after its south-west " +
                                           "corner, such as N10W110.hgt"));
  auto bytes = par::read_file(path);
  if (!bytes.ok()) return kxbase::Err(Error(std::move(bytes).error()));
  size_t side = 0;
  for (size_t n : {size_t{1201}, size_t{3601}})
    if (bytes->size() == n * n * 2) side = n;
  if (side == 0)
    return kxbase::Err(Error::invalid_data("'" + name + "': " + std::to_string(bytes->size()) +
                                           " bytes are no SRTM grid (1201 or 3601 posts square, 2 bytes each)"));
  std::vector<int16_t> samples(side * side);
  const uint8_t* b = bytes->data();
  for (size_t i = 0; i < samples.size(); ++i)
    samples[i] = static_cast<int16_t>(static_cast<uint16_t>(b[2 * i] << 8 | b[2 * i + 1]));
  const double step = 1.0 / static_cast<double>(side - 1);
  const common::GeoTransform gt{corner->lon - step / 2, step, 0, corner->lat + 1 + step / 2, 0, -step};
  KX_ASSIGN_OR_RETURN(kxraster::Raster raster,
                      common::make_raster(side, side, 1, kxraster::RasterData(std::move(samples)), gt,
                                          double{kVoid}, kxraster::crs_info_from_epsg(4326)));
  return RasterDataset{std::move(raster), true, formats::RasterDriver::SRTMHGT};
}

}  // namespace gorvex::drivers::srtmhgt
