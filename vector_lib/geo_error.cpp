#include "vector_lib/geo_error.h"

namespace kxvector {
namespace {

const char* kind_name(GeoError::Kind k) {
  static const char* const names[] = {
      "Io", "UnknownFormat", "NotShapefile", "UnsupportedShapeType", "InvalidDbf",
      "GeoJsonParse", "GeoJsonMissing", "GeoJsonType", "TopoJsonParse", "TopoJsonMissing",
      "TopoJsonType", "TopoJsonTopology", "GmlParse", "GpxParse", "Kmz", "MifParse", "OsmPbf",
      "GeoParquet", "NotFlatGeobuf", "InvalidFgbFeature", "NotGeoPackage", "GpkgSchema",
      "Sqlite", "Projection", "InvalidWkb", "UnsupportedWkbType", "FieldNotFound",
      "OutOfRange", "SizeMismatch", "NotImplemented", "FileTooLarge",
  };
  return names[static_cast<int>(k)];
}

std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

namespace {

// " (PolyhedralSurface)" for the ISO codes this library does not build, so
// that the message names what the file holds; empty for other codes.
std::string wkb_type_suffix(int64_t code) {
  switch (code) {
    case 0: return " (Geometry)";
    case 13: return " (Curve)";
    case 14: return " (Surface)";
    case 15: return " (PolyhedralSurface)";
    case 16: return " (TIN)";
    case 17: return " (Triangle)";
    default: return "";
  }
}

}  // namespace

std::string GeoError::text() const {
  using K = Kind;
  // Only the shape type code is signed; every other number is a count,
  // position or unsigned type code.
  const std::string n = kind_ == K::UnsupportedShapeType ? std::to_string(num_)
                                                         : std::to_string(static_cast<uint64_t>(num_));
  const std::string n2 = std::to_string(num2_);
  switch (kind_) {
    case K::Io: return "I/O error: " + io_->text();
    case K::UnknownFormat: return "Unknown or unsupported vector format: " + text_;
    case K::NotShapefile: return "Not a valid Shapefile: " + text_;
    case K::UnsupportedShapeType: return "Unsupported shape type code: " + n + (num_ == 31 ? " (MultiPatch)" : "");
    case K::InvalidDbf: return "Invalid DBF file: " + text_;
    case K::GeoJsonParse: return "GeoJSON parse error at offset " + n + ": " + text_;
    case K::GeoJsonMissing: return "GeoJSON missing required field '" + text_ + "'";
    case K::GeoJsonType: return "Unknown GeoJSON type '" + text_ + "'";
    case K::TopoJsonParse: return "TopoJSON parse error at offset " + n + ": " + text_;
    case K::TopoJsonMissing: return "TopoJSON missing required field '" + text_ + "'";
    case K::TopoJsonType: return "Unknown TopoJSON type '" + text_ + "'";
    case K::TopoJsonTopology: return "Invalid TopoJSON topology: " + text_;
    case K::GmlParse: return "GML parse error at offset " + n + ": " + text_;
    case K::GpxParse: return "GPX parse error at offset " + n + ": " + text_;
    case K::Kmz: return "KMZ error: " + text_;
    case K::MifParse: return "MIF/MID parse error at line " + n + ": " + text_;
    case K::OsmPbf: return "OSM PBF error: " + text_;
    case K::GeoParquet: return "GeoParquet error: " + text_;
    case K::NotFlatGeobuf: return "Not a valid FlatGeobuf file: " + text_;
    case K::InvalidFgbFeature: return "Invalid FlatGeobuf feature " + n + ": " + text_;
    case K::NotGeoPackage: return "Not a valid GeoPackage: " + text_;
    case K::GpkgSchema: return "GeoPackage schema error: " + text_;
    case K::Sqlite: return "SQLite error: " + text_;
    case K::Projection: return "Projection error: " + text_;
    case K::InvalidWkb: return "Invalid WKB at offset " + n + ": " + text_;
    case K::UnsupportedWkbType: return "Unsupported WKB geometry type " + n + wkb_type_suffix(num_);
    case K::FieldNotFound: return "Field '" + text_ + "' not found";
    case K::OutOfRange: return "Feature index " + n + " out of range (len=" + n2 + ")";
    case K::SizeMismatch: return "Data size mismatch: expected " + n + ", got " + n2;
    case K::NotImplemented: return "Not implemented: " + text_;
    case K::FileTooLarge: return "Output file too large for format: " + text_;
  }
  return text_;
}

std::string GeoError::debug() const {
  using K = Kind;
  const std::string name = kind_name(kind_);
  const std::string n = kind_ == K::UnsupportedShapeType ? std::to_string(num_)
                                                         : std::to_string(static_cast<uint64_t>(num_));
  auto rec = [&](const char* a, const std::string& av, const char* b, const std::string& bv) {
    return name + " { " + a + ": " + av + ", " + b + ": " + bv + " }";
  };
  switch (kind_) {
    case K::Io: return name + "(" + io_->debug() + ")";
    case K::UnsupportedShapeType:
    case K::UnsupportedWkbType: return name + "(" + n + ")";
    case K::GeoJsonParse: case K::TopoJsonParse: case K::GmlParse: case K::GpxParse:
    case K::InvalidWkb:
      return rec("offset", n, "msg", quoted(text_));
    case K::MifParse: return rec("line", n, "msg", quoted(text_));
    case K::InvalidFgbFeature: return rec("index", n, "msg", quoted(text_));
    case K::OutOfRange: return rec("index", n, "len", std::to_string(num2_));
    case K::SizeMismatch: return rec("expected", n, "actual", std::to_string(num2_));
    default: return name + "(" + quoted(text_) + ")";
  }
}

}  // namespace kxvector
