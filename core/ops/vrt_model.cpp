#include "core/ops/vrt_model.h"

#include <cmath>
#include <cstdio>
#include <limits>

#include "base/atomic_file.h"
#include "base/number_format.h"
#include "base/text.h"
#include "core/ops/text_number.h"
#include "core/ops/vrt_xml.h"

namespace gorvex::ops::vrt {
namespace {

using kxraster::DataType;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

Error invalid(std::string text) { return Error::invalid_data(std::move(text)); }

// A rectangle from xOff, yOff, xSize, ySize; none when any is missing or bad.
std::optional<std::array<double, 4>> read_rect(const xml::Element* e) {
  if (!e) return std::nullopt;
  std::array<double, 4> r{};
  const char* names[4] = {"xOff", "yOff", "xSize", "ySize"};
  for (size_t i = 0; i < 4; ++i) {
    std::optional<std::string_view> a = e->attr(names[i]);
    if (!a) return std::nullopt;
    std::optional<double> v = parse_decimal(trim_unicode(*a));
    if (!v) return std::nullopt;
    r[i] = *v;
  }
  return r;
}

Result<VrtSource> read_source(const xml::Element& e, const VrtDataset& doc) {
  VrtSource s;
  s.complex = e.name == "ComplexSource";
  const xml::Element* file = e.child("SourceFilename");
  if (!file) return kxbase::Err(invalid("VRT: source without SourceFilename"));
  if (const xml::Element* band = e.child("SourceBand")) {
    const std::string_view t = trim_unicode(band->text);
    std::optional<uint64_t> b = parse_unsigned(t);
    if (!b) return kxbase::Err(Error::unsupported("VRT source band '" + std::string(t) + "' is not supported"));
    s.source_band = static_cast<size_t>(*b);
  }
  if (const xml::Element* p = e.child("SourceProperties")) {
    auto w = p->attr("RasterXSize");
    auto h = p->attr("RasterYSize");
    auto t = p->attr("DataType");
    std::optional<uint64_t> wv = w ? parse_unsigned(*w) : std::nullopt;
    std::optional<uint64_t> hv = h ? parse_unsigned(*h) : std::nullopt;
    if (wv && hv && t) {
      Result<DataType> dt = parse_data_type(*t);
      if (dt.ok()) s.properties = SourceProperties{static_cast<size_t>(*wv), static_cast<size_t>(*hv), dt.value()};
    }
  }
  s.src_rect = read_rect(e.child("SrcRect")).value_or(std::array<double, 4>{kNaN, kNaN, kNaN, kNaN});
  s.dst_rect = read_rect(e.child("DstRect"))
                   .value_or(std::array<double, 4>{0, 0, static_cast<double>(doc.raster_x_size),
                                                   static_cast<double>(doc.raster_y_size)});
  if (const xml::Element* nd = e.child("NODATA")) {
    KX_ASSIGN_OR_RETURN(double v, parse_number(nd->text));
    s.nodata = v;
  }
  if (const xml::Element* um = e.child("UseMaskBand")) {
    const std::string v = kxbase::ascii_lower(trim_unicode(um->text));
    s.use_mask_band = v == "true" || v == "1" || v == "yes" || v == "on";
  }
  const xml::Element* off = e.child("ScaleOffset");
  const xml::Element* ratio = e.child("ScaleRatio");
  if (off || ratio) {
    Scale sc;
    if (off) {
      KX_ASSIGN_OR_RETURN(sc.offset, parse_number(off->text));
    }
    if (ratio) {
      KX_ASSIGN_OR_RETURN(sc.ratio, parse_number(ratio->text));
    }
    s.scale = sc;
  }
  if (e.child("LUT") || e.child("Exponent"))
    return kxbase::Err(Error::unsupported("VRT lookup tables and exponential scaling are not supported"));
  if (std::optional<std::string_view> r = e.attr("resampling")) {
    KX_ASSIGN_OR_RETURN(s.resampling, Resampling::parse(*r));
  } else {
    s.resampling = e.name == "AveragedSource" ? Resampling::Average : Resampling::Nearest;
  }
  s.filename = std::string(trim_unicode(file->text));
  if (std::optional<std::string_view> rel = file->attr("relativeToVRT")) s.relative_to_vrt = trim_unicode(*rel) == "1";
  return s;
}

Result<VrtBand> read_band(const xml::Element& e, const VrtDataset& doc) {
  if (std::optional<std::string_view> sub = e.attr("subClass"))
    return kxbase::Err(Error::unsupported("VRT band subclass " + std::string(*sub) + " is not supported"));
  VrtBand band;
  KX_ASSIGN_OR_RETURN(band.data_type, parse_data_type(e.attr("dataType").value_or("Byte")));
  if (const xml::Element* nd = e.child("NoDataValue")) {
    KX_ASSIGN_OR_RETURN(double v, parse_number(nd->text));
    band.nodata = v;
  }
  if (const xml::Element* off = e.child("Offset")) {
    KX_ASSIGN_OR_RETURN(double v, parse_number(off->text));
    band.offset = v;
  }
  if (const xml::Element* sc = e.child("Scale")) {
    KX_ASSIGN_OR_RETURN(double v, parse_number(sc->text));
    band.scale = v;
  }
  for (const xml::Element& c : e.children) {
    if (c.name == "SimpleSource" || c.name == "AveragedSource" || c.name == "ComplexSource") {
      KX_ASSIGN_OR_RETURN(VrtSource s, read_source(c, doc));
      band.sources.push_back(std::move(s));
    } else if (c.name == "KernelFilteredSource") {
      return kxbase::Err(Error::unsupported("VRT KernelFilteredSource is not supported"));
    }
  }
  return band;
}

void line(std::string& out, int indent, std::string_view text) {
  out.append(static_cast<size_t>(indent) * 2, ' ');
  out += text;
  out += '\n';
}

std::string rect_tag(const char* name, const std::array<double, 4>& r) {
  return std::string("<") + name + " xOff=\"" + fmt_number(r[0]) + "\" yOff=\"" + fmt_number(r[1]) + "\" xSize=\"" +
         fmt_number(r[2]) + "\" ySize=\"" + fmt_number(r[3]) + "\" />";
}

}  // namespace

const char* vrt_type_name(DataType t) {
  static constexpr const char* kNames[] = {"Byte",  "Int8",  "UInt16", "Int16",   "UInt32",
                                           "Int32", "UInt64", "Int64", "Float32", "Float64"};
  return kNames[static_cast<size_t>(t.value())];
}

std::string fmt_number(double v) {
  if (std::isnan(v)) return "nan";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  if (v == std::trunc(v) && std::fabs(v) < 1e15) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(v));
    return buf;
  }
  return kxbase::format_shortest(v);
}

