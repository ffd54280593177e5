#include <cstring>

#include "core/drivers/common/side_files.h"
#include "core/drivers/dted/dted.h"
#include "core/par.h"
#include "projection_lib/bridges/raster_crs.h"

namespace gorvex::drivers::dted {

namespace {

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// The bytes before the user header: tape volume ("VOL") and header ("HDR")
// labels of 80 bytes each, which some producers keep in the file.
size_t labels_before_uhl(std::string_view b) {
  size_t at = 0;
  for (std::string_view label : {"VOL", "HDR"})
    if (at < b.size() && starts_with(b.substr(at), label)) at += 80;
  return at;
}

Error damaged(const std::string& path, const std::string& what) {
  return Error::invalid_data(path + ": damaged DTED file: " + what);
}

// A field of decimal digits (leading blanks allowed); none when it holds
// anything else or no digit.
std::optional<int> digits(std::string_view field) {
  size_t i = 0;
  while (i < field.size() && field[i] == ' ') ++i;
  if (i == field.size()) return std::nullopt;
  int v = 0;
  for (; i < field.size(); ++i) {
    if (field[i] < '0' || field[i] > '9') return std::nullopt;
    v = v * 10 + (field[i] - '0');
  }
  return v;
}

// DDDMMSSH: degrees, minutes, seconds and a hemisphere letter.
std::optional<double> angle(std::string_view field, char positive, char negative) {
  const auto d = digits(field.substr(0, 3)), m = digits(field.substr(3, 2)), s = digits(field.substr(5, 2));
  const char h = field[7];
  if (!d || !m || !s || *m >= 60 || *s >= 60 || (h != positive && h != negative)) return std::nullopt;
  const double v = *d + *m / 60.0 + *s / 3600.0;
  return h == negative ? -v : v;
}

}  // namespace

bool has_signature(std::string_view head) {
  const size_t at = labels_before_uhl(head);
  return at < head.size() && starts_with(head.substr(at), "UHL1");
}

Result<RasterDataset> read(const std::string& path) {
  auto bytes = par::read_file(path);
  if (!bytes.ok()) return kxbase::Err(Error(std::move(bytes).error()));
  const std::string_view b(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  const size_t uhl = labels_before_uhl(b);
  if (uhl + kUhlSize + kDsiSize + kAccSize > b.size())
    return kxbase::Err(damaged(path, "the headers need " + std::to_string(uhl + kUhlSize + kDsiSize + kAccSize) +
                                         " bytes, the file has " + std::to_string(b.size())));
  const std::string_view h = b.substr(uhl, kUhlSize);  // in range: checked above
  if (!starts_with(h, "UHL")) return kxbase::Err(damaged(path, "no user header record (UHL)"));
  if (!starts_with(b.substr(uhl + kUhlSize), "DSI"))
    return kxbase::Err(damaged(path, "no data set identification record (DSI)"));
  if (!starts_with(b.substr(uhl + kUhlSize + kDsiSize), "ACC"))
    return kxbase::Err(damaged(path, "no accuracy record (ACC)"));

  const auto lon0 = angle(h.substr(4, 8), 'E', 'W');
  const auto lat0 = angle(h.substr(12, 8), 'N', 'S');
  if (!lon0 || !lat0 || *lon0 < -180 || *lon0 > 180 || *lat0 < -90 || *lat0 > 90)
    return kxbase::Err(damaged(path, "origin '" + std::string(h.substr(4, 16)) + "' in the user header"));
  const auto lon_step = digits(h.substr(20, 4)), lat_step = digits(h.substr(24, 4));
  if (!lon_step || !lat_step || *lon_step == 0 || *lat_step == 0)
    return kxbase::Err(damaged(path, "intervals '" + std::string(h.substr(20, 8)) + "' in the user header"));
  const auto cols = digits(h.substr(47, 4)), rows = digits(h.substr(51, 4));
  if (!cols || !rows || *cols == 0 || *rows == 0)
    return kxbase::Err(damaged(path, "line and point counts '" + std::string(h.substr(47, 8)) +
                                         "' in the user header"));

  const size_t ncols = static_cast<size_t>(*cols), nrows = static_cast<size_t>(*rows);
  const size_t record = 12 + 2 * nrows;
  const size_t data = uhl + kUhlSize + kDsiSize + kAccSize;
  if (b.size() - data < record * ncols)
    return kxbase::Err(damaged(path, std::to_string(ncols) + " records of " + std::to_string(record) +
                                         " bytes need " + std::to_string(record * ncols) + " bytes, the file has " +
                                         std::to_string(b.size() - data)));

  std::vector<int16_t> samples(ncols * nrows);
  for (size_t c = 0; c < ncols; ++c) {
    const auto* r = reinterpret_cast<const uint8_t*>(b.data() + data + c * record);
    if (r[0] != 0xAA) return kxbase::Err(damaged(path, "record " + std::to_string(c) + " has no sentinel"));
    for (size_t k = 0; k < nrows; ++k) {
      // Signed magnitude: the top bit is the sign, the rest the size.
      const uint16_t raw = static_cast<uint16_t>(r[8 + 2 * k] << 8 | r[9 + 2 * k]);
      const int16_t v = (raw & 0x8000) ? static_cast<int16_t>(-(raw & 0x7FFF)) : static_cast<int16_t>(raw);
      samples[(nrows - 1 - k) * ncols + c] = v;  // posts run south to north
    }
  }

  const double dx = *lon_step / 36000.0, dy = *lat_step / 36000.0;
  const common::GeoTransform gt{*lon0 - dx / 2, dx, 0, *lat0 + (static_cast<double>(nrows) - 0.5) * dy, 0, -dy};
  KX_ASSIGN_OR_RETURN(kxraster::Raster raster,
                      common::make_raster(ncols, nrows, 1, kxraster::RasterData(std::move(samples)), gt,
                                          double{kVoid}, kxraster::crs_info_from_epsg(4326)));
  return RasterDataset{std::move(raster), true, formats::RasterDriver::DTED};
}

}  // namespace gorvex::drivers::dted
