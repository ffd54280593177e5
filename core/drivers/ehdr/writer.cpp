#include "core/drivers/common/crs_text.h"
#include "core/drivers/common/dataset_files.h"
#include "core/drivers/common/pam.h"
#include "core/drivers/common/header_text.h"
#include "core/drivers/common/raw_layout.h"
#include "core/drivers/common/side_files.h"
#include "core/drivers/ehdr/ehdr.h"
#include "raster_lib/io_utils.h"

namespace gorvex::drivers::ehdr {

namespace {

using kxraster::DataType;

void line(std::string& out, std::string_view key, const std::string& value) {
  out += key;
  out.append(key.size() < 15 ? 15 - key.size() : 1, ' ');
  out += value;
  out += '\n';
}

}  // namespace

Result<void> write(const kxraster::Raster& raster_in, std::optional<double> nodata, const std::string& path) {
  if (raster_in.data_type == DataType::U64 || raster_in.data_type == DataType::I64)
    return kxbase::Err(Error::unsupported("EHdr cannot hold 64-bit integers"));
  // Only float64 needs a narrowed copy; other rasters are written from their own samples.
  std::optional<kxraster::Raster> narrowed;
  if (raster_in.data_type == DataType::F64) {
    KX_ASSIGN_OR_RETURN(kxraster::Raster r, common::convert_exact(raster_in, nodata, DataType::F32, "EHdr files"));
    narrowed = std::move(r);
  }
  const kxraster::Raster& raster = narrowed ? *narrowed : raster_in;
  const DataType type = raster.data_type;
  common::RawLayout layout;
  layout.data_type = type;
  layout.interleave = common::Interleave::Bil;
  const std::span<const uint8_t> own = common::stored_as_is(raster, layout);
  std::vector<uint8_t> bytes = own.empty() ? common::encode(raster, layout) : std::vector<uint8_t>();

  const size_t width = type.size_bytes();
  const char* pixeltype = type == DataType::F32 ? "FLOAT"
                          : (type == DataType::I8 || type == DataType::I16 || type == DataType::I32) ? "SIGNEDINT"
                                                                                                     : "UNSIGNEDINT";
  std::string h;
  line(h, "BYTEORDER", "I");
  line(h, "LAYOUT", "BIL");
  line(h, "NROWS", std::to_string(raster.rows));
  line(h, "NCOLS", std::to_string(raster.cols));
  line(h, "NBANDS", std::to_string(raster.bands));
  line(h, "NBITS", std::to_string(8 * width));
  line(h, "BANDROWBYTES", std::to_string(raster.cols * width));
  line(h, "TOTALROWBYTES", std::to_string(raster.cols * width * raster.bands));
  line(h, "PIXELTYPE", pixeltype);
  line(h, "ULXMAP", common::header_number(raster.x_min + raster.cell_size_x * 0.5));
  line(h, "ULYMAP", common::header_number((static_cast<double>(raster.rows) * raster.cell_size_y + raster.y_min) -
                                          raster.cell_size_y * 0.5));
  line(h, "XDIM", common::header_number(raster.cell_size_x));
  line(h, "YDIM", common::header_number(raster.cell_size_y));
  if (nodata) line(h, "NODATA", common::format_value(type, *nodata));

  std::vector<common::OutputFile> files;
  files.push_back({path, {}, std::move(bytes), own});
  files.push_back({kxraster::io_utils::with_extension(path, "hdr"), std::move(h)});
  const std::string prj = kxraster::io_utils::with_extension(path, "prj");
  if (std::optional<std::string> wkt = common::prj_wkt(raster.crs)) files.push_back({prj, std::move(*wkt)});
  return common::write_dataset(files, {prj, kxraster::io_utils::with_extension(path, "PRJ"), common::pam_path(path)});
}

}  // namespace gorvex::drivers::ehdr
