#include "vector_lib/registry/vector_registry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string>

#include "base/atomic_file.h"
#include "base/fd.h"
#include "base/text.h"
#include "base/utf8.h"
#include "base/xml_encoding.h"
#include "vector_lib/crs_services.h"
#include "vector_lib/geojson/geojson.h"
#include "vector_lib/geopackage/geopackage.h"
#include "vector_lib/gml/gml.h"
#include "vector_lib/gpx/gpx.h"
#include "vector_lib/kml/kml.h"
#include "vector_lib/kmz/kmz.h"
#include "vector_lib/mapinfo/mapinfo.h"
#include "vector_lib/flatgeobuf/flatgeobuf.h"
#include "vector_lib/flatgeobuf/read_decision.h"
#include "vector_lib/geoparquet/geoparquet.h"
#include "vector_lib/osmpbf/osmpbf.h"
#include "vector_lib/registry/text_util.h"
#include "vector_lib/shapefile/shapefile.h"
#include "vector_lib/topojson/topojson.h"
#include "vector_lib/xml/xml_tree.h"

namespace kxvector::vector_format {
namespace {

using kxbase::IoError;
using kxbase::IoErrorKind;

GeoError io_error(int code) { return GeoError(IoError::from_errno(code)); }

// One read(2) of at most n bytes (retried on EINTR only).
GeoResult<std::string> one_read(int fd, size_t n) {
  std::string buf(n, '\0');
  ssize_t got;
  do {
    got = ::read(fd, buf.data(), n);
  } while (got < 0 && errno == EINTR);
  if (got < 0) return kxbase::Err(io_error(errno));
  buf.resize(static_cast<size_t>(got));
  return buf;
}

// The lower-cased first 4096 bytes as text, or none when the file cannot be
// opened.
GeoResult<std::optional<std::string>> sniff_text(const std::string& path) {
  kxbase::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.ok()) return std::optional<std::string>();
  KX_ASSIGN_OR_RETURN(std::string bytes, one_read(fd.get(), 4096));
  // UTF-16 XML: the head as UTF-8, as far as it decodes (a read may end
  // inside a character).
  const auto encoding = kxbase::detect_xml_encoding(bytes);
  if (encoding.ok() && (*encoding == kxbase::XmlEncoding::Utf16Le || *encoding == kxbase::XmlEncoding::Utf16Be)) {
    std::string head;
    kxbase::append_utf16_as_utf8(head, bytes, *encoding == kxbase::XmlEncoding::Utf16Be);
    bytes = std::move(head);
  }
  return std::optional<std::string>(kxbase::ascii_lower(registry_text::utf8_lossy(bytes)));
}

GeoResult<std::string> read_whole(const std::string& path) {
  kxbase::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.ok()) return kxbase::Err(io_error(errno));
  std::string out;
  std::array<char, 65536> buf;
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return kxbase::Err(io_error(errno));
    if (n == 0) break;
    out.append(buf.data(), static_cast<size_t>(n));
  }
  return out;
}

GeoResult<std::string> read_utf8(const std::string& path) {
  KX_ASSIGN_OR_RETURN(std::string text, read_whole(path));
  if (!kxbase::is_valid_utf8(text))
    return kxbase::Err(GeoError(IoError(IoErrorKind::InvalidData, "stream did not contain valid UTF-8")));
  return text;
}

GeoError not_available(VectorFormat format, std::string_view what) {
  return GeoError::not_implemented(std::string(name(format)) + " " + std::string(what) +
                                   " is not available in this build");
}

// The last component of the path, trailing separators ignored ("a/b/" -> "b").
std::string final_component(const std::string& path) {
  const size_t last = path.find_last_not_of('/');
  if (last == std::string::npos) return {};
  const size_t slash = path.find_last_of('/', last);
  return path.substr(slash == std::string::npos ? 0 : slash + 1, last - (slash == std::string::npos ? 0 : slash + 1) + 1);
}

// The extension of the final component (the text after its last '.', a
// leading '.' not counting); none when there is none.
std::optional<std::string> extension_of(const std::string& component) {
  const size_t dot = component.find_last_of('.');
  if (dot == std::string::npos || dot == 0 || component == "..") return std::nullopt;
  return component.substr(dot + 1);
}

}  // namespace

