#include "core/drivers/common/dataset_files.h"
#include "base/text.h"
#include "core/drivers/common/header_text.h"
#include "core/drivers/common/key_values.h"
#include "core/drivers/common/side_files.h"
#include "core/drivers/saga/saga.h"

namespace gorvex::drivers::saga {

namespace {

using kxraster::DataType;

std::optional<DataType> format_type(std::string_view v) {
  if (v == "BIT" || v == "BYTE" || v == "BYTE_UNSIGNED") return DataType::U8;
  if (v == "SHORTINT") return DataType::I16;
  if (v == "SHORTINT_UNSIGNED") return DataType::U16;
  if (v == "INTEGER") return DataType::I32;
  if (v == "INTEGER_UNSIGNED") return DataType::U32;
  if (v == "FLOAT") return DataType::F32;
  if (v == "DOUBLE") return DataType::F64;
  return std::nullopt;
}

bool is_true(const std::string* v) { return v && v->size() == 4 && kxbase::ascii_lower(*v) == "true"; }

}  // namespace

Result<RasterDataset> read(const std::string& path) {
  const std::string header_path = common::sibling(path, "sgrd");
  const std::string data_path = common::sibling(path, "sdat");
  KX_ASSIGN_OR_RETURN(std::string text, common::read_text_file(header_path));
  const common::KeyValues kv = common::parse_key_values(text, '=', true);
  auto missing = [&](std::string_view key) {
    return kxbase::Err(Error::invalid_data(header_path + ": missing '" + std::string(key) + "'"));
  };

  const std::string* format = kv.get("DATAFORMAT");
  if (!format) return missing("DATAFORMAT");
  const std::optional<DataType> type = format_type(*format);
  if (!type)
    return kxbase::Err(Error::unsupported(header_path + ": SAGA data format " + *format + " is not supported"));
  const std::optional<uint64_t> cols = kv.count("CELLCOUNT_X");
  if (!cols) return missing("CELLCOUNT_X");
  const std::optional<uint64_t> rows = kv.count("CELLCOUNT_Y");
  if (!rows) return missing("CELLCOUNT_Y");

  common::RawLayout layout;
  layout.columns = *cols;
  layout.rows = *rows;
  layout.bands = 1;
  layout.header_offset = kv.count("DATAFILE_OFFSET").value_or(0);
  layout.data_type = *type;
  layout.little_endian = !is_true(kv.get("BYTEORDER_BIG"));
  layout.bottom_up = !is_true(kv.get("TOPTOBOTTOM"));
  KX_ASSIGN_OR_RETURN(kxraster::RasterData data, common::read_raw(data_path, layout));

  const std::optional<double> cell = kv.number("CELLSIZE");
  if (!cell) return missing("CELLSIZE");
  const double c = *cell;
  const double x0 = kv.number("POSITION_XMIN").value_or(0), y0 = kv.number("POSITION_YMIN").value_or(0);
  common::GeoTransform gt{x0 - c / 2, c, 0, y0 - c / 2 + static_cast<double>(*rows) * c, 0, -c};
  common::make_north_up(data, *cols, *rows, 1, gt);
  const std::optional<double> nodata = kv.number("NODATA_VALUE");
  kxraster::CrsInfo crs = common::read_prj(data_path).value_or(kxraster::CrsInfo{});
  KX_ASSIGN_OR_RETURN(kxraster::Raster raster,
                      common::make_raster(*cols, *rows, 1, std::move(data), gt, nodata, std::move(crs)));
  raster.grid_stated = true;  // the header's position and cell size place the grid
  return RasterDataset{std::move(raster), nodata.has_value(), formats::RasterDriver::SAGA};
}

}  // namespace gorvex::drivers::saga
