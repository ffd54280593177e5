// The vector library's own GeoJSON reader and writer.
//
// parse_str turns one GeoJSON text (a FeatureCollection, a lone Feature or a
// bare geometry) into a Layer named "layer" without CRS, inferring the
// attribute fields from the properties. to_string writes a layer as one
// compact FeatureCollection exactly as it stands (its own CRS, no id, no
// bbox); write prepares the layer for RFC 7946 first. Polygon rings are held
// open in memory: the reader drops a closing position equal to the first,
// the writer appends the first position to every ring.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "vector_lib/geo_error.h"
#include "vector_lib/geometry.h"
#include "vector_lib/json/json_value.h"
#include "vector_lib/layer.h"

namespace kxvector::geojson {

using json::Jv;

// --- reading ----------------------------------------------------------------
GeoResult<Layer> parse_str(std::string_view text);
// parse_str of a value already parsed (or built as the parser would build it).
GeoResult<Layer> from_value(const Jv& root);
// Sets the layer's declared type as the reader does: GeoJSON declares none,
// so it is the features' one geometry type, or none when they mix.
void declare_geometry_type(Layer& layer);
// A GeoJSON file as other readers take it: parse_str, and besides the
// properties, string feature ids as a leading Text field "id" (other ids as
// their JSON text), a STAC item's other top-level members as fields
// ("assets" expanded to "assets.<name>.<key>"), the document's "name" as the
// layer name, and its legacy "crs" member as the CRS (an unreadable one
// leaves an empty CRS: unknown, not WGS 84).
GeoResult<Layer> parse_document(std::string_view text);
// One Feature object to a Feature whose values follow `schema`, fid `index`.
GeoResult<Feature> build_feature(const Jv& value, const Schema& schema, uint64_t index);
GeoResult<Geometry> parse_geometry(const Jv& value);
GeoResult<Coord> parse_one_coord(const Jv& value);
GeoResult<std::vector<Coord>> parse_coord_ring(const Jv& value);

// --- writing ----------------------------------------------------------------
// The compact FeatureCollection text of the layer; cannot fail.
std::string to_string(const Layer& layer);
// prepare_rfc7946_layer, to_string, then one whole-file write of `path`.
GeoResult<void> write(const Layer& layer, const std::string& path);
// A copy of the layer ready for RFC 7946 output (coordinates in EPSG:4326).
GeoResult<Layer> prepare_rfc7946_layer(const Layer& layer);

void write_geom(std::string& out, const Geometry& g);
void write_coord(std::string& out, const Coord& c);
void write_coord_arr(std::string& out, const std::vector<Coord>& coords);
// A ring with its first position appended once more.
void write_ring_arr(std::string& out, const std::vector<Coord>& ring);
void write_json_str(std::string& out, std::string_view text);
// The compact JSON text of a parsed value.
std::string jv_to_json_str(const Jv& value);

}  // namespace kxvector::geojson
