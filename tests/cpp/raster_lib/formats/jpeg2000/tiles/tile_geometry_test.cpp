#include "raster_lib/formats/jpeg2000_core/reader/tile_geometry.h"

#include <gtest/gtest.h>

#include <tuple>
#include <vector>

namespace j2k = kxraster::formats::jpeg2000_core;

namespace {

j2k::Siz make_siz(uint32_t w, uint32_t h, uint32_t tw, uint32_t th, size_t comps) {
  j2k::Siz s;
  s.xsiz = w; s.ysiz = h; s.xtsiz = tw; s.ytsiz = th;
  s.components.assign(comps, j2k::SizComponent{});
  return s;
}

j2k::Cod make_cod(uint8_t levels, uint8_t xcb, uint8_t ycb, std::vector<uint8_t> precincts, uint16_t layers = 1,
                  j2k::ProgressionOrder order = j2k::ProgressionOrder::Lrcp) {
  j2k::Cod c;
  c.levels = levels; c.xcb = xcb; c.ycb = ycb; c.layers = layers; c.progression = order;
  c.precincts = std::move(precincts);
  c.scod = c.precincts.empty() ? 0 : 1;
  return c;
}

std::vector<uint64_t> precinct_order(const j2k::TileLayout& t) {
  std::vector<uint64_t> out;
  for (const auto& p : t.packets) out.push_back(p.p);
  return out;
}

}  // namespace

TEST(Jp2TileGeometry, SingleTileWithPrecinctBytes) {
  const j2k::TileLayout t =
      j2k::layout_tile(make_siz(100, 80, 100, 80, 1), make_cod(2, 4, 4, {0x77, 0x77, 0x77}), 1, 0, 0, 0, {});
  EXPECT_EQ(t.tw, 100u);
  EXPECT_EQ(t.th, 80u);
  EXPECT_EQ(t.rw, (std::vector<uint64_t>{100, 50, 25}));
  EXPECT_EQ(t.rh, (std::vector<uint64_t>{80, 40, 20}));
  ASSERT_EQ(t.subbands.size(), 7u);
  const uint64_t sizes[7][2] = {{25, 20}, {25, 20}, {25, 20}, {25, 20}, {50, 40}, {50, 40}, {50, 40}};
  const uint64_t offsets[7][2] = {{0, 0}, {25, 0}, {0, 20}, {25, 20}, {50, 0}, {0, 40}, {50, 40}};
  for (size_t s = 0; s < 7; ++s) {
    const auto& b = t.subbands[s];
    SCOPED_TRACE(s);
    EXPECT_EQ(b.index, s);
    EXPECT_EQ(b.band_width, sizes[s][0]);
    EXPECT_EQ(b.band_height, sizes[s][1]);
    EXPECT_EQ(b.place_width, sizes[s][0]);
    EXPECT_EQ(b.place_height, sizes[s][1]);
    EXPECT_EQ(b.x_offset, offsets[s][0]);
    EXPECT_EQ(b.y_offset, offsets[s][1]);
    EXPECT_EQ(b.cb_width, 64u);
    EXPECT_EQ(b.cb_height, 64u);
    EXPECT_EQ(b.cb_columns, 1u);
    EXPECT_EQ(b.cb_rows, 1u);
  }
  for (uint64_t r = 0; r <= 2; ++r) {
    ASSERT_NE(t.entry(0, r, 0), nullptr);
    EXPECT_EQ(t.entry(0, r, 1), nullptr);
  }
  EXPECT_EQ(t.packets.size(), 3u);
  // Fewer precinct bytes than resolutions, or none: one 32768-wide precinct each.
  for (const auto& bytes : {std::vector<uint8_t>{0x77}, std::vector<uint8_t>{}}) {
    const j2k::TileLayout u = j2k::layout_tile(make_siz(100, 80, 100, 80, 1), make_cod(2, 4, 4, bytes), 1, 0, 0, 0, {});
    EXPECT_EQ(u.packets.size(), 3u);
    EXPECT_EQ(u.subbands[4].cb_width, 64u);
  }
  // No decomposition: the LL band alone.
  const j2k::TileLayout z = j2k::layout_tile(make_siz(100, 80, 100, 80, 1), make_cod(0, 4, 4, {}), 1, 0, 0, 0, {});
  ASSERT_EQ(z.subbands.size(), 1u);
  EXPECT_EQ(z.subbands[0].cb_columns, 2u);
  EXPECT_EQ(z.subbands[0].cb_rows, 2u);
}

TEST(Jp2TileGeometry, LrcpPacketList) {
  const j2k::TileLayout t = j2k::layout_tile(make_siz(16, 16, 16, 16, 2), make_cod(1, 4, 4, {}, 2), 2, 0, 0, 0, {});
  std::vector<std::tuple<uint64_t, uint64_t, uint64_t>> got;
  for (const auto& p : t.packets) got.emplace_back(p.layer, p.r, p.c);
  const std::vector<std::tuple<uint64_t, uint64_t, uint64_t>> want = {
      {0, 0, 0}, {0, 0, 1}, {0, 1, 0}, {0, 1, 1}, {1, 0, 0}, {1, 0, 1}, {1, 1, 0}, {1, 1, 1}};
  EXPECT_EQ(got, want);
}

