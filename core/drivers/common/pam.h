// PAM side files ("<file>.aux.xml"): the geotransform, nodata value and CRS
// a dataset's own format cannot hold.
//
// The reader looks for elements by their first occurrence and never fails: a
// missing or unreadable file gives nothing, a malformed element is absent.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/drivers/common/side_files.h"
#include "core/error.h"
#include "raster_lib/crs_info.h"

namespace gorvex::drivers::common {

struct PamInfo {
  std::optional<GeoTransform> geotransform;
  std::optional<double> nodata;  // the first band's
  // Each PAMRasterBand's NoDataValue, band 1 first; a band without one (or
  // without an element) has none. Writers state a band's own value here
  // where the format holds one value for all bands (GDAL_NODATA).
  std::vector<std::optional<double>> band_nodata;
  std::optional<kxraster::CrsInfo> crs;
};

// The path of the PAM side file of a data file.
std::string pam_path(std::string_view path);

std::optional<PamInfo> read_pam(std::string_view path);
// The PamInfo of a PAM document's text.
PamInfo parse_pam(std::string_view text);

// The side file's text when there is a WKT for the CRS, or a nodata value
// and at least one band; none otherwise.
std::optional<std::string> pam_text(const std::optional<kxraster::CrsInfo>& crs, std::optional<double> nodata,
                                    size_t bands);

// The PAMRasterBand elements stating the nodata of each band (from 1) that
// has a value; nothing for a band without one.
std::string pam_band_nodata(const std::vector<std::optional<double>>& per_band);

// Writes the side file when there is a WKT for the CRS, or a nodata value and
// at least one band; otherwise writes nothing. An existing file is replaced.
Result<void> write_pam_with(std::string_view path, const std::optional<kxraster::CrsInfo>& crs,
                            std::optional<double> nodata, size_t bands);

}  // namespace gorvex::drivers::common
