// The packet order of a tile: the five progression orders over the precinct
// entries of every component and resolution.
#pragma once

#include <cstdint>
#include <vector>

#include "raster_lib/formats/jpeg2000_core/codestream/progression_order.h"
#include "raster_lib/formats/jpeg2000_core/reader/tile_geometry.h"

namespace kxraster::formats::jpeg2000_core {

// `entries` grouped by (c, r) as TileLayout::entries, each group in
// precinct-index order. Layer-major orders walk the groups; the
// position-driven ones (Rpcl, Pcrl, Cprl) sort the entries by their
// reference-grid position (stable), each entry then giving its packets of
// every layer in turn.
std::vector<Packet> packet_sequence(const std::vector<std::vector<PrecinctPositionEntry>>& entries,
                                    ProgressionOrder order, uint64_t layers, uint64_t levels, uint64_t components,
                                    PrecinctOrderSwitches switches);

}  // namespace kxraster::formats::jpeg2000_core
