// GeoError: the one error type of the kxvector library.
//
// 31 variants with fixed English texts; callers show text() verbatim, so the
// templates below are part of the library's behaviour.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "base/io_error.h"
#include "base/result.h"

namespace kxvector {

class GeoError {
 public:
  // Variant index order is fixed.
  enum class Kind : uint8_t {
    Io, UnknownFormat, NotShapefile, UnsupportedShapeType, InvalidDbf,
    GeoJsonParse, GeoJsonMissing, GeoJsonType, TopoJsonParse, TopoJsonMissing,
    TopoJsonType, TopoJsonTopology, GmlParse, GpxParse, Kmz, MifParse, OsmPbf,
    GeoParquet, NotFlatGeobuf, InvalidFgbFeature, NotGeoPackage, GpkgSchema,
    Sqlite, Projection, InvalidWkb, UnsupportedWkbType, FieldNotFound,
    OutOfRange, SizeMismatch, NotImplemented, FileTooLarge,
  };

  // An I/O error converts implicitly, as readers propagate file failures.
  GeoError(kxbase::IoError e) : kind_(Kind::Io), io_(std::move(e)) {}

  static GeoError unknown_format(std::string s) { return text_kind(Kind::UnknownFormat, std::move(s)); }
  static GeoError not_shapefile(std::string s) { return text_kind(Kind::NotShapefile, std::move(s)); }
  static GeoError unsupported_shape_type(int32_t code) { return num_kind(Kind::UnsupportedShapeType, code, 0); }
  static GeoError invalid_dbf(std::string s) { return text_kind(Kind::InvalidDbf, std::move(s)); }
  static GeoError geojson_parse(uint64_t offset, std::string msg) { return pos_kind(Kind::GeoJsonParse, offset, std::move(msg)); }
  static GeoError geojson_missing(std::string s) { return text_kind(Kind::GeoJsonMissing, std::move(s)); }
  static GeoError geojson_type(std::string s) { return text_kind(Kind::GeoJsonType, std::move(s)); }
  static GeoError topojson_parse(uint64_t offset, std::string msg) { return pos_kind(Kind::TopoJsonParse, offset, std::move(msg)); }
  static GeoError topojson_missing(std::string s) { return text_kind(Kind::TopoJsonMissing, std::move(s)); }
  static GeoError topojson_type(std::string s) { return text_kind(Kind::TopoJsonType, std::move(s)); }
  static GeoError topojson_topology(std::string s) { return text_kind(Kind::TopoJsonTopology, std::move(s)); }
  static GeoError gml_parse(uint64_t offset, std::string msg) { return pos_kind(Kind::GmlParse, offset, std::move(msg)); }
  static GeoError gpx_parse(uint64_t offset, std::string msg) { return pos_kind(Kind::GpxParse, offset, std::move(msg)); }
  static GeoError kmz(std::string s) { return text_kind(Kind::Kmz, std::move(s)); }
  static GeoError mif_parse(uint64_t line, std::string msg) { return pos_kind(Kind::MifParse, line, std::move(msg)); }
  static GeoError osm_pbf(std::string s) { return text_kind(Kind::OsmPbf, std::move(s)); }
  static GeoError geoparquet(std::string s) { return text_kind(Kind::GeoParquet, std::move(s)); }
  static GeoError not_flatgeobuf(std::string s) { return text_kind(Kind::NotFlatGeobuf, std::move(s)); }
  static GeoError invalid_fgb_feature(uint64_t index, std::string msg) { return pos_kind(Kind::InvalidFgbFeature, index, std::move(msg)); }
  static GeoError not_geopackage(std::string s) { return text_kind(Kind::NotGeoPackage, std::move(s)); }
  static GeoError gpkg_schema(std::string s) { return text_kind(Kind::GpkgSchema, std::move(s)); }
  static GeoError sqlite(std::string s) { return text_kind(Kind::Sqlite, std::move(s)); }
  static GeoError projection(std::string s) { return text_kind(Kind::Projection, std::move(s)); }
  static GeoError invalid_wkb(uint64_t offset, std::string msg) { return pos_kind(Kind::InvalidWkb, offset, std::move(msg)); }
  static GeoError unsupported_wkb_type(uint32_t code) { return num_kind(Kind::UnsupportedWkbType, code, 0); }
  static GeoError field_not_found(std::string s) { return text_kind(Kind::FieldNotFound, std::move(s)); }
  static GeoError out_of_range(uint64_t index, uint64_t len) { return num_kind(Kind::OutOfRange, int64_t(index), len); }
  static GeoError size_mismatch(uint64_t expected, uint64_t actual) { return num_kind(Kind::SizeMismatch, int64_t(expected), actual); }
  static GeoError not_implemented(std::string s) { return text_kind(Kind::NotImplemented, std::move(s)); }
  static GeoError file_too_large(std::string s) { return text_kind(Kind::FileTooLarge, std::move(s)); }

  Kind kind() const { return kind_; }
  // The text payload (or `msg` field) of the variant; empty where it has none.
  const std::string& message() const { return text_; }
  // offset / line / index / expected (first numeric field); shape or WKB type code.
  int64_t number() const { return num_; }
  // len / actual (second numeric field).
  uint64_t number2() const { return num2_; }

  std::string text() const;   // the fixed display text
  std::string debug() const;  // variant name and payload
  // The underlying cause: the wrapped I/O error of Io, none otherwise.
  const kxbase::IoError* source() const { return io_ ? &*io_ : nullptr; }

 private:
  explicit GeoError(Kind k) : kind_(k) {}
  static GeoError text_kind(Kind k, std::string s) { GeoError e(k); e.text_ = std::move(s); return e; }
  static GeoError pos_kind(Kind k, uint64_t n, std::string s) { GeoError e(k); e.num_ = int64_t(n); e.text_ = std::move(s); return e; }
  static GeoError num_kind(Kind k, int64_t a, uint64_t b) { GeoError e(k); e.num_ = a; e.num2_ = b; return e; }

  Kind kind_;
  std::optional<kxbase::IoError> io_;
  std::string text_;
  int64_t num_ = 0;
  uint64_t num2_ = 0;
};

template <class T>
using GeoResult = kxbase::Result<T, GeoError>;

}  // namespace kxvector
