#include <cstdio>

#include "core/drivers/common/crs_text.h"
#include "core/drivers/common/dataset_files.h"
#include "core/drivers/common/pam.h"
#include "core/drivers/common/header_text.h"
#include "core/drivers/common/raw_layout.h"
#include "core/drivers/common/side_files.h"
#include "core/drivers/ers/ers.h"
#include "raster_lib/io_utils.h"

namespace gorvex::drivers::ers {

namespace {

using kxraster::DataType;

const char* cell_type_name(DataType t) {
  switch (t.value()) {
    case DataType::U8: return "Unsigned8BitInteger";
    case DataType::I8: return "Signed8BitInteger";
    case DataType::U16: return "Unsigned16BitInteger";
    case DataType::I16: return "Signed16BitInteger";
    case DataType::U32: return "Unsigned32BitInteger";
    case DataType::I32: return "Signed32BitInteger";
    case DataType::F32: return "IEEE4ByteReal";
    default: return "IEEE8ByteReal";
  }
}

std::string two_digits(uint32_t zone) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02u", zone);
  return buf;
}

}  // namespace

Result<void> write(const kxraster::Raster& raster, std::optional<double> nodata, const std::string& path) {
  if (raster.data_type == DataType::U64 || raster.data_type == DataType::I64)
    return kxbase::Err(Error::unsupported("ER Mapper cannot hold 64-bit integers"));
  const std::string header_path = kxraster::io_utils::with_extension(path, "ers");
  std::string data_path = header_path.substr(0, header_path.size() - 4);

  common::RawLayout layout;
  layout.data_type = raster.data_type;
  layout.interleave = common::Interleave::Bil;
  const std::span<const uint8_t> own = common::stored_as_is(raster, layout);
  std::vector<uint8_t> bytes = own.empty() ? common::encode(raster, layout) : std::vector<uint8_t>();

  const std::optional<uint32_t> code = common::spatial_ref(raster.crs).epsg;
  std::string datum = "RAW", projection = "RAW";
  if (code == 4326u) datum = "WGS84", projection = "GEODETIC";
  else if (code == 4269u) datum = "NAD83", projection = "GEODETIC";
  else if (code && *code >= 32601 && *code <= 32660) datum = "WGS84", projection = "NUTM" + two_digits(*code - 32600);
  else if (code && *code >= 32701 && *code <= 32760) datum = "WGS84", projection = "SUTM" + two_digits(*code - 32700);
  else if (code) datum = projection = "EPSG:" + std::to_string(*code);

  std::string h;
  auto begin = [&](int tabs, std::string_view name) { h.append(tabs, '\t') += std::string(name) + " Begin\n"; };
  auto end = [&](int tabs, std::string_view name) { h.append(tabs, '\t') += std::string(name) + " End\n"; };
  auto entry = [&](int tabs, std::string_view key, const std::string& value, bool quoted = false) {
    h.append(tabs, '\t') += std::string(key) + "\t= " + (quoted ? "\"" + value + "\"" : value) + "\n";
  };
  begin(0, "DatasetHeader");
  entry(1, "Version", "6.0", true);
  entry(1, "Name", common::file_name(header_path), true);
  entry(1, "DataSetType", "ERStorage");
  entry(1, "DataType", "Raster");
  entry(1, "ByteOrder", "LSBFirst");
  begin(1, "CoordinateSpace");
  entry(2, "Datum", datum, true);
  entry(2, "Projection", projection, true);
  entry(2, "CoordinateType", "EN");
  entry(2, "Units", "METERS", true);
  entry(2, "Rotation", "0:0:0.0");
  end(1, "CoordinateSpace");
  begin(1, "RasterInfo");
  entry(2, "CellType", cell_type_name(raster.data_type));
  entry(2, "NrOfLines", std::to_string(raster.rows));
  entry(2, "NrOfCellsPerLine", std::to_string(raster.cols));
  entry(2, "NrOfBands", std::to_string(raster.bands));
  begin(2, "CellInfo");
  entry(3, "Xdimension", common::header_number(raster.cell_size_x));
  entry(3, "Ydimension", common::header_number(raster.cell_size_y));
  end(2, "CellInfo");
  begin(2, "RegistrationCoord");
  entry(3, "Eastings", common::header_number(raster.x_min));
  entry(3, "Northings", common::header_number(static_cast<double>(raster.rows) * raster.cell_size_y + raster.y_min));
  end(2, "RegistrationCoord");
  if (nodata) entry(2, "NullCellValue", common::format_value(raster.data_type, *nodata));
  end(1, "RasterInfo");
  end(0, "DatasetHeader");

  std::vector<common::OutputFile> files;
  files.push_back({data_path, {}, std::move(bytes), own});
  files.push_back({header_path, std::move(h)});
  std::vector<std::string> stale;
  if (projection == "RAW") {
    common::add_crs_pam(files, stale, header_path, raster.crs);
  } else {
    stale.push_back(common::pam_path(header_path));
  }
  return common::write_dataset(files, stale);
}

}  // namespace gorvex::drivers::ers