std::string_view name(VectorFormat format) {
  static constexpr std::array<std::string_view, 12> kNames = {
      "FlatGeobuf", "GeoJSON", "TopoJSON", "GeoPackage", "GeoParquet", "GML",
      "GPX",        "KML",     "KMZ",      "MapInfo",    "OSM PBF",    "Shapefile"};
  const auto i = static_cast<size_t>(format);
  return i < kNames.size() ? kNames[i] : "unknown vector format";
}

GeoResult<std::vector<uint8_t>> read_signature(const std::string& path, size_t n) {
  kxbase::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.ok()) return kxbase::Err(io_error(errno));
  KX_ASSIGN_OR_RETURN(std::string bytes, one_read(fd.get(), n));
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

GeoResult<std::optional<VectorFormat>> sniff_json(const std::string& path) {
  KX_ASSIGN_OR_RETURN(std::optional<std::string> text, sniff_text(path));
  if (!text) return std::optional<VectorFormat>();
  const bool has_type = text->find("\"type\"") != std::string::npos;
  if (has_type && text->find("\"topology\"") != std::string::npos) return std::optional(VectorFormat::TopoJson);
  if (!has_type) return std::optional<VectorFormat>();
  if (text->find("\"featurecollection\"") != std::string::npos || text->find("\"feature\"") != std::string::npos)
    return std::optional(VectorFormat::GeoJson);
  // A bare geometry is a GeoJSON document too: a geometry type beside the
  // member that holds its coordinates or its members.
  static constexpr std::string_view kGeometryTypes[] = {"\"point\"",           "\"linestring\"",   "\"polygon\"",
                                                        "\"multipoint\"",      "\"multilinestring\"",
                                                        "\"multipolygon\"",    "\"geometrycollection\""};
  if (text->find("\"coordinates\"") != std::string::npos || text->find("\"geometries\"") != std::string::npos)
    for (std::string_view t : kGeometryTypes)
      if (text->find(t) != std::string::npos) return std::optional(VectorFormat::GeoJson);
  return std::optional<VectorFormat>();
}

GeoResult<std::optional<VectorFormat>> sniff_xml(const std::string& path) {
  KX_ASSIGN_OR_RETURN(std::optional<std::string> text, sniff_text(path));
  if (!text) return std::optional<VectorFormat>();
  if (text->find("<kml") != std::string::npos) return std::optional(VectorFormat::Kml);
  if (text->find("<gpx") != std::string::npos) return std::optional(VectorFormat::Gpx);
  if (text->find("<gml") != std::string::npos || text->find("opengis.net/gml") != std::string::npos)
    return std::optional(VectorFormat::Gml);
  return std::optional<VectorFormat>();
}

// Whether the bytes open a JSON object: '{' after an optional UTF-8
// byte-order mark and white space, or after the record separator that
// leads each text of an RFC 8142 GeoJSON sequence.
static bool starts_json_object(const std::vector<uint8_t>& head) {
  size_t i = head.size() >= 3 && head[0] == 0xEF && head[1] == 0xBB && head[2] == 0xBF ? 3 : 0;
  while (i < head.size() &&
         (head[i] == ' ' || head[i] == '\t' || head[i] == '\r' || head[i] == '\n' || head[i] == 0x1E))
    ++i;
  return i < head.size() && head[i] == '{';
}

