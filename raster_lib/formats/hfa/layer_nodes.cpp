#include "raster_lib/formats/hfa/layer_nodes.h"

namespace kxraster::formats::hfa {

bool is_layer_node(const NodeHdr& node, const LayerNodeRule& rule) {
  const std::string_view type = node.type_name;
  if (type == kLayerType) return true;
  if (rule.legacy_type && type == kLegacyLayerType) return true;
  if (rule.subsample_type && type == kSubSampleLayerType) return true;
  // "Layer_" alone is six characters and qualifies; "Layer" does not.
  return rule.layer_name && std::string_view(node.name).starts_with(kLayerNamePrefix);
}

std::vector<size_t> select_layer_nodes(std::span<const NodeHdr> nodes, const LayerNodeRule& rule) {
  std::vector<size_t> out;
  for (size_t i = 0; i < nodes.size(); ++i)
    if (is_layer_node(nodes[i], rule)) out.push_back(i);
  return out;
}

}  // namespace kxraster::formats::hfa
