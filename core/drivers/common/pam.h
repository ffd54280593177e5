// PAM side files ("<file>.aux.xml"): the geotransform, nodata value and CRS
// a dataset's own format cannot hold.
//
// The reader looks for elements by their first occurrence and never fails: a
// missing or unreadable file gives nothing, a malformed element is absent.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/drivers/common/side_files.h"
#include "core/error.h"
#include "raster_lib/crs_info.h"

namespace gorvex::drivers::common {

struct PamInfo {
  std::optional<GeoTransform> geotransform;
  std::optional<double> nodata;  // the first band's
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

// Writes the side file when there is a WKT for the CRS, or a nodata value and
// at least one band; otherwise writes nothing. An existing file is replaced.
Result<void> write_pam_with(std::string_view path, const std::optional<kxraster::CrsInfo>& crs,
                            std::optional<double> nodata, size_t bands);

}  // namespace gorvex::drivers::common
