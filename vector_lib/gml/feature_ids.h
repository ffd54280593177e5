// The gml:id each GML writer gives its features.
//
// A layer read from GML carries each feature's id (GML 3 gml:id, GML 2 fid)
// in its "gml_id" field; writing it back must keep those ids, not number the
// features afresh. An id is kept when it is a valid XML ID (an NCName) that
// no earlier feature of the document took; any other feature gets the
// writer's own "<type>.<n>", suffixed "_2", "_3", ... until it is unique.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "vector_lib/layer.h"

namespace kxvector::gml {

// Whether the text is an NCName: a letter, '_' or a non-ASCII byte first,
// then those, digits, '.' and '-'; no ':' and no white space.
inline bool is_ncname(std::string_view s) {
  if (s.empty()) return false;
  const auto start = [](unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c >= 0x80;
  };
  if (!start(static_cast<unsigned char>(s.front()))) return false;
  for (unsigned char c : s)
    if (!start(c) && !(c >= '0' && c <= '9') && c != '.' && c != '-') return false;
  return true;
}

// One id per feature, in order. `fallback(i)` is the writer's own id for
// feature i.
template <class Fallback>
std::vector<std::string> feature_ids(const Layer& layer, Fallback&& fallback) {
  std::optional<size_t> column;
  for (size_t i = 0; i < layer.schema.size() && !column; ++i)
    if (layer.schema.field(i).name == "gml_id") column = i;
  std::vector<std::string> out(layer.features.size());
  std::unordered_set<std::string> taken;
  // Kept ids first, so that a number given to another feature never takes
  // an id a later feature was read with.
  if (column)
    for (size_t i = 0; i < layer.features.size(); ++i) {
      const std::string* t = layer.features[i].get(*column).if_text();
      if (t && is_ncname(*t) && taken.insert(*t).second) out[i] = *t;
    }
  for (size_t i = 0; i < layer.features.size(); ++i) {
    if (!out[i].empty()) continue;
    const std::string base = fallback(i);
    std::string id = base;
    for (size_t k = 2; !taken.insert(id).second; ++k) id = base + "_" + std::to_string(k);
    out[i] = std::move(id);
  }
  return out;
}

}  // namespace kxvector::gml
