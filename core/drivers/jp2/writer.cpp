#include "core/drivers/common/dataset_files.h"
#include "core/drivers/common/pam.h"
#include "core/drivers/jp2/codec.h"
#include "core/drivers/jp2/jp2.h"
#include "core/geotiff/gtiff_write.h"
#include "core/info.h"
#include "raster_lib/formats/jpeg2000/jpeg2000.h"

namespace gorvex::drivers::jp2 {
namespace {

using kxraster::DataType;

void put32(std::vector<uint8_t>& out, uint64_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(uint8_t(v >> s));
}
void put_type(std::vector<uint8_t>& out, const char* t) { out.insert(out.end(), t, t + 4); }

}  // namespace

Result<kxraster::formats::jpeg2000_core::geo_meta::GeoKeyBlock> geojp2_keys(const kxraster::CrsInfo& crs) {
  kxraster::formats::jpeg2000_core::geo_meta::GeoKeyBlock block;
  KX_ASSIGN_OR_RETURN(const auto values, gtiff_write::crs_keys(crs));
  if (!values) return block;
  gtiff_write::EncodedKeys e = gtiff_write::encode_keys(*values);
  block.directory = std::move(e.directory);
  block.doubles = std::move(e.doubles);
  block.ascii = std::move(e.ascii);
  return block;
}

std::array<double, 6> geojp2_transform(const kxraster::Raster& raster) {
  return {raster.x_min, raster.cell_size_x, 0.0, raster.y_min + double(raster.rows) * raster.cell_size_y, 0.0,
          -raster.cell_size_y};
}

Result<void> write_with_library(const kxraster::Raster& raster, const std::string& path) {
  kxraster::formats::jpeg2000::Jpeg2000WriteOptions options;
  KX_ASSIGN_OR_RETURN(options.geo_keys, geojp2_keys(raster.crs));
  auto done = kxraster::formats::jpeg2000::write_with_options(raster, path, options);
  if (!done.ok()) return kxbase::Err(Error(std::move(done).error()));
  return {};
}

Result<void> write(const kxraster::Raster& raster, std::optional<double> nodata, const std::string& path) {
  const DataType type = raster.data_type;
  if (type != DataType::U8 && type != DataType::I8 && type != DataType::U16 && type != DataType::I16)
    return kxbase::Err(Error::unsupported("JPEG 2000 output holds 8- and 16-bit integers, not " +
                                          std::string(info::data_type_name(type))));
  const size_t cols = raster.cols, rows = raster.rows, bands = std::max<size_t>(raster.bands, 1);
  // JPEG 2000 images have at least one cell and at most 2^32 - 1 on a side.
  if (cols == 0 || rows == 0)
    return kxbase::Err(Error::invalid_argument("cannot write an empty raster as JPEG 2000"));
  if (cols > UINT32_MAX || rows > UINT32_MAX || bands > 16384)
    return kxbase::Err(Error::unsupported("JPEG 2000 images hold at most 4294967295 × 4294967295 cells and 16384 bands"));
  const bool is_signed = type == DataType::I8 || type == DataType::I16;
  const uint32_t precision = type == DataType::U8 || type == DataType::I8 ? 8 : 16;

  std::vector<codec::Component> components(bands);
  for (codec::Component& c : components) {
    c.precision = precision;
    c.is_signed = is_signed;
  }
  // Each tile's samples are taken from the raster's bands as it is coded.
  const size_t px = cols * rows;
  const codec::TileSource source = [&](size_t c, size_t x, size_t y, size_t w, size_t h, int32_t* out) {
    raster.data.visit([&](const auto& v) {
      const auto* plane = v.data() + c * px;
      for (size_t r = 0; r < h; ++r) {
        const auto* from = plane + (y + r) * cols + x;
        int32_t* to = out + r * w;
        for (size_t i = 0; i < w; ++i) to[i] = static_cast<int32_t>(from[i]);
      }
    });
  };
  // The GeoJP2 box: the one-cell GeoTIFF both JP2 writers build.
  KX_ASSIGN_OR_RETURN(const auto keys, geojp2_keys(raster.crs));
  const std::vector<uint8_t> tiff =
      kxraster::formats::jpeg2000_core::geo_meta::build_geojp2_payload(geojp2_transform(raster), keys, std::nullopt);
  // Box lengths are 32-bit here; larger contents would need the extended form.
  if (tiff.size() > UINT32_MAX - 24)
    return kxbase::Err(Error::unsupported("JPEG 2000 codestream too large for a 32-bit box"));

  // The boxes before the codestream, then the codestream coded straight
  // after them, so that the file is never copied whole.
  std::vector<uint8_t> out;
  out.reserve(109 + tiff.size());
  put32(out, 12), put_type(out, "jP  "), put32(out, 0x0D0A870A);
  put32(out, 20), put_type(out, "ftyp"), put_type(out, "jp2 "), put32(out, 0), put_type(out, "jp2 ");
  put32(out, 45), put_type(out, "jp2h");
  put32(out, 22), put_type(out, "ihdr"), put32(out, rows), put32(out, cols);
  out.push_back(uint8_t(bands >> 8)), out.push_back(uint8_t(bands));
  out.push_back(uint8_t((is_signed ? 0x80 : 0) + precision - 1));
  out.push_back(7), out.push_back(0), out.push_back(0);
  put32(out, 15), put_type(out, "colr"), out.push_back(1), out.push_back(0), out.push_back(0);
  put32(out, bands == 3 || bands == 4 ? 16 : 17);
  put32(out, 24 + tiff.size()), put_type(out, "uuid");
  out.insert(out.end(), kGeoJp2Uuid.begin(), kGeoJp2Uuid.end());
  out.insert(out.end(), tiff.begin(), tiff.end());
  const size_t box = out.size();
  put32(out, 0), put_type(out, "jp2c");  // the length once the codestream is there
  KX_RETURN_IF_ERROR(codec::encode_into(cols, rows, components, source, out));
  const size_t codestream = out.size() - box - 8;
  if (codestream > UINT32_MAX - 8)
    return kxbase::Err(Error::unsupported("JPEG 2000 codestream too large for a 32-bit box"));
  for (int k = 0; k < 4; ++k) out[box + size_t(k)] = uint8_t((8 + codestream) >> (24 - 8 * k));

  // The image and its PAM side file are replaced as one set; without a
  // nodata value an older side file of the same name is removed, so its
  // values never come back with the new image.
  std::vector<common::OutputFile> files;
  files.push_back({path, {}, std::move(out)});
  const std::string pam = common::pam_path(path);
  if (std::optional<std::string> doc = nodata ? common::pam_text(std::nullopt, nodata, bands) : std::nullopt)
    files.push_back({pam, std::move(*doc)});
  return common::write_dataset(files, {pam});
}

}  // namespace gorvex::drivers::jp2
