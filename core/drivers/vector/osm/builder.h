// Nodes, ways and relations in file order -> the five OSM layers.
//
// Points are made as nodes arrive; ways and relations are only recorded and
// resolved in finish(), so the order of the three kinds in the input does not
// change lines and polygons. finish() resolves ways and relations in parallel
// chunks on the worker pool and keeps the sequential order of features.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/drivers/vector/osm/spec.h"
#include "vector_lib/coord.h"
#include "vector_lib/layer.h"

namespace gorvex::drivers::osm {

// Relations and their members are the PBF decoder's types.
using kxvector::osmpbf::Member;
using kxvector::osmpbf::MemberKind;
using kxvector::osmpbf::Relation;

struct Way {
  int64_t id = 0;
  std::vector<int64_t> refs;
  std::vector<Tag> tags;
  bool area = false;  // decided on arrival
};

// Seven-decimal rounding of the coordinates kept for ways and relations.
using kxvector::osmpbf::round7;

// The area rule: closed (first ref == last ref, at least two refs), tagged,
// and an area tag, unless area=no decides otherwise.
bool is_area(std::span<const int64_t> refs, std::span<const Tag> tags);

class Builder {
 public:
  Builder();

  // A point feature when a tag key is outside the insignificant node keys;
  // `remembered` is kept under the id for ways and relations either way.
  void node(int64_t id, kxvector::Coord point, kxvector::Coord remembered, std::span<const TagView> tags);
  void way(int64_t id, std::vector<int64_t> refs, std::span<const TagView> tags);
  void way(int64_t id, std::vector<int64_t> refs, std::vector<Tag> tags);
  void relation(Relation r) { relations_.push_back(std::move(r)); }

  // The five layers: points, lines, multilinestrings, multipolygons,
  // other_relations.
  std::vector<kxvector::Layer> finish() &&;

  size_t node_count() const { return node_ids_.size(); }

 private:
  std::vector<kxvector::Layer> layers_;
  // Remembered node coordinates in arrival order.
  std::vector<int64_t> node_ids_;
  std::vector<std::pair<double, double>> node_xy_;
  std::vector<Way> ways_;  // arrival order; their ids are the way order
  std::vector<Relation> relations_;
};

}  // namespace gorvex::drivers::osm
