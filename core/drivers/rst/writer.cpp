#include <cmath>

#include "core/drivers/common/crs_text.h"
#include "core/drivers/common/dataset_files.h"
#include "core/drivers/common/header_text.h"
#include "core/drivers/common/pam.h"
#include "core/drivers/common/raw_layout.h"
#include "core/drivers/common/side_files.h"
#include "core/drivers/rst/rst.h"
#include "raster_lib/io_utils.h"

namespace gorvex::drivers::rst {

namespace {

using kxraster::DataType;

void line(std::string& out, std::string_view key, const std::string& value) {
  out += key;
  if (key.size() < 12) out.append(12 - key.size(), ' ');
  out += ": ";
  out += value;
  out += '\n';
}

}  // namespace

Result<void> write(const kxraster::Raster& raster, std::optional<double> nodata, const std::string& path) {
  const bool byte = raster.data_type == DataType::U8;
  if (!(raster.bands == 1 || (byte && raster.bands == 3)))
    return kxbase::Err(
        Error::unsupported("Idrisi rasters hold 1 band (or 3 Byte bands), not " + std::to_string(raster.bands)));
  DataType type = DataType::F32;
  std::string type_name = "real";
  if (byte) {
    type = DataType::U8;
    type_name = raster.bands == 3 ? "RGB24" : "byte";
  } else if (raster.data_type == DataType::I8 || raster.data_type == DataType::I16) {
    type = DataType::I16;
    type_name = "integer";
  }
  KX_ASSIGN_OR_RETURN(kxraster::Raster written, common::convert_exact(raster, nodata, type, "Idrisi rasters"));
  if (raster.bands == 3) {
    auto* v = written.data.get_if<uint8_t>();
    const size_t plane = written.cols * written.rows;
    std::swap_ranges(v->begin(), v->begin() + plane, v->begin() + 2 * plane);
  }
  common::RawLayout layout;
  layout.data_type = type;
  layout.interleave = common::Interleave::Bip;
  std::vector<uint8_t> bytes = common::encode(written, layout);

  const crs::SpatialRef sr = common::spatial_ref(raster.crs);
  std::string ref = "plane", units = "m";
  if (sr.epsg == 4326u) {
    ref = "latlong";
    units = "deg";
  } else if (sr.epsg && *sr.epsg >= 32601 && *sr.epsg <= 32660) {
    ref = "utm-" + std::to_string(*sr.epsg - 32600) + "n";
  } else if (sr.epsg && *sr.epsg >= 32701 && *sr.epsg <= 32760) {
    ref = "utm-" + std::to_string(*sr.epsg - 32700) + "s";
  } else if (sr.is_geographic()) {
    units = "deg";
  }

  double lo = INFINITY, hi = -INFINITY;
  written.data.visit([&](const auto& vec) {
    for (const auto s : vec) {
      const double v = static_cast<double>(s);
      if (std::isnan(v) || (nodata && v == *nodata)) continue;
      lo = std::min(lo, v);
      hi = std::max(hi, v);
    }
  });
  if (!std::isfinite(lo)) lo = hi = 0;

  const std::string rows = std::to_string(raster.rows), cols = std::to_string(raster.cols);
  std::string d;
  line(d, "file format", "Idrisi Raster A.1");
  line(d, "file title", "");
  line(d, "data type", type_name);
  line(d, "file type", "binary");
  line(d, "columns", cols);
  line(d, "rows", rows);
  line(d, "ref. system", ref);
  line(d, "ref. units", units);
  line(d, "unit dist.", "1");
  line(d, "min. X", common::header_number(raster.x_min));
  line(d, "max. X", common::header_number(raster.x_min + static_cast<double>(raster.cols) * raster.cell_size_x));
  line(d, "min. Y", common::header_number(raster.y_min));
  line(d, "max. Y", common::header_number(raster.y_min + static_cast<double>(raster.rows) * raster.cell_size_y));
  line(d, "pos'n error", "unspecified");
  line(d, "resolution", common::header_number(raster.cell_size_x));
  line(d, "min. value", common::header_number(lo));
  line(d, "max. value", common::header_number(hi));
  line(d, "display min", common::header_number(lo));
  line(d, "display max", common::header_number(hi));
  line(d, "value units", "unspecified");
  line(d, "value error", "unspecified");
  // Readers take the flag as a double: float32 shortest text would move an
  // integer flag such as -2147483648 (exact in float32) to -2147483600.
  line(d, "flag value", !nodata ? std::string("none")
                        : type == DataType::F32 ? common::header_number(*nodata)
                                                : common::format_value(type, *nodata));
  line(d, "flag def'n", nodata ? "missing data" : "none");
  line(d, "legend cats", "0");
  line(d, "lineage", "");
  line(d, "comment", "");

  const std::string data_path = kxraster::io_utils::with_extension(path, "rst");
  const std::string doc_path = kxraster::io_utils::with_extension(path, "rdc");
  std::vector<common::OutputFile> files;
  files.push_back({data_path, {}, std::move(bytes)});
  files.push_back({doc_path, std::move(d)});
  // The header names only these reference systems; any other CRS goes into
  // the PAM side file, and an older one is removed.
  std::vector<std::string> stale{common::pam_path(doc_path)};
  if (ref == "plane") {
    common::add_crs_pam(files, stale, data_path, raster.crs);
  } else {
    stale.push_back(common::pam_path(data_path));
  }
  return common::write_dataset(files, stale);
}

}  // namespace gorvex::drivers::rst
