#include <cfloat>
#include <cmath>
#include <cstring>

#include "base/number_format.h"
#include "core/drivers/common/dataset_files.h"
#include "core/drivers/common/raw_layout.h"
#include "core/drivers/gsbg/gsbg.h"
#include "raster_lib/io_utils.h"

namespace gorvex::drivers::gsbg {

namespace {

template <class T>
void put(std::string& out, size_t at, T v) {
  std::memcpy(out.data() + at, &v, sizeof v);
}

}  // namespace

Result<void> write(const kxraster::Raster& raster_in, std::optional<double> nodata, const std::string& path) {
  // Nodes are float32: wider samples must come through unchanged.
  KX_ASSIGN_OR_RETURN(const kxraster::Raster raster,
                      common::convert_exact(raster_in, nodata, kxraster::DataType::F32, "Surfer 6 grids"));
  if (raster.bands != 1)
    return kxbase::Err(Error::unsupported("Surfer grids hold one band, not " + std::to_string(raster.bands)));
  if (raster.cols > 32767 || raster.rows > 32767)
    return kxbase::Err(Error::unsupported("Surfer 6 grids hold at most 32767 columns and rows"));
  // One node column or row would leave the node spacing undefined.
  if (raster.cols < 2 || raster.rows < 2)
    return kxbase::Err(Error::unsupported("Surfer 6 grids need at least 2 columns and 2 rows"));

  const size_t cols = raster.cols, rows = raster.rows;
  std::string out(56 + 4 * cols * rows, '\0');
  const float blank = static_cast<float>(kBlank);
  const std::optional<float> nd = nodata ? std::optional<float>(static_cast<float>(*nodata)) : std::nullopt;
  double zlo = DBL_MAX, zhi = -DBL_MAX;
  for (size_t r = 0; r < rows; ++r) {
    // File rows run south to north.
    const size_t file_row = rows - 1 - r;
    for (size_t c = 0; c < cols; ++c) {
      float v = static_cast<float>(raster.data.get_f64(r * cols + c));
      if (std::isnan(v) || (nd && v == *nd)) {
        v = blank;
      } else if (v >= blank) {
        // Readers take every node at or above the blank as missing.
        return kxbase::Err(Error::invalid_argument(
            "Surfer 6 grid nodes cannot hold " + kxbase::format_shortest_exp(v) + ": nodes at or above the blank " +
            kxbase::format_shortest_exp(blank) + " are missing nodes (row " + std::to_string(r) + ", column " +
            std::to_string(c) + ")"));
      } else {
        zlo = std::min(zlo, double{v});
        zhi = std::max(zhi, double{v});
      }
      put(out, 56 + 4 * (file_row * cols + c), v);
    }
  }
  std::memcpy(out.data(), "DSBB", 4);
  put(out, 4, static_cast<int16_t>(cols));
  put(out, 6, static_cast<int16_t>(rows));
  put(out, 8, raster.x_min + raster.cell_size_x / 2);
  put(out, 16, raster.x_min + (static_cast<double>(cols) - 0.5) * raster.cell_size_x);
  put(out, 24, raster.y_min + raster.cell_size_y / 2);
  put(out, 32, raster.y_min + (static_cast<double>(rows) - 0.5) * raster.cell_size_y);
  put(out, 40, zlo);
  put(out, 48, zhi);

  std::vector<common::OutputFile> files;
  files.push_back({path, std::move(out)});
  // The reader takes a .prj before the PAM CRS: an older one must go.
  std::vector<std::string> stale{kxraster::io_utils::with_extension(path, "prj"),
                                 kxraster::io_utils::with_extension(path, "PRJ")};
  common::add_crs_pam(files, stale, path, raster.crs);
  return common::write_dataset(files, stale);
}

}  // namespace gorvex::drivers::gsbg
