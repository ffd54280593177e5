// OpenStreetMap XML and PBF files (read only) as five fixed layers: points,
// lines, multilinestrings, multipolygons and other_relations, always all
// five, in that order, each in EPSG:4326.
//
// The file is read whole; its first non-blank byte decides the format ('<'
// is XML, anything else PBF). PBF blobs are inflated and decoded on the
// worker pool while the objects reach the builder in file order.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/drivers/vector/osm/builder.h"
#include "core/error.h"
#include "vector_lib/layer.h"

namespace gorvex::drivers::osm {

// The five layers of a local file.
Result<std::vector<kxvector::Layer>> read(const std::string& path);

// True when the first byte that is not blank (space, tab, LF, FF, CR) within
// the first 512 bytes, after a UTF-8 byte-order mark, is '<'.
bool looks_like_xml(std::span<const uint8_t> bytes);

// OSM XML from the file's bytes; faults give InvalidData "OSM XML: ...".
Result<std::vector<kxvector::Layer>> parse_xml(std::string bytes);

// OSM PBF from the file's bytes; faults give InvalidData "OSM PBF: ...".
Result<std::vector<kxvector::Layer>> parse_pbf(std::span<const uint8_t> bytes);

// The XML reader's object under construction.
enum class ObjectKind : uint8_t { None, Node, Way, Relation };
struct XmlObject {
  ObjectKind kind = ObjectKind::None;
  int64_t id = 0;
  std::string lat, lon;
  std::vector<int64_t> refs;
  std::vector<std::pair<Member, std::string>> members;
  std::vector<Tag> tags;
};

// Hands the object to the builder (a node whose lat or lon is not a number
// is dropped) and resets its kind to None.
void finish_element(Builder& builder, XmlObject& object);

}  // namespace gorvex::drivers::osm
