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
  if (nodata) {
    const std::string text = format_nodata(*nodata);
    for (size_t b = 1; b <= bands; ++b) {
      doc += "  <PAMRasterBand band=\"" + std::to_string(b) + "\">\n";
      doc += "    <NoDataValue>" + text + "</NoDataValue>\n";
      doc += "  </PAMRasterBand>\n";
    }
  }
  doc += "</PAMDataset>\n";
  return doc;
}

Result<void> write_pam_with(std::string_view path, const std::optional<kxraster::CrsInfo>& crs,
                            std::optional<double> nodata, size_t bands) {
  const std::optional<std::string> doc = pam_text(crs, nodata, bands);
  if (!doc) return {};
  return write_file_atomic(pam_path(path), *doc);
}

}  // namespace gorvex::drivers::common
