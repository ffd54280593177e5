// TopoJSON topologies as vector layers.
//
// Reading decodes every arc once (delta decoding and the transform of
// quantised files), then rebuilds each geometry from its arc references.
// Every top-level GeometryCollection object becomes a layer named by its key;
// the other top-level objects are gathered into one layer "TopoJSON". Writing
// stores each line and ring as an arc of its own, with absolute coordinates:
// no arc sharing, quantisation or delta encoding.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "vector_lib/layer.h"

namespace gorvex::drivers::topojson {

Result<std::vector<kxvector::Layer>> read(const std::string& path);
Result<std::vector<kxvector::Layer>> parse(std::string_view bytes);

// The document as compact JSON without any line break. Two layers of one name
// would share a member of "objects"; later ones are written under the name
// with " (2)", " (3)", ... appended so that no layer is lost.
std::string to_string(std::span<const kxvector::Layer> layers);
Result<void> write_layers(std::span<const kxvector::Layer> layers, const std::string& path);

}  // namespace gorvex::drivers::topojson
