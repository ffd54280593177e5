#include "vector_lib/geo_error.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kxvector {
namespace {

using kxbase::IoError;
using kxbase::IoErrorKind;

struct TextCase {
  GeoError error;
  GeoError::Kind kind;
  std::string text;
};

TEST(GeoError, DisplayTextsOfEveryVariant) {
  const std::vector<TextCase> cases = {
      {GeoError(IoError(IoErrorKind::UnexpectedEof, "failed to fill whole buffer")), GeoError::Kind::Io,
       "I/O error: failed to fill whole buffer"},
      {GeoError::unknown_format("x.abc"), GeoError::Kind::UnknownFormat, "Unknown or unsupported vector format: x.abc"},
      {GeoError::not_shapefile("bad magic"), GeoError::Kind::NotShapefile, "Not a valid Shapefile: bad magic"},
      {GeoError::unsupported_shape_type(-1), GeoError::Kind::UnsupportedShapeType, "Unsupported shape type code: -1"},
      {GeoError::invalid_dbf("short"), GeoError::Kind::InvalidDbf, "Invalid DBF file: short"},
      {GeoError::geojson_parse(12, "eof"), GeoError::Kind::GeoJsonParse, "GeoJSON parse error at offset 12: eof"},
      {GeoError::geojson_missing("type"), GeoError::Kind::GeoJsonMissing, "GeoJSON missing required field 'type'"},
      {GeoError::geojson_type("Blob"), GeoError::Kind::GeoJsonType, "Unknown GeoJSON type 'Blob'"},
      {GeoError::topojson_parse(3, "bad"), GeoError::Kind::TopoJsonParse, "TopoJSON parse error at offset 3: bad"},
      {GeoError::topojson_missing("arcs"), GeoError::Kind::TopoJsonMissing, "TopoJSON missing required field 'arcs'"},
      {GeoError::topojson_type("Foo"), GeoError::Kind::TopoJsonType, "Unknown TopoJSON type 'Foo'"},
      {GeoError::topojson_topology("arc 9"), GeoError::Kind::TopoJsonTopology, "Invalid TopoJSON topology: arc 9"},
      {GeoError::gml_parse(0, "x"), GeoError::Kind::GmlParse, "GML parse error at offset 0: x"},
      {GeoError::gpx_parse(7, "y"), GeoError::Kind::GpxParse, "GPX parse error at offset 7: y"},
      {GeoError::kmz("no kml"), GeoError::Kind::Kmz, "KMZ error: no kml"},
      {GeoError::mif_parse(4, "z"), GeoError::Kind::MifParse, "MIF/MID parse error at line 4: z"},
      {GeoError::osm_pbf("blob"), GeoError::Kind::OsmPbf, "OSM PBF error: blob"},
      {GeoError::geoparquet("meta"), GeoError::Kind::GeoParquet, "GeoParquet error: meta"},
      {GeoError::not_flatgeobuf("magic"), GeoError::Kind::NotFlatGeobuf, "Not a valid FlatGeobuf file: magic"},
      {GeoError::invalid_fgb_feature(2, "len"), GeoError::Kind::InvalidFgbFeature, "Invalid FlatGeobuf feature 2: len"},
      {GeoError::not_geopackage("hdr"), GeoError::Kind::NotGeoPackage, "Not a valid GeoPackage: hdr"},
      {GeoError::gpkg_schema("col"), GeoError::Kind::GpkgSchema, "GeoPackage schema error: col"},
      {GeoError::sqlite("page"), GeoError::Kind::Sqlite, "SQLite error: page"},
      {GeoError::projection("p"), GeoError::Kind::Projection, "Projection error: p"},
      {GeoError::invalid_wkb(0, "missing GP magic"), GeoError::Kind::InvalidWkb, "Invalid WKB at offset 0: missing GP magic"},
      {GeoError::unsupported_wkb_type(17), GeoError::Kind::UnsupportedWkbType, "Unsupported WKB geometry type 17 (Triangle)"},
      {GeoError::field_not_found("name"), GeoError::Kind::FieldNotFound, "Field 'name' not found"},
      {GeoError::out_of_range(5, 3), GeoError::Kind::OutOfRange, "Feature index 5 out of range (len=3)"},
      {GeoError::size_mismatch(10, 8), GeoError::Kind::SizeMismatch, "Data size mismatch: expected 10, got 8"},
      {GeoError::not_implemented("m"), GeoError::Kind::NotImplemented, "Not implemented: m"},
      {GeoError::file_too_large("4 GiB"), GeoError::Kind::FileTooLarge, "Output file too large for format: 4 GiB"},
  };
  ASSERT_EQ(cases.size(), 31u);
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].text);
    EXPECT_EQ(static_cast<size_t>(cases[i].error.kind()), i) << "variant order";
    EXPECT_EQ(cases[i].error.kind(), cases[i].kind);
    EXPECT_EQ(cases[i].error.text(), cases[i].text);
    // Only Io has an underlying cause.
    EXPECT_EQ(cases[i].error.source() != nullptr, i == 0);
  }
}

TEST(GeoError, LargeUnsignedNumbersPrintUnsigned) {
  const uint64_t big = 18446744073709551615ull;
  EXPECT_EQ(GeoError::out_of_range(big, 0).text(), "Feature index 18446744073709551615 out of range (len=0)");
  EXPECT_EQ(GeoError::invalid_wkb(big, "x").text(), "Invalid WKB at offset 18446744073709551615: x");
  EXPECT_EQ(GeoError::unsupported_wkb_type(0xFFFFFFFFu).text(), "Unsupported WKB geometry type 4294967295");
}

TEST(GeoError, DiagnosticFormNamesVariantAndFields) {
  EXPECT_EQ(GeoError::out_of_range(5, 3).debug(), "OutOfRange { index: 5, len: 3 }");
  EXPECT_EQ(GeoError::invalid_wkb(0, "bad \"x\"").debug(), "InvalidWkb { offset: 0, msg: \"bad \\\"x\\\"\" }");
  EXPECT_EQ(GeoError::mif_parse(2, "m").debug(), "MifParse { line: 2, msg: \"m\" }");
  EXPECT_EQ(GeoError::field_not_found("a").debug(), "FieldNotFound(\"a\")");
  EXPECT_EQ(GeoError::unsupported_shape_type(-1).debug(), "UnsupportedShapeType(-1)");
  EXPECT_EQ(GeoError(IoError(IoErrorKind::UnexpectedEof, "failed to fill whole buffer")).debug(),
            "Io(Custom { kind: UnexpectedEof, error: \"failed to fill whole buffer\" })");
}

TEST(GeoError, IoCauseKeepsKind) {
  GeoError e(IoError::from_errno(ENOENT));
  ASSERT_NE(e.source(), nullptr);
  EXPECT_TRUE(e.source()->is_not_found());
  EXPECT_EQ(e.text().rfind("I/O error: ", 0), 0u);
}

}  // namespace
}  // namespace kxvector