GeoResult<VectorFormat> detect(const std::string& path) {
  const std::string component = final_component(path);
  const bool utf8 = kxbase::is_valid_utf8(component);
  if (utf8 && kxbase::ascii_lower(component).ends_with(".osm.pbf")) return VectorFormat::OsmPbf;

  const std::optional<std::string> raw_ext = extension_of(component);
  if (raw_ext && utf8) {
    const std::string ext = kxbase::ascii_lower(*raw_ext);
    struct ByExtension {
      std::string_view ext;
      VectorFormat format;
    };
    static constexpr ByExtension kByExtension[] = {
        {"fgb", VectorFormat::FlatGeobuf}, {"gml", VectorFormat::Gml},         {"gpx", VectorFormat::Gpx},
        {"kml", VectorFormat::Kml},        {"mif", VectorFormat::MapInfo},     {"shp", VectorFormat::Shapefile},
        {"kmz", VectorFormat::Kmz},        {"gpkg", VectorFormat::GeoPackage}, {"geojson", VectorFormat::GeoJson},
        {"parquet", VectorFormat::GeoParquet}, {"topojson", VectorFormat::TopoJson},
    };
    for (const ByExtension& e : kByExtension)
      if (e.ext == ext) return e.format;
    if (ext == "json") {
      KX_ASSIGN_OR_RETURN(std::optional<VectorFormat> found, sniff_json(path));
      return found.value_or(VectorFormat::GeoJson);
    }
    if (ext == "xml") {
      KX_ASSIGN_OR_RETURN(std::optional<VectorFormat> found, sniff_xml(path));
      if (found) return *found;
    }
  }

  struct stat st;
  if (!raw_ext && ::stat((path + ".shp").c_str(), &st) == 0) return VectorFormat::Shapefile;

  if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    KX_ASSIGN_OR_RETURN(std::vector<uint8_t> sig, read_signature(path, 16));
    // FlatGeobuf: "fgb", 3, "fgb" and a patch byte of 0 or 1.
    static constexpr uint8_t kFgb[7] = {0x66, 0x67, 0x62, 0x03, 0x66, 0x67, 0x62};
    static constexpr char kSqlite[16] = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f', 'o', 'r', 'm', 'a', 't', ' ', '3', 0};
    if (sig.size() >= 8 && std::memcmp(sig.data(), kFgb, 7) == 0 && sig[7] <= 1) return VectorFormat::FlatGeobuf;
    if (sig.size() >= 16 && std::memcmp(sig.data(), kSqlite, 16) == 0) return VectorFormat::GeoPackage;
    if (sig.size() >= 4 && std::memcmp(sig.data(), "PAR1", 4) == 0) return VectorFormat::GeoParquet;
    if (sig.size() >= 4 && std::memcmp(sig.data(), "PK\x03\x04", 4) == 0) return VectorFormat::Kmz;
    KX_ASSIGN_OR_RETURN(std::optional<VectorFormat> found, sniff_xml(path));
    if (found) return *found;
    // A GeoJSON or TopoJSON document under another name (a download saved
    // without its .json, a .txt): an object whose head names a feature,
    // a feature collection or a topology, as other readers take it.
    if (starts_json_object(sig)) {
      KX_ASSIGN_OR_RETURN(std::optional<VectorFormat> json, sniff_json(path));
      if (json) return *json;
    }
  }
  return kxbase::Err(GeoError::unknown_format(registry_text::utf8_lossy(path)));
}

GeoResult<Layer> read(VectorFormat format, const std::string& path) {
  switch (format) {
    case VectorFormat::FlatGeobuf: {
      KX_ASSIGN_OR_RETURN(std::string bytes, read_whole(path));
      const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
      return flatgeobuf::read_guarded(path, std::span<const uint8_t>(data, bytes.size()),
                                      flatgeobuf::library_read_steps());
    }
    case VectorFormat::GeoJson: {
      KX_ASSIGN_OR_RETURN(std::string text, read_utf8(path));
      return geojson::parse_document(text);
    }
    case VectorFormat::GeoPackage:
      return geopackage::read(path);
    case VectorFormat::TopoJson: {
      KX_ASSIGN_OR_RETURN(std::string text, read_utf8(path));
      return topojson::parse_str(text);
    }
    case VectorFormat::MapInfo:
      return mapinfo::read(path);
    case VectorFormat::Gml: {
      KX_ASSIGN_OR_RETURN(std::string bytes, read_whole(path));
      KX_ASSIGN_OR_RETURN(const std::string text, xml::document_text(std::move(bytes)));
      // The application schema beside the file types the fields; without
      // one (or unreadable) they are inferred.
      std::optional<std::string> schema;
      if (auto xsd = read_whole(gml::schema_path(path)); xsd.ok()) {
        if (auto decoded = xml::document_text(std::move(xsd).value()); decoded.ok()) schema = std::move(decoded).value();
      }
      return gml::parse_str(text, schema ? std::optional<std::string_view>(*schema) : std::nullopt);
    }
    case VectorFormat::Gpx: {
      KX_ASSIGN_OR_RETURN(std::vector<Layer> layers, read_layers(format, path));
      return std::move(layers.front());
    }
    case VectorFormat::Kml: {
      KX_ASSIGN_OR_RETURN(std::string bytes, read_whole(path));
      KX_ASSIGN_OR_RETURN(const std::string text, xml::document_text(std::move(bytes)));
      return kml::parse_str(text);
    }
    case VectorFormat::Kmz: {
      KX_ASSIGN_OR_RETURN(std::string bytes, read_whole(path));
      const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
      return kmz::from_bytes(std::span<const uint8_t>(data, bytes.size()));
    }
    case VectorFormat::Shapefile:
      return shapefile::read(path);
    case VectorFormat::OsmPbf:
      return osmpbf::read(path);
    case VectorFormat::GeoParquet:
      return geoparquet::read(path);
    default:
      return kxbase::Err(not_available(format, "reading"));
  }
}

