#include "core/drivers/common/pam.h"

#include "base/text.h"
#include "core/crs/wkt1_writer.h"
#include "core/drivers/common/crs_text.h"

namespace gorvex::drivers::common {

namespace {

// The text of the first element of a tag. A closing tag that begins before
// the opening tag ends (malformed XML) makes the element absent.
std::optional<std::string> element_text(std::string_view doc, std::string_view tag) {
  const size_t open = doc.find("<" + std::string(tag));
  if (open == std::string_view::npos) return std::nullopt;
  const size_t gt = doc.find('>', open);
  if (gt == std::string_view::npos) return std::nullopt;
  const size_t close = doc.find("</" + std::string(tag) + ">", open);
  if (close == std::string_view::npos || close < gt + 1) return std::nullopt;
  return kxbase::xml_unescape(kxbase::ascii_trim(doc.substr(gt + 1, close - gt - 1)));
}

}  // namespace

std::string pam_path(std::string_view path) { return std::string(path) + ".aux.xml"; }

PamInfo parse_pam(std::string_view doc) {
  PamInfo info;
  if (std::optional<std::string> srs = element_text(doc, "SRS")) info.crs = crs_from_text(*srs);
  if (std::optional<std::string> gt = element_text(doc, "GeoTransform")) {
    std::vector<double> numbers;
    std::string_view rest = *gt;
    while (true) {
      const size_t comma = rest.find(',');
      if (std::optional<double> v = parse_f64(rest.substr(0, comma))) numbers.push_back(*v);
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
    if (numbers.size() == 6) {
      GeoTransform t;
      std::copy(numbers.begin(), numbers.end(), t.begin());
      info.geotransform = t;
    }
  }
  if (std::optional<std::string> nd = element_text(doc, "NoDataValue")) info.nodata = parse_f64(*nd);
  // Each band's own element: GDAL states the value of a band there when the
  // format's one value (a GeoTIFF's GDAL_NODATA, band 1's) is not the band's.
  for (size_t at = doc.find("<PAMRasterBand"); at != std::string_view::npos;
       at = doc.find("<PAMRasterBand", at + 1)) {
    const size_t gt = doc.find('>', at);
    const size_t end = doc.find("</PAMRasterBand>", at);
    if (gt == std::string_view::npos || end == std::string_view::npos || end < gt) break;
    const std::string_view head = doc.substr(at, gt - at);
    const size_t attr = head.find("band=\"");
    if (attr == std::string_view::npos) continue;
    const std::string_view digits = head.substr(attr + 6, head.find('"', attr + 6) - attr - 6);
    const std::optional<uint64_t> band = kxbase::parse_unsigned_decimal(digits);
    // A band number past any raster's is a damaged file, not a reason to allocate.
    if (!band || *band == 0 || *band > 65535) continue;
    const std::optional<std::string> nd = element_text(doc.substr(gt + 1, end - gt - 1), "NoDataValue");
    if (!nd) continue;
    const std::optional<double> value = parse_f64(*nd);
    if (!value) continue;
    if (info.band_nodata.size() < *band) info.band_nodata.resize(*band);
    info.band_nodata[*band - 1] = value;
  }
  return info;
}

std::optional<PamInfo> read_pam(std::string_view path) {
  Result<std::string> text = read_text_file(pam_path(path));
  if (!text.ok()) return std::nullopt;
  return parse_pam(*text);
}

std::optional<std::string> pam_text(const std::optional<kxraster::CrsInfo>& crs, std::optional<double> nodata,
                                    size_t bands) {
  const std::optional<std::string> wkt = crs ? named_wkt(*crs) : std::nullopt;
  const bool bands_nodata = nodata && bands > 0;
  if (!wkt && !bands_nodata) return std::nullopt;
  std::string doc = "<PAMDataset>\n";
  if (wkt) {
    // The raster's columns run along the easting (longitude) whatever order
    // the CRS lists its axes in.
    const char* mapping = crs::wkt::lists_northing_first(*wkt) ? "2,1" : "1,2";
    doc += "  <SRS dataAxisToSRSAxisMapping=\"" + std::string(mapping) + "\">" + kxbase::xml_escape(*wkt) + "</SRS>\n";
  }
  if (nodata) doc += pam_band_nodata(std::vector<std::optional<double>>(bands, nodata));
  doc += "</PAMDataset>\n";
  return doc;
}

std::string pam_band_nodata(const std::vector<std::optional<double>>& per_band) {
  std::string doc;
  for (size_t b = 0; b < per_band.size(); ++b) {
    if (!per_band[b]) continue;
    doc += "  <PAMRasterBand band=\"" + std::to_string(b + 1) + "\">\n";
    doc += "    <NoDataValue>" + format_nodata(*per_band[b]) + "</NoDataValue>\n";
    doc += "  </PAMRasterBand>\n";
  }
  return doc;
}

Result<void> write_pam_with(std::string_view path, const std::optional<kxraster::CrsInfo>& crs,
                            std::optional<double> nodata, size_t bands) {
  const std::optional<std::string> doc = pam_text(crs, nodata, bands);
  if (!doc) return {};
  return write_file_atomic(pam_path(path), *doc);
}

}  // namespace gorvex::drivers::common
