#include "raster_lib/formats/hfa/layer_nodes.h"

#include <gtest/gtest.h>

namespace kxraster::formats::hfa {
namespace {

TEST(HfaLayerNodes, EachNodeByNameAndType) {
  struct Case {
    NodeHdr node;
    bool layer;
  };
  const std::vector<Case> cases = {
      {{"Layer_1", "Eimg_Layer"}, true},
      {{"anything", "Eimg_Layer"}, true},
      {{"", "Ehfa_Layer"}, true},
      // Reduced-resolution layers count whatever their name.
      {{"_ss_2x_", "Eimg_Layer_SubSample"}, true},
      // The name alone qualifies, whatever the type, from six characters on.
      {{"Layer_2", "Eprj_MapInfo"}, true},
      {{"Layer_", "Eprj_MapInfo"}, true},
      {{"Layer", "Eprj_MapInfo"}, false},
      {{"layer_2", "Eprj_MapInfo"}, false},
      {{"MyLayer_2", "Eprj_MapInfo"}, false},
      // Type names are compared exactly.
      {{"x", "eimg_layer"}, false},
      {{"x", "Eimg_Layer "}, false},
      {{"x", "Eimg_LayerX"}, false},
      {{"x", "Edms_State"}, false},
      {{"", ""}, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(is_layer_node(c.node), c.layer) << "'" << c.node.name << "' / '" << c.node.type_name << "'";
}

TEST(HfaLayerNodes, SelectionKeepsListOrderAndRulesNarrowIt) {
  const std::vector<NodeHdr> nodes = {
      {"DependentFile", "Eimg_DependentFile"}, {"Layer_1", "Eimg_Layer"}, {"_ss_2x_", "Eimg_Layer_SubSample"},
      {"Layer_2", "Eprj_MapInfo"},            {"old", "Ehfa_Layer"},      {"Layer_3", "Eimg_Layer"}};
  EXPECT_EQ(select_layer_nodes(nodes), (std::vector<size_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(select_layer_nodes(nodes, {.legacy_type = false, .subsample_type = false, .layer_name = false}),
            (std::vector<size_t>{1, 5}));
  EXPECT_EQ(select_layer_nodes(nodes, {.layer_name = false}), (std::vector<size_t>{1, 2, 4, 5}));
  // A node meeting several conditions is listed once.
  EXPECT_EQ(select_layer_nodes(std::vector<NodeHdr>{{"Layer_1", "Eimg_Layer_SubSample"}}), (std::vector<size_t>{0}));
  EXPECT_TRUE(select_layer_nodes(std::vector<NodeHdr>{{"root", "root"}, {"Layer", "Edms_State"}}).empty());
  EXPECT_TRUE(select_layer_nodes({}).empty());
}

}  // namespace
}  // namespace kxraster::formats::hfa