Result<double> parse_number(std::string_view text) {
  const std::string_view t = trim_unicode(text);
  if (kxbase::ascii_iequals(t, "nan")) return kNaN;
  if (kxbase::ascii_iequals(t, "inf") || kxbase::ascii_iequals(t, "+inf")) return std::numeric_limits<double>::infinity();
  if (kxbase::ascii_iequals(t, "-inf")) return -std::numeric_limits<double>::infinity();
  if (std::optional<double> v = parse_decimal(t)) return *v;
  return kxbase::Err(invalid("VRT: invalid number '" + std::string(t) + "'"));
}

std::string fmt_geotransform_value(double v) {
  if (!std::isfinite(v)) return fmt_number(v);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.16e", v);
  std::string s(buf);
  const size_t e = s.find('e');
  std::string mant = s.substr(0, e);
  int exp = std::atoi(s.c_str() + e + 1);
  return mant + "e" + std::to_string(exp);
}

Result<VrtDataset> VrtDataset::from_xml(std::string_view text) {
  KX_ASSIGN_OR_RETURN(xml::Element root, xml::parse(text));
  if (root.name != "VRTDataset") return kxbase::Err(invalid("not a VRT: root element is <" + root.name + ">"));
  if (std::optional<std::string_view> sub = root.attr("subClass"))
    return kxbase::Err(Error::unsupported("VRT subclass " + std::string(*sub) + " is not supported"));
  VrtDataset doc;
  for (const char* name : {"rasterXSize", "rasterYSize"}) {
    std::optional<std::string_view> a = root.attr(name);
    std::optional<uint64_t> v = a ? parse_unsigned(trim_unicode(*a)) : std::nullopt;
    if (!v) return kxbase::Err(invalid(std::string("VRT: missing ") + name));
    (name[6] == 'X' ? doc.raster_x_size : doc.raster_y_size) = static_cast<size_t>(*v);
  }
  if (const xml::Element* gt = root.child("GeoTransform")) {
    std::vector<double> values;
    std::string_view rest = gt->text;
    while (true) {
      const size_t comma = rest.find(',');
      const std::string_view piece = trim_unicode(rest.substr(0, comma));
      std::optional<double> v = parse_decimal(piece);
      if (!v) return kxbase::Err(invalid("VRT: invalid GeoTransform"));
      values.push_back(*v);
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
    if (values.size() != 6) return kxbase::Err(invalid("VRT: GeoTransform needs 6 values"));
    doc.geotransform = std::array<double, 6>{values[0], values[1], values[2], values[3], values[4], values[5]};
  }
  if (const xml::Element* srs = root.child("SRS")) {
    KX_ASSIGN_OR_RETURN(crs::SpatialRef ref, crs::SpatialRef::parse(trim_unicode(srs->text)));
    doc.srs = std::move(ref);
  }
  for (const xml::Element& c : root.children) {
    if (c.name != "VRTRasterBand") continue;
    KX_ASSIGN_OR_RETURN(VrtBand band, read_band(c, doc));
    doc.bands.push_back(std::move(band));
  }
  if (doc.bands.empty()) return kxbase::Err(invalid("VRT: no bands"));
  return doc;
}

std::string VrtDataset::to_xml() const {
  std::string out;
  line(out, 0, "<VRTDataset rasterXSize=\"" + std::to_string(raster_x_size) + "\" rasterYSize=\"" +
                   std::to_string(raster_y_size) + "\">");
  if (srs) {
    std::optional<std::string> text = srs->epsg ? std::optional<std::string>("EPSG:" + std::to_string(*srs->epsg))
                                                : srs->to_wkt();
    if (text) line(out, 1, "<SRS>" + kxbase::xml_escape(*text) + "</SRS>");
  }
  if (geotransform) {
    std::string gt;
    for (size_t i = 0; i < 6; ++i) {
      if (i) gt += ", ";
      gt += fmt_geotransform_value((*geotransform)[i]);
    }
    line(out, 1, "<GeoTransform>" + gt + "</GeoTransform>");
  }
  for (size_t b = 0; b < bands.size(); ++b) {
    const VrtBand& band = bands[b];
    line(out, 1, std::string("<VRTRasterBand dataType=\"") + vrt_type_name(band.data_type) + "\" band=\"" +
                     std::to_string(b + 1) + "\">");
    if (band.nodata) line(out, 2, "<NoDataValue>" + fmt_number(*band.nodata) + "</NoDataValue>");
    if (band.offset) line(out, 2, "<Offset>" + fmt_number(*band.offset) + "</Offset>");
    if (band.scale) line(out, 2, "<Scale>" + fmt_number(*band.scale) + "</Scale>");
    for (const VrtSource& s : band.sources) {
      const char* kind = s.complex ? "ComplexSource" : "SimpleSource";
      std::string open = std::string("<") + kind;
      if (s.resampling != Resampling::Nearest) open += std::string(" resampling=\"") + s.resampling.name() + "\"";
      line(out, 2, open + ">");
      line(out, 3, std::string("<SourceFilename relativeToVRT=\"") + (s.relative_to_vrt ? "1" : "0") + "\">" +
                       kxbase::xml_escape(s.filename) + "</SourceFilename>");
      line(out, 3, "<SourceBand>" + std::to_string(s.source_band) + "</SourceBand>");
      if (s.properties) {
        const std::string w = std::to_string(s.properties->width);
        line(out, 3, "<SourceProperties RasterXSize=\"" + w + "\" RasterYSize=\"" +
                         std::to_string(s.properties->height) + "\" DataType=\"" +
                         vrt_type_name(s.properties->data_type) + "\" BlockXSize=\"" + w + "\" BlockYSize=\"1\" />");
      }
      line(out, 3, rect_tag("SrcRect", s.src_rect));
      line(out, 3, rect_tag("DstRect", s.dst_rect));
      if (s.complex) {
        if (s.nodata) line(out, 3, "<NODATA>" + fmt_number(*s.nodata) + "</NODATA>");
        if (s.use_mask_band) line(out, 3, "<UseMaskBand>true</UseMaskBand>");
        if (s.scale) {
          line(out, 3, "<ScaleOffset>" + fmt_number(s.scale->offset) + "</ScaleOffset>");
          line(out, 3, "<ScaleRatio>" + fmt_number(s.scale->ratio) + "</ScaleRatio>");
        }
      }
      line(out, 2, std::string("</") + kind + ">");
    }
    line(out, 1, "</VRTRasterBand>");
  }
  line(out, 0, "</VRTDataset>");
  return out;
}

Result<void> VrtDataset::write(const std::string& path) const {
  const std::string text = to_xml();
  auto r = kxbase::write_file_atomic(path, text);
  if (!r.ok()) return kxbase::Err(Error(std::move(r).error()));
  return {};
}

}  // namespace gorvex::ops::vrt
