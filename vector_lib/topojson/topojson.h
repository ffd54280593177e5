// The vector library's own TopoJSON reader and writer.
//
// parse_layers reads a Topology into layers without CRS, as other readers of
// the format (and the core's driver) give them: each GeometryCollection
// object is a layer named by its key whose members are the features, with
// their properties and ids; the other top-level objects are gathered into one
// layer "TopoJSON". Every layer starts with the text field "id". Arcs are
// decoded once (delta-decoded under a transform), geometries are stitched
// from arc references, and properties become fields typed as the GeoJSON
// reader types them (json::property_type: ISO dates Date, date-times
// DateTime). The "Feature" and "FeatureCollection" objects of our older files
// read the same way.
//
// The writer emits the standard form: one GeometryCollection object named by
// the layer, one geometry object per feature carrying "properties" (and the
// field "id" as its "id" member; a feature without geometry has a null
// type). Reals keep their fraction ("2.0") so readers type them as reals. It
// stores every line and every polygon ring as one whole arc and shares an
// arc between equal lines and their reversals. Rings are registered
// in a canonical start vertex and direction, so one ring given from any start
// or in either winding is one arc (and may read back wound the other way).
// Lines are never split at junctions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vector_lib/geo_error.h"
#include "vector_lib/geometry.h"
#include "vector_lib/json/json_value.h"
#include "vector_lib/layer.h"

namespace kxvector::topojson {

using json::Jv;

// --- reading ----------------------------------------------------------------
GeoResult<std::vector<Layer>> parse_layers(std::string_view text);
// The first layer of parse_layers; an empty layer "layer" when there is none.
GeoResult<Layer> parse_str(std::string_view text);

// The compact JSON text of a value (no whitespace). Every control character
// is escaped and non-finite numbers are written as null, so the text is
// always valid JSON.
std::string jv_to_json(const Jv& value);

// --- writing ----------------------------------------------------------------
struct TopoJsonWriteOptions {
  // Quantized values per axis; arcs are delta-encoded integers under a
  // transform when this is 2 or more and there is at least one arc position.
  std::optional<uint32_t> quantization;
  // A bbox member over the arc positions (always written when quantized).
  bool write_bbox = false;
};

// The topology text of the layer: one line, no trailing line feed.
std::string to_string_with_options(const Layer& layer, const TopoJsonWriteOptions& options);
// to_string_with_options with the defaults, written whole to `path`
// (a temporary sibling renamed into place).
// Whether a layer can be written as it is: TopoJSON positions hold x and y
// only (GDAL reads positions with a third number as empty geometries) and a
// topology names no CRS (readers take longitudes and latitudes). A layer
// with z values, or with a CRS other than WGS 84 longitude/latitude
// (EPSG:4326), is refused with an error naming it, before anything is written.
GeoResult<void> check_writable(const Layer& layer);
GeoResult<void> write(const Layer& layer, const std::string& path);

// Consecutive repeated coordinates (x, y, z and m equal) removed.
std::vector<Coord> normalize_arc_coords(const std::vector<Coord>& coords);
// The rotation of an open ring that is least when coordinates are compared
// by the bit patterns of x, then y (smallest start index among equals).
std::vector<Coord> canonical_open_ring_rotation(const std::vector<Coord>& ring);

}  // namespace kxvector::topojson
