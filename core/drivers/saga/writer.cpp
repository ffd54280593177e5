#include <cmath>

#include "core/drivers/common/crs_text.h"
#include "core/drivers/common/dataset_files.h"
#include "core/drivers/common/pam.h"
#include "core/drivers/common/header_text.h"
#include "core/drivers/common/raw_layout.h"
#include "core/drivers/common/side_files.h"
#include "core/drivers/saga/saga.h"
#include "raster_lib/io_utils.h"

namespace gorvex::drivers::saga {

namespace {

using kxraster::DataType;

const char* format_name(DataType t) {
  switch (t.value()) {
    case DataType::U8: return "BYTE_UNSIGNED";
    case DataType::U16: return "SHORTINT_UNSIGNED";
    case DataType::I16: return "SHORTINT";
    case DataType::U32: return "INTEGER_UNSIGNED";
    case DataType::I32: return "INTEGER";
    case DataType::F32: return "FLOAT";
    default: return "DOUBLE";
  }
}

std::string stem_of(const std::string& data_path) {
  std::string name = common::file_name(data_path);
  const size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  return name;
}

}  // namespace

Result<void> write(const kxraster::Raster& raster, std::optional<double> nodata, const std::string& path) {
  if (raster.bands != 1)
    return kxbase::Err(Error::unsupported("SAGA grids hold one band, not " + std::to_string(raster.bands)));
  if (std::fabs(raster.cell_size_x - raster.cell_size_y) > std::fabs(raster.cell_size_x) * 1e-10)
    return kxbase::Err(Error::unsupported("SAGA grids need square cells"));
  DataType type = raster.data_type;
  if (type == DataType::I8) type = DataType::I16;
  if (type == DataType::U64 || type == DataType::I64) type = DataType::F64;
  KX_ASSIGN_OR_RETURN(const kxraster::Raster written, common::convert_exact(raster, nodata, type, "SAGA grids"));
  // A SAGA header always names a missing-cell value; without a nodata it is
  // one no cell holds, so that no valid cell reads as missing.
  std::optional<double> marker = nodata;
  if (!marker) {
    static constexpr double kMarkers[] = {-99999, -999999, -9999999, -99999999, -999999999};
    marker = common::first_unused(written.data, kMarkers);
    if (!marker)
      return kxbase::Err(Error::invalid_argument(
          "band 1: SAGA grids name a missing-cell value, and the cells hold every one tried (-99999, -999999, ...): "
          "give a nodata"));
  }

  common::RawLayout layout;
  layout.data_type = type;
  layout.bottom_up = true;
  std::vector<uint8_t> bytes = common::encode(written, layout);
  const std::string data_path = kxraster::io_utils::with_extension(path, "sdat");
  const std::string header_path = kxraster::io_utils::with_extension(path, "sgrd");

  std::string h;
  auto line = [&](std::string_view key, const std::string& value) {
    h += key;
    h += "\t=";
    if (!value.empty()) h += " " + value;
    h += '\n';
  };
  line("NAME", stem_of(data_path));
  line("DESCRIPTION", "");
  line("UNIT", "");
  line("DATAFILE_OFFSET", "0");
  line("DATAFORMAT", format_name(type));
  line("BYTEORDER_BIG", "FALSE");
  line("POSITION_XMIN", common::header_number(raster.x_min + raster.cell_size_x / 2));
  line("POSITION_YMIN", common::header_number(raster.y_min + raster.cell_size_y / 2));
  line("CELLCOUNT_X", std::to_string(raster.cols));
  line("CELLCOUNT_Y", std::to_string(raster.rows));
  line("CELLSIZE", common::header_number(raster.cell_size_x));
  line("Z_FACTOR", "1.000000");
  line("NODATA_VALUE", common::format_value(type, *marker));
  line("TOPTOBOTTOM", "FALSE");

  std::vector<common::OutputFile> files;
  files.push_back({data_path, {}, std::move(bytes)});
  files.push_back({header_path, std::move(h)});
  const std::string prj = kxraster::io_utils::with_extension(path, "prj");
  if (std::optional<std::string> wkt = common::prj_wkt(raster.crs)) files.push_back({prj, std::move(*wkt)});
  return common::write_dataset(files, {prj, kxraster::io_utils::with_extension(path, "PRJ"),
                                       common::pam_path(data_path), common::pam_path(header_path)});
}

}  // namespace gorvex::drivers::saga
