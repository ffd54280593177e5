#include <cmath>
#include <cstdio>
#include <cstring>
#include <type_traits>

#include "core/drivers/common/dataset_files.h"
#include "core/drivers/common/pam.h"
#include "core/drivers/common/header_text.h"
#include "core/drivers/dted/dted.h"

namespace gorvex::drivers::dted {

namespace {

struct Cell {
  int lon0 = 0;  // south-west post, whole degrees
  int lat0 = 0;
  int lon_step = 0;  // tenths of seconds
  int lat_step = 0;
  int level = 0;
};

// `degrees` in tenths of seconds when it is a whole number of them.
std::optional<int> tenths(double degrees) {
  const double t = degrees * 36000.0;
  const double r = std::round(t);
  if (!(r >= 1 && r <= 36000) || std::fabs(t - r) > 1e-6) return std::nullopt;
  return static_cast<int>(r);
}

std::optional<int> whole_degrees(double v) {
  const double r = std::round(v);
  if (!(std::fabs(v - r) <= 1e-9 * std::max(1.0, std::fabs(v)))) return std::nullopt;
  return static_cast<int>(r);
}

std::string text(double v) { return common::header_number(v); }

Result<Cell> cell_of(const kxraster::Raster& r) {
  const auto grid_error = [&](const std::string& why) {
    return kxbase::Err(Error::invalid_argument(
        "DTED holds one 1° cell of posts at the level's intervals; this grid (" + std::to_string(r.cols) + " × " +
        std::to_string(r.rows) + " cells of " + text(r.cell_size_x) + "° × " + text(r.cell_size_y) + "° from " +
        text(r.x_min) + ", " + text(r.y_min) + ") " + why));
  };
  Cell cell;
  const auto lat_step = tenths(r.cell_size_y), lon_step = tenths(r.cell_size_x);
  static constexpr int kLatSteps[] = {300, 30, 10};  // levels 0, 1, 2
  for (int level = 0; level < 3 && lat_step; ++level)
    if (*lat_step == kLatSteps[level]) cell.level = level, cell.lat_step = *lat_step;
  if (cell.lat_step == 0) return grid_error("has a latitude interval that is not 30\", 3\" or 1\"");
  for (int m : {1, 2, 3, 4, 6})
    if (lon_step && *lon_step == cell.lat_step * m) cell.lon_step = *lon_step;
  if (cell.lon_step == 0) return grid_error("has a longitude interval that is not 1, 2, 3, 4 or 6 times its latitude one");
  if (r.rows != static_cast<size_t>(36000 / cell.lat_step + 1) || r.cols != static_cast<size_t>(36000 / cell.lon_step + 1))
    return grid_error("does not span one degree plus the closing post (" + std::to_string(36000 / cell.lon_step + 1) +
                      " × " + std::to_string(36000 / cell.lat_step + 1) + " cells)");
  const auto lon0 = whole_degrees(r.x_min + r.cell_size_x / 2), lat0 = whole_degrees(r.y_min + r.cell_size_y / 2);
  if (!lon0 || !lat0 || *lon0 < -180 || *lon0 > 179 || *lat0 < -90 || *lat0 > 89)
    return grid_error("has its south-west post off a whole degree");
  cell.lon0 = *lon0;
  cell.lat0 = *lat0;
  return cell;
}

// DDDMMSSH (or DDMMSSH with `width` 2) of a whole-degree angle.
std::string dms(int v, int width, char positive, char negative) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%0*d0000%c", width, std::abs(v), v < 0 ? negative : positive);
  return buf;
}

// Places `s` at `at`, the field being as long as `s`.
void put(std::string& rec, size_t at, std::string_view s) { rec.replace(at, s.size(), s); }

std::string number(int v, int width) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%0*d", width, v);
  return buf;
}

