// The vector library's own GML reader and writer.
//
// parse_str reads a FeatureCollection with one feature per featureMember or
// member (GML 2 and 3 shapes, and this library's own output) into one layer
// named "layer": attributes as child elements, types inferred from the texts
// unless a gv:attr declares them, the CRS from srsName attributes and an
// optional crsWkt element. to_string writes a layer as a GML 3 collection
// whose attributes are gv:attr elements carrying their field type.
//
// Coordinates: pos and posList take their dimension from srsDimension (on
// the list or an enclosing geometry), else 2. Under an EPSG URN or an OGC
// /def/crs/ srsName of a geographic CRS, coordinates are latitude first in
// the document; in memory x is always the longitude.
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

GeoResult<Layer> parse_str(std::string_view text);

// Point, LineString, Polygon, MultiPoint, MultiLineString, MultiPolygon,
// GeometryCollection.
bool is_geometry_name(std::string_view local);
// The other GML geometry elements (Curve, Surface, MultiCurve, MultiSurface,
// Solid, ...): recognised as geometries so that parse_geometry refuses them
// by name (NotImplemented) instead of the feature losing its geometry.
bool is_unread_geometry_name(std::string_view local);
// One geometry element. `dimension` is the srsDimension in force (2 when
// none is declared); `depth` counts enclosing collections, capped at
// kMaxGeometryNesting. An element of is_unread_geometry_name is
// NotImplemented "GML geometry element {name}".
GeoResult<Geometry> parse_geometry(const XmlNode& e, size_t dimension = 2, size_t depth = 0);
// The numbers of a pos/posList text in tuples of `dimension` (2 or 3); fewer
// numbers than one tuple give an empty list, a short last tuple is ignored.
GeoResult<std::vector<Coord>> parse_coord_list(std::string_view text, size_t dimension);
// A GML 2 coordinates text: tuples "x,y[,z]" separated by white space.
GeoResult<std::vector<Coord>> parse_coordinates_legacy(std::string_view text);

// True when the srsName spells axis order the EPSG way (an EPSG URN or an
// OGC /def/crs/ URI): a geographic CRS named so is latitude first.
bool names_lat_first(std::string_view srs_name);
// x and y exchanged in every coordinate.
void swap_xy(Geometry& g);

// --- writing -------------------------------------------------------------------

// The whole document; cannot fail.
std::string to_string(const Layer& layer);
// "http://www.opengis.net/def/crs/EPSG/0/<code>"
std::string srs_uri(uint32_t code);

}  // namespace kxvector::gml
