// Decoded PBF blocks handed to the layer builder in file order.
#include "core/drivers/vector/osm/pbf.h"

namespace gorvex::drivers::osm::pbf {

void feed(kxvector::osmpbf::Block& b, Builder& builder) {
  using kxvector::osmpbf::Block;
  for (const Block::Run& run : b.runs) {
    switch (run.kind) {
      case Block::Kind::Node:
        for (uint32_t i = run.begin; i < run.end; ++i) {
          const uint32_t t0 = i == 0 ? 0 : b.node_tag_end[i - 1];
          const auto& c = b.node_coords[i];
          builder.node(b.node_ids[i], kxvector::Coord::xy(c.x, c.y), kxvector::Coord::xy(c.rx, c.ry),
                       std::span<const kxvector::osmpbf::TagView>(b.node_tags.data() + t0, b.node_tag_end[i] - t0));
        }
        break;
      case Block::Kind::Way:
        for (uint32_t i = run.begin; i < run.end; ++i)
          builder.way(b.way_ids[i], std::move(b.way_refs[i]), std::move(b.way_tags[i]));
        break;
      case Block::Kind::Relation:
        for (uint32_t i = run.begin; i < run.end; ++i) builder.relation(std::move(b.relations[i]));
        break;
    }
  }
}

Error engine_error(const kxvector::GeoError& e) {
  if (e.kind() == kxvector::GeoError::Kind::OsmPbf) return Error::invalid_data("OSM PBF: " + e.message());
  return Error(e);
}

}  // namespace gorvex::drivers::osm::pbf
