// Nodata conventions of the raster formats.
//
// The raster library always carries a nodata value but cannot say whether the
// file really declared it. finish() applies each format's convention (and,
// for ERDAS Imagine, reads the CRS from its embedded PE string), then lets a
// PAM side file fill what the format left unset. Nothing here fails: side
// files and files that cannot be read count as absent.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/dataset.h"
#include "core/formats.h"
#include "raster_lib/crs_info.h"
#include "raster_lib/raster.h"

namespace gorvex::drivers::nodata {

RasterDataset finish(kxraster::Raster raster, std::string_view path, formats::RasterDriver driver);

// Fills the CRS, a north-up geotransform and the nodata value from the PAM
// side file where the dataset has none of its own.
void apply_pam(std::string_view path, RasterDataset& dataset);

// The CRS of the first PROJCS[...] or GEOGCS[...] text inside an ERDAS
// Imagine file; none when there is none or it holds no readable CRS.
std::optional<kxraster::CrsInfo> hfa_pe_string(std::string_view path);
// The same over the file's bytes already read.
std::optional<kxraster::CrsInfo> pe_string_in(std::string_view bytes);

// The value of the first line of an Idrisi .rdc document that starts with
// `key` (given in lower case; lines compared lower-cased): the text after the
// line's first ':', trimmed.
std::optional<std::string> rst_flag(std::string_view rdc_text, std::string_view key);

// The lowest finite 32-bit float, which PCRaster maps use for missing cells.
inline constexpr float kPcRasterMissing = -3.4028235e38f;

}  // namespace gorvex::drivers::nodata
