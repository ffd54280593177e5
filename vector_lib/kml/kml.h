// The vector library's own KML reader and writer (no styles).
//
// parse_layers gives the layers other readers give a KML document, as the
// core's KML driver does: one per Document or Folder holding Placemarks or
// GroundOverlays (the top one only when it holds some itself), each starting
// with the fixed fields (kFixedFields) and then the extended data fields:
// those a <Schema> declares with their declared types, undeclared ones typed
// by their values. Layers are EPSG:4326. parse_str gives one of them.
// to_string writes a layer as one Document with a Schema of its data fields,
// the fixed fields as KML elements and the coordinates as stored; write
// reprojects to EPSG:4326 first (prepare_kml_layer).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "vector_lib/geo_error.h"
#include "vector_lib/geometry.h"
#include "vector_lib/layer.h"
#include "vector_lib/xml/xml_tree.h"

namespace kxvector::kml {

struct FixedField {
  std::string_view name;
  FieldType type;
};

// The fields every layer read starts with, in this order; the writer maps
// fields of these names (in any letter case) to their KML elements.
inline constexpr FixedField kFixedFields[] = {
    {"id", FieldType::Text},           {"Name", FieldType::Text},        {"description", FieldType::Text},
    {"timestamp", FieldType::DateTime}, {"begin", FieldType::DateTime},  {"end", FieldType::DateTime},
    {"altitudeMode", FieldType::Text}, {"tessellate", FieldType::Integer}, {"extrude", FieldType::Integer},
    {"visibility", FieldType::Integer}, {"drawOrder", FieldType::Integer}, {"icon", FieldType::Text}};

// --- reading -------------------------------------------------------------------

// Every layer of the document. `default_name` names the layer of a top
// Document without a name (and of Placemarks outside any container);
// `linked`: the text comes from a NetworkLink, so its top Document is a
// layer even without features of its own.
GeoResult<std::vector<Layer>> parse_layers(std::string_view text, std::string_view default_name = "layer",
                                           bool linked = false);
// The first layer with features, else the first layer, else an empty layer
// named `default_name`.
GeoResult<Layer> parse_str(std::string_view text, std::string_view default_name = "layer");
// parse_str's choice among layers already read.
Layer pick_layer(std::vector<Layer> layers, std::string_view default_name);
// Point, LineString, Polygon, MultiGeometry, MultiPoint, MultiLineString,
// MultiPolygon (not LinearRing).
bool is_geom_tag(std::string_view local);
GeoResult<Geometry> parse_geometry(const xml::XmlNode& e, size_t depth = 0);
// The tuples "lon,lat[,alt]" of a coordinates text.
GeoResult<std::vector<Coord>> parse_kml_coordinates(std::string_view text);

// --- writing -------------------------------------------------------------------

// A copy of the layer in EPSG:4326 (unchanged when it is in 4326 or has no CRS).
GeoResult<Layer> prepare_kml_layer(const Layer& layer);
// The document text with coordinates as stored; cannot fail.
std::string to_string(const Layer& layer);
// prepare_kml_layer, to_string, one whole-file write through a temporary sibling.
GeoResult<void> write(const Layer& layer, const std::string& path);

}  // namespace kxvector::kml
