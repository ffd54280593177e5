// The vector library's format registry: detection of a path's format from
// its name, extension, sidecar, first bytes and JSON/XML content, and whole-
// file reading and writing of one layer by format.
//
// Formats whose reader or writer is not part of this build answer
// GeoError::NotImplemented naming the format and touch no file; everything
// else is passed through unchanged.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vector_lib/geo_error.h"
#include "vector_lib/layer.h"
#include "vector_lib/vector_format.h"

namespace kxvector::vector_format {

// "FlatGeobuf", "GeoJSON", ... for messages.
std::string_view name(VectorFormat format);

// UnknownFormat carrying the path when nothing matches; Io only from the
// signature read and the sniffers' single read.
GeoResult<VectorFormat> detect(const std::string& path);
// One layer: the first of a file that holds several (a TopoJSON topology;
// of KML and KMZ the first with features; the waypoints of a GPX document).
GeoResult<Layer> read(VectorFormat format, const std::string& path);
// Every layer of the file: one per GeometryCollection object of a TopoJSON
// topology (and one for its other objects), one per KML container of
// features (KMZ: and of the documents it links), the five layers of a GPX
// document, the one layer of other formats.
GeoResult<std::vector<Layer>> read_layers(VectorFormat format, const std::string& path);
GeoResult<void> write(VectorFormat format, const Layer& layer, const std::string& path);

// TopoJson / GeoJson from the first 4096 bytes (quoted keys, any case);
// none when the file cannot be opened or nothing matches.
GeoResult<std::optional<VectorFormat>> sniff_json(const std::string& path);
// Kml, Gpx or Gml from "<kml", "<gpx", "<gml", "opengis.net/gml" in the
// first 4096 bytes; none otherwise.
GeoResult<std::optional<VectorFormat>> sniff_xml(const std::string& path);
// At most n bytes from the start of the file (open and read errors are Io).
GeoResult<std::vector<uint8_t>> read_signature(const std::string& path, size_t n);

}  // namespace kxvector::vector_format

namespace kxvector {

// detect, then read with the detected format.
GeoResult<Layer> read(const std::string& path);

}  // namespace kxvector
