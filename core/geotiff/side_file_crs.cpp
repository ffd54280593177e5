// CRSs the GeoKeys cannot state, written beside the image in a PAM side
// file (as GDAL does) instead of being approximated by a GeoKey method: an
// oblique Mercator whose grid is not rotated back (+no_rot), which GeoKeys
// can only give as a rotated Hotine grid hundreds of kilometres away, and a
// Hammer, which they have no method for and whose ESRI text readers cannot use.
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <string>
#include <vector>

#include "base/text.h"
#include "core/crs/spatial_ref.h"
#include "core/crs/wkt1_writer.h"
#include "core/drivers/common/crs_text.h"
#include "core/drivers/common/pam.h"
#include "core/drivers/common/side_files.h"
#include "core/geotiff/gtiff_write.h"

namespace gorvex::gtiff_write {

namespace {

std::vector<std::string_view> tokens(std::string_view text) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && text[i] == ' ') ++i;
    size_t end = text.find(' ', i);
    if (end == std::string_view::npos) end = text.size();
    if (end > i) out.push_back(text.substr(i, end - i));
    i = end;
  }
  return out;
}

// The PROJ text of a CRS record: its own, else the one a custom_proj4 WKT carries.
std::optional<std::string> proj_text(const kxraster::CrsInfo& info) {
  if (info.proj4) return info.proj4;
  if (info.wkt) return drivers::common::custom_proj4(*info.wkt);
  return std::nullopt;
}

}  // namespace

Result<std::optional<std::string>> side_file_wkt(const kxraster::CrsInfo& info) {
  const std::optional<std::string> proj = proj_text(info);
  if (!proj) return std::optional<std::string>();
  // Keys can only state longitudes from the prime meridian: GDAL writes the
  // geographic code and drops +lon_0, which moves the whole grid. The WKT
  // with the string in its PROJ4 extension goes beside the image instead,
  // where GDAL and this reader take it from. (A +lon_wrap alone only
  // renumbers longitudes: the keys keep it as GDAL writes them.)
  if (crs::wkt::shifts_longitudes(*proj, true) && info.wkt) return std::optional<std::string>(*info.wkt);
  const std::vector<std::string_view> words = tokens(*proj);
  bool metres = true;
  for (std::string_view w : words) {
    if ((w.starts_with("+units=") && w != "+units=m") || w.starts_with("+to_meter=")) metres = false;
  }
  if (!crs::wkt::wkt1_has_no_method(*proj)) {
    // A method GeoKeys have no key for and whose ESRI text PROJ's readers do
    // not take goes beside the image in the form PROJ writes it, when there
    // is one; else the ESRI text stays in the keys' citation.
    if (!metres || !crs::wkt::wkt1_has_no_method(*proj, true)) return std::optional<std::string>();
    return crs::wkt::custom_proj4_wkt(*proj, true);
  }
  if (!metres)
    return kxbase::Err(Error::crs("the GeoTIFF keys cannot state this CRS, and only one in metres is written "
                                  "beside the image: '" + *proj + "'"));
  std::optional<std::string> text = crs::wkt::custom_proj4_wkt(*proj);
  if (!text)
    return kxbase::Err(Error::crs("the GeoTIFF keys cannot state the CRS '" + *proj + "' and its datum has no WKT"));
  return text;
}

std::vector<std::optional<double>> side_file_nodata(std::optional<double> nodata,
                                                    const std::vector<BandAttributes>& bands) {
  std::vector<std::optional<double>> out;
  for (size_t b = 0; b < bands.size(); ++b) {
    const BandAttributes& a = bands[b];
    // A band without any value beside others with one cannot be stated: the
    // side file can only give a value.
    if (!a.own_nodata || !a.nodata) continue;
    if (nodata && (*a.nodata == *nodata || (std::isnan(*a.nodata) && std::isnan(*nodata)))) continue;
    out.resize(b + 1);
    out[b] = a.nodata;
  }
  return out;
}

Result<void> write_side_file(const std::string& path, const std::optional<std::string>& wkt,
                             const std::vector<std::optional<double>>& band_nodata) {
  const std::string side = drivers::common::pam_path(path);
  if (!wkt && band_nodata.empty()) {
    // An older file of this name may have left one: its CRS would become the
    // new file's.
    if (::unlink(side.c_str()) != 0 && errno != ENOENT) {
      const kxbase::IoError os = kxbase::IoError::last_os_error();
      return kxbase::Err(Error(kxbase::IoError(os.kind(), "cannot remove the older side file '" + side + "': " +
                                                              os.text())));
    }
    return {};
  }
  std::string doc = "<PAMDataset>\n";
  if (wkt) doc += "  <SRS dataAxisToSRSAxisMapping=\"1,2\">" + kxbase::xml_escape(*wkt) + "</SRS>\n";
  doc += drivers::common::pam_band_nodata(band_nodata);
  doc += "</PAMDataset>\n";
  return drivers::common::write_file_atomic(side, doc);
}

}  // namespace gorvex::gtiff_write

namespace gorvex::geotiff {

// The side file's CRS wins over the keys, as GDAL reads such a pair: a
// writer puts a CRS there when the keys can only approximate it (a rotated
// pole over plain geographic keys), so the keys' CRS alone would place the
// grid wrongly.
void take_side_file(GeoTags& tags, std::string_view path) {
  std::optional<drivers::common::PamInfo> pam = drivers::common::read_pam(path);
  if (!pam) return;
  // A band's own element wins over GDAL_NODATA, as GDAL reads the pair.
  if (!pam->band_nodata.empty()) {
    tags.tag_nodata = tags.nodata;
    if (pam->band_nodata[0]) tags.nodata = pam->band_nodata[0];
    tags.band_nodata = std::move(pam->band_nodata);
  }
  if (!pam->crs) return;
  tags.epsg.reset();
  tags.proj.reset();
  tags.datum_geographic.reset();
  tags.crs = std::move(pam->crs);
}

}  // namespace gorvex::geotiff
