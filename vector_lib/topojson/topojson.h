// The vector library's own TopoJSON reader and writer.
//
// parse_str reads a Topology into one Layer named "layer" without CRS: arcs
// are decoded once (delta-decoded under a transform), geometries are stitched
// from arc references, and the objects' properties become inferred fields.
// Besides the standard geometry objects it reads the "Feature" and
// "FeatureCollection" objects this writer emits.
//
// The writer stores every line and every polygon ring as one whole arc and
// shares an arc between equal lines and their reversals. Rings are registered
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
GeoResult<void> write(const Layer& layer, const std::string& path);

// Consecutive repeated coordinates (x, y, z and m equal) removed.
std::vector<Coord> normalize_arc_coords(const std::vector<Coord>& coords);
// The rotation of an open ring that is least when coordinates are compared
// by the bit patterns of x, then y (smallest start index among equals).
std::vector<Coord> canonical_open_ring_rotation(const std::vector<Coord>& ring);

}  // namespace kxvector::topojson
