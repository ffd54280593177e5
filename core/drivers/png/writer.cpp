#include <cmath>
#include <filesystem>

#include "core/drivers/common/dataset_files.h"
#include "core/drivers/common/raw_layout.h"
#include "core/drivers/common/world_file.h"
#include "core/drivers/common/pam.h"
#include "core/drivers/png/png.h"
#include "raster_lib/image/codecs.h"

namespace gorvex::drivers::png {

using kxraster::DataType;

Result<void> write_world_file(const kxraster::Raster& raster, const std::string& path) {
  return common::write_world_file(raster, path);
}

Result<void> write(const kxraster::Raster& raster, std::optional<double> nodata, const std::string& path) {
  const size_t bands = raster.bands;
  if (bands < 1 || bands > 4)
    return kxbase::Err(Error::unsupported("PNG holds 1 to 4 bands, not " + std::to_string(bands)));
  if (raster.cols > 0x7fffffff || raster.rows > 0x7fffffff)
    return kxbase::Err(Error::invalid_data(path + ": image too large"));
  const bool eight = raster.data_type == DataType::U8 || raster.data_type == DataType::I8;
  KX_ASSIGN_OR_RETURN(const kxraster::Raster converted,
                      common::convert_exact(raster, nodata, eight ? DataType::U8 : DataType::U16, "PNG"));
  const size_t w = raster.cols, h = raster.rows, px = w * h;
  std::vector<uint8_t> interleaved(px * bands * (eight ? 1 : 2));
  if (eight) {
    const auto& s = *converted.data.get_if<uint8_t>();
    for (size_t b = 0; b < bands; ++b)
      for (size_t i = 0; i < px; ++i) interleaved[i * bands + b] = s[b * px + i];
  } else {
    const auto& s = *converted.data.get_if<uint16_t>();
    for (size_t b = 0; b < bands; ++b)
      for (size_t i = 0; i < px; ++i) {
        interleaved[2 * (i * bands + b)] = uint8_t(s[b * px + i] >> 8);
        interleaved[2 * (i * bands + b) + 1] = uint8_t(s[b * px + i]);
      }
  }
  // A one-band nodata value that is a sample value marks transparency.
  std::optional<uint16_t> trns;
  if (bands == 1 && nodata && *nodata >= 0 && *nodata <= (eight ? 255.0 : 65535.0) && std::trunc(*nodata) == *nodata)
    trns = uint16_t(*nodata);
  auto encoded = kxraster::image::encode_png_trns(interleaved, uint32_t(w), uint32_t(h), int(bands), eight ? 8 : 16, trns);
  if (!encoded.ok()) return kxbase::Err(Error::invalid_data(path + ": " + encoded.error()));
  const std::vector<uint8_t>& png = *encoded;
  // The image, its world file and its PAM side file replaced as one set. PNG
  // marks nodata only in one-band images; the nodata of other images is kept
  // in the PAM side file beside the CRS, where readers look for it.
  std::vector<common::OutputFile> files;
  files.push_back({path, {}, {}, std::span<const uint8_t>(png)});
  files.push_back({std::filesystem::path(path).replace_extension("wld").string(), common::world_file_text(raster)});
  const std::string pam = common::pam_path(path);
  if (std::optional<std::string> doc = common::pam_text(raster.crs, !trns ? nodata : std::nullopt, bands))
    files.push_back({pam, std::move(*doc)});
  return common::write_dataset(files, {pam});
}

}  // namespace gorvex::drivers::png
