// The vector library's own GML reader and writer.
//
// parse_str reads a FeatureCollection with one feature per featureMember or
// member (or every child of a featureMembers) into one layer, named after
// the feature type when there is one: a "gml_id" field with the features'
// gml:id (or id, or fid), then the attributes as child elements typed by the
// application schema (.xsd) when it declares the type, else inferred from
// the texts unless a gv:attr of this library's older files declares them;
// the CRS from the first srsName that names an EPSG code and an optional
// crsWkt element. to_documents writes a layer the way GDAL writes and reads
// GML 3: an ogr:FeatureCollection of gml:featureMember elements, one
// ogr:<layer> element per feature with ogr:<field> elements, and the
// application schema that types them.
//
// Coordinates: pos and posList take their dimension from srsDimension (on
// the list or an enclosing geometry); undeclared, a list of exactly three
// numbers is one 3D position and any other is pairs. Under an EPSG URN or an
// OGC /def/crs/ srsName of a geographic CRS, coordinates are latitude first
// in the document ("EPSG:4326" and the epsg.xml# form are longitude first);
// in memory x is always the longitude.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vector_lib/geo_error.h"
#include "vector_lib/geometry.h"
#include "vector_lib/layer.h"
#include "vector_lib/xml/xml_tree.h"

namespace kxvector::gml {

using xml::XmlNode;

// --- reading -------------------------------------------------------------------

// `schema_text` is the application schema beside the document, if any; one
// that does not parse counts as none.
GeoResult<Layer> parse_str(std::string_view text, std::optional<std::string_view> schema_text = std::nullopt);

// The geometry elements parse_geometry reads: Point, LineString,
// LinearRing, Curve, CompositeCurve, OrientableCurve, Polygon, Surface,
// CompositeSurface, OrientableSurface, MultiPoint, MultiLineString,
// MultiCurve, MultiPolygon, MultiSurface, MultiGeometry, GeometryCollection.
bool is_geometry_name(std::string_view local);
// The GML geometry elements it does not build (Solid, PolyhedralSurface,
// Tin, ...): recognised so that they are refused by name (NotImplemented)
// instead of the feature losing its geometry.
bool is_unread_geometry_name(std::string_view local);
// One geometry element. `dimension` is the srsDimension in force (0 while
// none is declared); `depth` counts enclosing geometries, capped at
// kMaxGeometryNesting. Curves are lines (arcs and circles linearised), a
// Surface of several patches a MultiPolygon. An element of
// is_unread_geometry_name, or a curve segment or surface patch of another
// kind, is NotImplemented naming it; any other unknown element is GmlParse
// "unsupported geometry element {name}".
GeoResult<Geometry> parse_geometry(const XmlNode& e, size_t dimension = 0, size_t depth = 0);
// The numbers of a pos/posList text in tuples of `dimension` (2 or 3; 0 for
// undeclared: three numbers are one 3D tuple, any other count pairs); fewer
// numbers than one tuple give an empty list, a short last tuple is ignored.
GeoResult<std::vector<Coord>> parse_coord_list(std::string_view text, size_t dimension);
// A GML 2 coordinates text: tuples "x,y[,z]" separated by white space.
GeoResult<std::vector<Coord>> parse_coordinates_legacy(std::string_view text);

// True when the srsName spells axis order the EPSG way (an EPSG URN or an
// OGC /def/crs/ URI): a geographic CRS named so is latitude first.
bool names_lat_first(std::string_view srs_name);
// The EPSG code an srsName names in one of the OGC forms whose code is their
// last part: "urn:ogc:def:crs:EPSG:[version]:code" (also "urn:x-ogc:..."),
// ".../def/crs/EPSG/version/code" and the GML 2 ".../epsg.xml#code". None
// for other texts (callers then try their general CRS parsing).
std::optional<uint32_t> srs_name_epsg(std::string_view srs_name);
// x and y exchanged in every coordinate.
void swap_xy(Geometry& g);

// --- writing -------------------------------------------------------------------

struct Documents {
  std::string gml;
  std::string xsd;
};
// The GML document and its application schema; `schema_file` is the name
// the document gives for the schema. Cannot fail.
Documents to_documents(const Layer& layer, std::string_view schema_file);
// The path of the schema beside a GML file: the extension replaced by (or,
// without one, extended with) "xsd".
std::string schema_path(const std::string& path);
// Writes both files, the schema first, each through a temporary sibling.
GeoResult<void> write(const Layer& layer, const std::string& path);
// "http://www.opengis.net/def/crs/EPSG/0/<code>"
std::string srs_uri(uint32_t code);

}  // namespace kxvector::gml
