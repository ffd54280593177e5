#include "base/text.h"
#include "core/drivers/common/crs_text.h"
#include "core/drivers/common/dataset_files.h"
#include "core/drivers/common/pam.h"
#include "core/drivers/common/header_text.h"
#include "core/drivers/common/raw_layout.h"
#include "core/drivers/common/side_files.h"
#include "core/drivers/envi/envi.h"
#include "raster_lib/io_utils.h"

namespace gorvex::drivers::envi {

namespace {

using kxraster::DataType;

int type_code(DataType t) {
  switch (t.value()) {
    case DataType::U8: return 1;
    case DataType::I8:
    case DataType::I16: return 2;
    case DataType::I32: return 3;
    case DataType::F32: return 4;
    case DataType::F64: return 5;
    case DataType::U16: return 12;
    case DataType::U32: return 13;
    case DataType::I64: return 14;
    case DataType::U64: return 15;
  }
  return 4;
}

bool has_hdr_extension(const std::string& path) {
  const size_t slash = path.rfind('/');
  const size_t dot = path.rfind('.');
  return dot != std::string::npos && (slash == std::string::npos || dot > slash + 1) &&
         kxbase::ascii_iequals(std::string_view(path).substr(dot + 1), "hdr");
}

}  // namespace

Result<void> write(const kxraster::Raster& raster, std::optional<double> nodata, const std::string& path) {
  return write(raster, nodata, path, {});
}

Result<void> write(const kxraster::Raster& raster_in, std::optional<double> nodata, const std::string& path,
                   const std::vector<BandAttributes>& bands) {
  std::string band_lines;
  if (!bands.empty()) {
    bool names = false, numbers = false;
    for (const BandAttributes& b : bands) {
      if (b.description.find_first_of(",{}") != std::string::npos)
        return kxbase::Err(Error::invalid_argument("the ENVI band name '" + b.description +
                                                   "' holds ',', '{' or '}', which the header's list cannot"));
      names = names || !b.description.empty();
      numbers = numbers || b.scale || b.offset;
    }
    auto list = [&](auto&& text) {
      std::string s;
      for (size_t i = 0; i < raster_in.bands; ++i) s += (i ? ", " : "") + text(i < bands.size() ? bands[i] : BandAttributes{});
      return s;
    };
    if (names) {
      band_lines += "band names = {\n";
      for (size_t i = 0; i < raster_in.bands; ++i)
        band_lines += (i ? ",\n" : "") + (i < bands.size() ? bands[i].description : std::string());
      band_lines += "}\n";
    }
    if (numbers) {
      band_lines += "data offset values = {" +
                    list([](const BandAttributes& b) { return common::header_number(b.offset.value_or(0)); }) + "}\n";
      band_lines += "data gain values = {" +
                    list([](const BandAttributes& b) { return common::header_number(b.scale.value_or(1)); }) + "}\n";
    }
  }
  const bool hdr = has_hdr_extension(path);
  const std::string header_path = hdr ? path : kxraster::io_utils::with_extension(path, "hdr");
  const std::string data_path = hdr ? kxraster::io_utils::with_extension(path, "dat") : path;
  // Only int8 needs a widened copy; other rasters are written from their own samples.
  std::optional<kxraster::Raster> widened;
  if (raster_in.data_type == DataType::I8) widened = common::convert(raster_in, DataType::I16);
  const kxraster::Raster& raster = widened ? *widened : raster_in;
  common::RawLayout layout;
  layout.data_type = raster.data_type;
  const std::span<const uint8_t> own = common::stored_as_is(raster, layout);
  std::vector<uint8_t> bytes = own.empty() ? common::encode(raster, layout) : std::vector<uint8_t>();

  const std::string reference = "1, 1, " + common::header_number(raster.x_min) + ", " +
                                common::header_number(raster.y_max()) + ", " +
                                common::header_number(raster.cell_size_x) + ", " +
                                common::header_number(raster.cell_size_y);
  const std::optional<uint32_t> code = common::spatial_ref(raster.crs).epsg;
  std::string map_info;
  auto utm = [&](uint32_t zone, const char* hemisphere, const char* datum) {
    map_info = "map info = {UTM, " + reference + ", " + std::to_string(zone) + ", " + hemisphere + ", " + datum + "}";
  };
  if (code && *code >= 32601 && *code <= 32660) utm(*code - 32600, "North", "WGS-84");
  else if (code && *code >= 32701 && *code <= 32760) utm(*code - 32700, "South", "WGS-84");
  else if (code && *code >= 26901 && *code <= 26923) utm(*code - 26900, "North", "North America 1983");
  else if (code && *code >= 26701 && *code <= 26722) utm(*code - 26700, "North", "North America 1927");
  else if (code == 4326u) map_info = "map info = {Geographic Lat/Lon, " + reference + ", WGS-84}";
  else map_info = "map info = {Arbitrary, " + reference + ", 0, North}";

  std::string h = "ENVI\n";
  h += "description = {\n" + common::file_name(data_path) + "}\n";
  h += "samples = " + std::to_string(raster.cols) + "\n";
  h += "lines   = " + std::to_string(raster.rows) + "\n";
  h += "bands   = " + std::to_string(raster.bands) + "\n";
  h += "header offset = 0\n";
  h += "file type = ENVI Standard\n";
  h += "data type = " + std::to_string(type_code(raster.data_type)) + "\n";
  h += "interleave = bsq\n";
  h += "byte order = 0\n";
  h += map_info + "\n";
  // The .prj form: the one the readers' own ENVI writers store here.
  if (std::optional<std::string> wkt = common::prj_wkt(raster.crs)) h += "coordinate system string = {" + *wkt + "}\n";
  if (nodata) h += "data ignore value = " + common::format_value(raster.data_type, *nodata) + "\n";
  h += band_lines;

  std::vector<common::OutputFile> files;
  files.push_back({data_path, {}, std::move(bytes), own});
  files.push_back({header_path, std::move(h)});
  return common::write_dataset(files, {common::pam_path(data_path), common::pam_path(header_path)});
}

}  // namespace gorvex::drivers::envi
