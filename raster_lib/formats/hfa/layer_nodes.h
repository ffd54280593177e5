// Which nodes of an Imagine (HFA) node tree are raster layers. The decision
// looks only at each node's name and type name, so it is shared by every
// reader of the format: each passes the node headers it has decoded and the
// rule that suits what it does with a selected node.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kxraster::formats::hfa {

// The two text fields of a node header that the selection looks at.
struct NodeHdr {
  std::string name;       // e.g. "Layer_1"
  std::string type_name;  // e.g. "Eimg_Layer"
};

inline constexpr std::string_view kLayerType = "Eimg_Layer";
inline constexpr std::string_view kLegacyLayerType = "Ehfa_Layer";
inline constexpr std::string_view kSubSampleLayerType = "Eimg_Layer_SubSample";
inline constexpr std::string_view kLayerNamePrefix = "Layer_";

// What besides the type "Eimg_Layer" qualifies a node. The default is the
// library's full rule; a reader that decodes every selected node as an
// Eimg_Layer record and makes it a band turns the others off (a node that
// is only named like a layer has another record layout, and a reduced-
// resolution layer is an overview, not a band).
struct LayerNodeRule {
  bool legacy_type = true;     // type "Ehfa_Layer"
  bool subsample_type = true;  // type "Eimg_Layer_SubSample"
  bool layer_name = true;      // a name of six or more characters beginning "Layer_"
};

// True when the node is a raster layer under `rule`; comparisons are exact
// and case-sensitive.
bool is_layer_node(const NodeHdr& node, const LayerNodeRule& rule = {});

// Positions (0-based, ascending) of the layer nodes of `nodes`, each once.
std::vector<size_t> select_layer_nodes(std::span<const NodeHdr> nodes, const LayerNodeRule& rule = {});

}  // namespace kxraster::formats::hfa