TEST(Jp2TileGeometry, PositionOrdersAndTheXMajorSwitch) {
  const j2k::Siz siz = make_siz(64, 64, 64, 64, 1);
  const j2k::Cod rpcl = make_cod(0, 4, 4, {0x55}, 1, j2k::ProgressionOrder::Rpcl);
  EXPECT_EQ(precinct_order(j2k::layout_tile(siz, rpcl, 1, 0, 0, 0, {})), (std::vector<uint64_t>{0, 1, 2, 3}));
  EXPECT_EQ(precinct_order(j2k::layout_tile(siz, rpcl, 1, 0, 0, 0, {.x_major = true})),
            (std::vector<uint64_t>{0, 2, 1, 3}));

  // Pcrl interleaves resolutions by position; Cprl keeps each component
  // together; the component-first switch turns Pcrl into Cprl order.
  const j2k::Siz two = make_siz(64, 64, 64, 64, 2);
  auto seq = [&](j2k::ProgressionOrder o, j2k::PrecinctOrderSwitches sw) {
    std::vector<std::tuple<uint64_t, uint64_t, uint64_t>> v;  // (c, r, p)
    for (const auto& p : j2k::layout_tile(two, make_cod(1, 4, 4, {0x44, 0x55}, 1, o), 2, 0, 0, 0, sw).packets)
      v.emplace_back(p.c, p.r, p.p);
    return v;
  };
  // r0: 32 x 32 band with 16-precincts (2 x 2); r1: 64 x 64 with 32-precincts
  // (2 x 2); both step 32 on the reference grid.
  const std::vector<std::tuple<uint64_t, uint64_t, uint64_t>> pcrl = {
      {0, 0, 0}, {0, 1, 0}, {1, 0, 0}, {1, 1, 0}, {0, 0, 1}, {0, 1, 1}, {1, 0, 1}, {1, 1, 1},
      {0, 0, 2}, {0, 1, 2}, {1, 0, 2}, {1, 1, 2}, {0, 0, 3}, {0, 1, 3}, {1, 0, 3}, {1, 1, 3}};
  EXPECT_EQ(seq(j2k::ProgressionOrder::Pcrl, {}), pcrl);
  const auto cprl = seq(j2k::ProgressionOrder::Cprl, {});
  EXPECT_EQ(seq(j2k::ProgressionOrder::Pcrl, {.component_first = true}), cprl);
  ASSERT_EQ(cprl.size(), 16u);
  EXPECT_EQ(cprl[1], std::make_tuple(uint64_t{0}, uint64_t{1}, uint64_t{0}));
  EXPECT_EQ(cprl[8], std::make_tuple(uint64_t{1}, uint64_t{0}, uint64_t{0}));
  // Rlcp: resolution-major, then layer.
  const auto rlcp = seq(j2k::ProgressionOrder::Rlcp, {});
  EXPECT_EQ(rlcp[0], std::make_tuple(uint64_t{0}, uint64_t{0}, uint64_t{0}));
  EXPECT_EQ(rlcp[4], std::make_tuple(uint64_t{1}, uint64_t{0}, uint64_t{0}));
  EXPECT_EQ(rlcp[8], std::make_tuple(uint64_t{0}, uint64_t{1}, uint64_t{0}));
}

TEST(Jp2TileGeometry, PrecinctCodeBlockMapping) {
  // 256 x 256, NL = 1, 32 x 32 code-blocks; 64-precincts at r0 (LL 128 x 128:
  // 2 x 2 precincts of 2 x 2 code-blocks), 64-precincts at r1 (32 in the
  // subbands: one code-block each, 4 x 4 precincts).
  const j2k::TileLayout t =
      j2k::layout_tile(make_siz(256, 256, 256, 256, 1), make_cod(1, 3, 3, {0x66, 0x66}), 1, 0, 0, 0, {});
  const auto* ll = t.topology(0, 0, 3, 0);
  ASSERT_NE(ll, nullptr);
  EXPECT_EQ(std::tie(ll->first_column, ll->end_column, ll->first_row, ll->end_row, ll->columns, ll->rows),
            std::make_tuple(2, 4, 2, 4, 2, 2));
  for (uint64_t s = 1; s <= 3; ++s) {
    const auto* tp = t.topology(0, 1, 5, s);
    ASSERT_NE(tp, nullptr);
    EXPECT_EQ(std::tie(tp->first_column, tp->end_column, tp->first_row, tp->end_row), std::make_tuple(1, 2, 1, 2));
  }
  EXPECT_EQ(t.entry(0, 1, 15)->px, 3u);
  EXPECT_EQ(t.entry(0, 1, 16), nullptr);
}

TEST(Jp2TileGeometry, TilesAndEmptyResolutions) {
  // Width 4 in tiles of 3: the second tile spans x 3..4; with NL = 1 its
  // lowest resolution is empty in x, so it has no precincts or packets there.
  const j2k::Siz siz = make_siz(4, 4, 3, 4, 1);
  const auto grid = j2k::tile_grid(siz);
  ASSERT_TRUE(grid.has_value());
  EXPECT_EQ(grid->tiles_x, 2u);
  EXPECT_EQ(grid->tiles_y, 1u);
  const j2k::TileLayout t = j2k::layout_tile(siz, make_cod(1, 4, 4, {}), 1, 0, 1, 0, {});
  EXPECT_EQ(std::tie(t.x0, t.x1, t.tw, t.th), std::make_tuple(3, 4, 1, 4));
  EXPECT_EQ(t.rw, (std::vector<uint64_t>{1, 0}));
  EXPECT_EQ(t.subbands[0].cb_columns, 0u);  // the empty LL band has no code-blocks
  EXPECT_EQ(t.entry(0, 0, 0), nullptr);
  ASSERT_EQ(t.packets.size(), 1u);
  EXPECT_EQ(t.packets[0].r, 1u);
  EXPECT_EQ(j2k::count_tile_precincts(siz, make_cod(1, 4, 4, {}), 1, 1, 0), 1u);
  // A zero tile size has no grid.
  EXPECT_FALSE(j2k::tile_grid(make_siz(4, 4, 0, 4, 1)).has_value());
}
