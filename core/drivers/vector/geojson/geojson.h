// GeoJSON FeatureCollections (RFC 7946, and the legacy "crs" member) as one
// vector layer.
//
// Reading parses the whole document once, infers a field type per property
// name over all features, then builds the features; geometry members that
// cannot be decoded give features without geometry, never errors. Writing
// builds compact JSON with one feature per line, optionally reprojected to
// WGS 84 with right-hand-rule rings, and stores it in one write through a
// temporary sibling.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/drivers/vector/json_doc.h"
#include "core/error.h"
#include "vector_lib/geometry.h"
#include "vector_lib/layer.h"

namespace gorvex::drivers::geojson {

// The layer of a file, named after the file stem ("layer" when it is not
// valid UTF-8) unless the document names itself.
Result<kxvector::Layer> read(const std::string& path);
// The layers of a .json or .geojson file: its GeoJSON layer, or the layers
// of a TopoJSON topology stored under a GeoJSON name (as tools often save it).
Result<std::vector<kxvector::Layer>> read_layers(const std::string& path);
// The layer of a document text.
Result<kxvector::Layer> parse(std::string_view bytes, const std::string& layer_name);
// As `read` and `parse`, also telling whether the document has a "crs"
// member: without one its layer is WGS 84 only by RFC 7946's rule, which
// callers that know better (a cutline of a projected raster) may overrule.
Result<kxvector::Layer> read(const std::string& path, bool& crs_member);
Result<kxvector::Layer> parse(std::string_view bytes, const std::string& layer_name, bool& crs_member);

// GeoJSON text sequences: one Feature (or bare geometry, or a whole
// FeatureCollection) per line, or per record separator 0x1E when the text
// starts with one (RFC 8142). Always WGS 84. A record that is not one JSON
// text, or no GeoJSON object, is InvalidData naming its line.
Result<kxvector::Layer> read_sequence(const std::string& path);
Result<kxvector::Layer> parse_sequence(std::string_view bytes, const std::string& layer_name);

// The geometry of a GeoJSON geometry object; none when it cannot be read.
std::optional<kxvector::Geometry> geometry(json::Value v);

// The document text (one feature per line, a final line feed). With
// `rfc7946` no "crs" member is written and rings follow the right-hand rule;
// the coordinates are written as stored.
std::string to_string(const kxvector::Layer& layer, bool rfc7946);
// Writes the layer; with `rfc7946` a layer in another CRS than WGS 84 is
// first reprojected to it (its errors are returned and nothing is written).
Result<void> write(const kxvector::Layer& layer, const std::string& path, bool rfc7946);

// Writes the layer as a GeoJSON text sequence in WGS 84 (reprojected as
// `write` with `rfc7946` does): one feature per line, each line led by the
// record separator 0x1E when `record_separators` (RFC 8142, .geojsons).
Result<void> write_sequence(const kxvector::Layer& layer, const std::string& path, bool record_separators);

// Appends a geometry object.
void encode(std::string& out, const kxvector::Geometry& g, bool rfc7946);

}  // namespace gorvex::drivers::geojson
