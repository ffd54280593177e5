// OSM PBF in the core: the block decoder is the vector library's
// (vector_lib/osmpbf), the layer builder the core's.
#pragma once

#include "core/drivers/vector/osm/builder.h"
#include "core/error.h"
#include "vector_lib/osmpbf/blocks.h"

namespace gorvex::drivers::osm::pbf {

// Hands the block's objects to the builder in file order.
void feed(kxvector::osmpbf::Block& block, Builder& builder);

// A decoder fault as the core reports it: InvalidData "OSM PBF: ...".
Error engine_error(const kxvector::GeoError& e);

}  // namespace gorvex::drivers::osm::pbf
