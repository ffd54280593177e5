#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "base/byte_order.h"
#include "core/drivers/common/dataset_files.h"
#include "core/drivers/common/side_files.h"
#include "core/drivers/gsbg/gsbg.h"
#include "core/par.h"

namespace gorvex::drivers::gsbg {

bool is_gsbg(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char sig[4];
  size_t got = 0;
  while (got < 4) {
    const ssize_t r = ::read(fd, sig + got, 4 - got);
    if (r <= 0) break;
    got += static_cast<size_t>(r);
  }
  ::close(fd);
  return got == 4 && std::memcmp(sig, "DSBB", 4) == 0;
}

Result<RasterDataset> read(const std::string& path) {
  auto bytes = par::read_file(path);
  if (!bytes.ok()) return kxbase::Err(Error(std::move(bytes).error()));
  const std::vector<uint8_t>& b = *bytes;
  if (b.size() < 56 || std::memcmp(b.data(), "DSBB", 4) != 0)
    return kxbase::Err(Error::invalid_data(path + ": not a Surfer 6 binary grid"));
  const int64_t nx = kxbase::load_le<int16_t>(b.data() + 4), ny = kxbase::load_le<int16_t>(b.data() + 6);
  // One node column or row gives no spacing; fewer give no grid.
  if (nx < 2 || ny < 2)
    return kxbase::Err(Error::invalid_data(path + ": a Surfer 6 grid needs at least 2 × 2 nodes, not " +
                                           std::to_string(nx) + " × " + std::to_string(ny)));
  const double xlo = kxbase::load_le<double>(b.data() + 8), xhi = kxbase::load_le<double>(b.data() + 16);
  const double ylo = kxbase::load_le<double>(b.data() + 24), yhi = kxbase::load_le<double>(b.data() + 32);
  common::RawLayout layout;
  layout.columns = static_cast<uint64_t>(nx);
  layout.rows = static_cast<uint64_t>(ny);
  layout.bands = 1;
  layout.header_offset = 56;
  layout.data_type = kxraster::DataType::F32;
  layout.bottom_up = true;
  KX_ASSIGN_OR_RETURN(kxraster::RasterData data, common::decode(b, layout));
  // Surfer 6 takes every node at or above the blank as blank, and so do other
  // readers of these files: such nodes become the blank, which is the nodata.
  if (std::vector<float>* nodes = data.get_if<float>())
    for (float& v : *nodes)
      if (v >= static_cast<float>(kBlank)) v = static_cast<float>(kBlank);
  const double dx = (xhi - xlo) / static_cast<double>(nx - 1), dy = (yhi - ylo) / static_cast<double>(ny - 1);
  common::GeoTransform gt{xlo - dx / 2, dx, 0, yhi + dy / 2, 0, -dy};
  common::make_north_up(data, layout.columns, layout.rows, 1, gt);
  kxraster::CrsInfo crs = common::read_prj(path).value_or(kxraster::CrsInfo{});
  KX_ASSIGN_OR_RETURN(kxraster::Raster raster,
                      common::make_raster(layout.columns, layout.rows, 1, std::move(data), gt, kBlank, std::move(crs)));
  raster.grid_stated = true;  // the header's extent places the nodes
  return RasterDataset{std::move(raster), true, formats::RasterDriver::GSBG};
}

}  // namespace gorvex::drivers::gsbg