GeoResult<std::vector<Layer>> read_layers(VectorFormat format, const std::string& path) {
  if (format == VectorFormat::TopoJson) {
    KX_ASSIGN_OR_RETURN(std::string text, read_utf8(path));
    return topojson::parse_layers(text);
  }
  if (format == VectorFormat::Gpx) {
    KX_ASSIGN_OR_RETURN(std::string bytes, read_whole(path));
    KX_ASSIGN_OR_RETURN(const std::string text, xml::document_text(std::move(bytes)));
    return gpx::parse_layers(text);
  }
  if (format == VectorFormat::Kml) {
    KX_ASSIGN_OR_RETURN(std::string bytes, read_whole(path));
    KX_ASSIGN_OR_RETURN(const std::string text, xml::document_text(std::move(bytes)));
    return kml::parse_layers(text);
  }
  if (format == VectorFormat::Kmz) {
    KX_ASSIGN_OR_RETURN(std::string bytes, read_whole(path));
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    return kmz::layers_from_bytes(std::span<const uint8_t>(data, bytes.size()), "layer");
  }
  if (format == VectorFormat::GeoPackage) return geopackage::read_all(path);
  KX_ASSIGN_OR_RETURN(Layer layer, read(format, path));
  std::vector<Layer> layers;
  layers.push_back(std::move(layer));
  return layers;
}

GeoResult<void> write(VectorFormat format, const Layer& layer, const std::string& path) {
  switch (format) {
    case VectorFormat::Shapefile:
      return shapefile::write(layer, path);
    case VectorFormat::GeoParquet:
      return geoparquet::write(layer, path);
    case VectorFormat::FlatGeobuf: {
      const std::vector<uint8_t> bytes = flatgeobuf::to_bytes(layer);
      auto written = kxbase::write_file_atomic(
          path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
      if (!written.ok()) return kxbase::Err(GeoError(std::move(written).error()));
      return {};
    }
    case VectorFormat::GeoJson:
      return geojson::write(layer, path);
    case VectorFormat::GeoPackage:
      return geopackage::write(layer, path);
    case VectorFormat::TopoJson:
      return topojson::write(layer, path);
    case VectorFormat::MapInfo: {
      // Codes other than WGS 84 and UTM are told projected or geographic by
      // their catalogue text, where the catalogue is installed.
      mapinfo::MifWriteOptions options;
      options.epsg_wkt = [](uint32_t code) { return crs_services::ogc_wkt_from_epsg(code); };
      return mapinfo::write(layer, path, options);
    }
    case VectorFormat::Kml:
      return kml::write(layer, path);
    case VectorFormat::Gpx:
      return gpx::write(layer, path);
    case VectorFormat::Gml:
      return gml::write(layer, path);
    case VectorFormat::Kmz: {
      KX_ASSIGN_OR_RETURN(std::vector<uint8_t> bytes, kmz::to_bytes(layer));
      KX_RETURN_IF_ERROR(kxbase::write_file_atomic(
          path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())));
      return {};
    }
    case VectorFormat::OsmPbf:
      return kxbase::Err(GeoError::not_implemented("OSM PBF writer is not implemented"));
    default:
      return kxbase::Err(not_available(format, "writing"));
  }
}

}  // namespace kxvector::vector_format

namespace kxvector {

GeoResult<Layer> read(const std::string& path) {
  KX_ASSIGN_OR_RETURN(VectorFormat format, vector_format::detect(path));
  return vector_format::read(format, path);
}

}  // namespace kxvector