std::string headers(const Cell& c, size_t cols, size_t rows) {
  std::string uhl(kUhlSize, ' ');
  put(uhl, 0, "UHL1");
  put(uhl, 4, dms(c.lon0, 3, 'E', 'W'));
  put(uhl, 12, dms(c.lat0, 3, 'N', 'S'));
  put(uhl, 20, number(c.lon_step, 4));
  put(uhl, 24, number(c.lat_step, 4));
  put(uhl, 28, "NA  ");
  put(uhl, 32, "U  ");
  put(uhl, 47, number(static_cast<int>(cols), 4));
  put(uhl, 51, number(static_cast<int>(rows), 4));
  put(uhl, 55, "0");

  std::string dsi(kDsiSize, ' ');
  put(dsi, 0, "DSIU");
  put(dsi, 59, "DTED" + std::to_string(c.level));
  put(dsi, 87, "01A");
  put(dsi, 90, "000000000000");
  put(dsi, 126, "PRF89020B00");
  put(dsi, 137, "0005MSLWGS84");
  const char lat_h = c.lat0 < 0 ? 'S' : 'N', lon_h = c.lon0 < 0 ? 'W' : 'E';
  put(dsi, 185, number(std::abs(c.lat0), 2) + "0000.0" + lat_h);
  put(dsi, 194, number(std::abs(c.lon0), 3) + "0000.0" + lon_h);
  // Corners clockwise from the south-west one.
  const int corners[4][2] = {{c.lat0, c.lon0}, {c.lat0 + 1, c.lon0}, {c.lat0 + 1, c.lon0 + 1}, {c.lat0, c.lon0 + 1}};
  for (int i = 0; i < 4; ++i) {
    put(dsi, 204 + 15 * i, dms(corners[i][0], 2, 'N', 'S'));
    put(dsi, 211 + 15 * i, dms(corners[i][1], 3, 'E', 'W'));
  }
  put(dsi, 264, "0000000.0");
  put(dsi, 273, number(c.lat_step, 4));
  put(dsi, 277, number(c.lon_step, 4));
  put(dsi, 281, number(static_cast<int>(rows), 4));
  put(dsi, 285, number(static_cast<int>(cols), 4));
  put(dsi, 289, "00");

  std::string acc(kAccSize, ' ');
  put(acc, 0, "ACCNA  NA  NA  NA  ");
  put(acc, 55, "00");
  return uhl + dsi + acc;
}

}  // namespace

Result<void> write(const kxraster::Raster& raster, std::optional<double> nodata, const std::string& path) {
  if (raster.bands != 1)
    return kxbase::Err(Error::unsupported("DTED holds one band, not " + std::to_string(raster.bands)));
  if (raster.data_type.is_float())
    return kxbase::Err(Error::unsupported(std::string("DTED holds 16-bit integer elevations, not ") +
                                          raster.data_type.name()));
  if (nodata && *nodata != kVoid)
    return kxbase::Err(Error::invalid_argument("band 1: DTED marks missing posts with -32767, not nodata " +
                                               common::header_number(*nodata)));
  if (raster.crs.epsg && *raster.crs.epsg != 4326)
    return kxbase::Err(Error::invalid_argument("DTED is in EPSG:4326, not EPSG:" + std::to_string(*raster.crs.epsg)));
  KX_ASSIGN_OR_RETURN(const Cell cell, cell_of(raster));

  const size_t cols = raster.cols, rows = raster.rows;
  const size_t record = 12 + 2 * rows;
  std::string out = headers(cell, cols, rows);
  const size_t data = out.size();
  out.resize(data + record * cols);
  std::optional<double> bad;
  // Without a nodata, a post of -32767 is still the void every reader takes
  // as missing: such a raster is refused rather than losing that post.
  bool void_post = false;
  raster.data.visit([&](const auto& vec) {
    for (size_t c = 0; c < cols && !bad; ++c) {
      auto* r = reinterpret_cast<uint8_t*>(out.data() + data + c * record);
      r[0] = 0xAA;
      r[1] = static_cast<uint8_t>(c >> 16), r[2] = static_cast<uint8_t>(c >> 8), r[3] = static_cast<uint8_t>(c);
      r[4] = static_cast<uint8_t>(c >> 8), r[5] = static_cast<uint8_t>(c);
      r[6] = r[7] = 0;
      for (size_t k = 0; k < rows; ++k) {
        const auto v = vec[(rows - 1 - k) * cols + c];
        using T = std::decay_t<decltype(v)>;
        // Signed magnitude holds -32767 to 32767 (-32768 has no form).
        const bool fits = std::is_signed_v<T> ? (static_cast<double>(v) >= -32767 && static_cast<double>(v) <= 32767)
                                              : static_cast<double>(v) <= 32767;
        if (!fits || (!nodata && static_cast<double>(v) == kVoid)) {
          bad = static_cast<double>(v);
          void_post = fits;
          return;
        }
        const int iv = static_cast<int>(v);
        const uint16_t raw = iv < 0 ? static_cast<uint16_t>(0x8000 | -iv) : static_cast<uint16_t>(iv);
        r[8 + 2 * k] = static_cast<uint8_t>(raw >> 8);
        r[9 + 2 * k] = static_cast<uint8_t>(raw);
      }
      uint32_t sum = 0;
      for (size_t i = 0; i < record - 4; ++i) sum += r[i];
      for (int i = 0; i < 4; ++i) r[record - 4 + i] = static_cast<uint8_t>(sum >> (24 - 8 * i));
    }
  });
  if (void_post)
    return kxbase::Err(Error::invalid_argument(
        "band 1: value -32767 is DTED's void, which readers take as missing; declare nodata=-32767 if it is"));
  if (bad)
    return kxbase::Err(Error::invalid_argument("band 1: value " + common::header_number(*bad) +
                                               " does not fit DTED's signed 16-bit posts (-32767 to 32767)"));
  std::vector<common::OutputFile> files;
  files.push_back({path, std::move(out)});
  // A PAM file of an older dataset here would lend this one its nodata or CRS.
  return common::write_dataset(files, {common::pam_path(path)});
}

}  // namespace gorvex::drivers::dted
