#include "vector_lib/wkb_rewrite.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "vector_lib/test_support.h"
#include "vector_lib/wkb.h"

namespace kxvector::geometry {
namespace {

using testing::Bytes;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A ring of `n` points of a square-ish path, closed or not, in `b`.
Bytes& ring(Bytes& b, std::vector<std::vector<double>> coords) {
  b.u32(static_cast<uint32_t>(coords.size()));
  for (const auto& c : coords)
    for (double d : c) b.f64(d);
  return b;
}

struct Case {
  const char* name;
  std::vector<uint8_t> wkb;
  bool rewritten;  // false: left to the full decode
};

std::vector<Case> cases() {
  std::vector<Case> out;
  const std::vector<std::vector<double>> closed{{0, 0}, {1, 0}, {1, 1}, {0, 0}};
  const std::vector<std::vector<double>> open{{0, 0}, {1, 0}, {1, 1}};
  const std::vector<std::vector<double>> closed_z{{0, 0, 5}, {1, 0, 6}, {1, 1, 7}, {0, 0, 5}};
  {
    Bytes b;
    out.push_back({"point", b.header(1).f64s({1, 2}), true});
  }
  {
    Bytes b(false);
    out.push_back({"big-endian point z", b.header(1001).f64s({1, 2, 3}), true});
  }
  {
    Bytes b;
    out.push_back({"point of NaN", b.header(1).f64s({kNaN, kNaN}), true});
  }
  {
    Bytes b;
    out.push_back({"point m", b.header(2001).f64s({1, 2, 3}), false});
  }
  {
    Bytes b;
    out.push_back({"EWKB point z with SRID", b.header(0xA0000001u).u32(4326).f64s({1, 2, 3}), true});
  }
  {
    Bytes b;
    out.push_back({"line", b.header(2).u32(2).f64s({0, 0, 1, 1}), true});
  }
  {
    Bytes b;
    // The decode keeps the z an empty states: left to it.
    out.push_back({"empty line z", b.header(1002).u32(0), false});
  }
  {
    Bytes b;
    out.push_back({"empty line", b.header(2).u32(0), true});
  }
  {
    Bytes b;
    b.header(3).u32(2);
    ring(b, closed);
    out.push_back({"polygon with hole", ring(b, {{0.2, 0.2}, {0.2, 0.4}, {0.4, 0.4}, {0.2, 0.2}}), true});
  }
  {
    Bytes b(false);
    b.header(1003).u32(1);
    out.push_back({"big-endian polygon z", ring(b, closed_z), true});
  }
  {
    Bytes b;
    b.header(3).u32(1);
    out.push_back({"open ring gets closed", ring(b, open), true});
  }
  {
    Bytes b;
    b.header(3).u32(1);
    out.push_back({"ring closed by -0", ring(b, {{0, 0}, {1, 0}, {1, 1}, {-0.0, 0}}), true});
  }
  {
    Bytes b;
    b.header(3).u32(1);
    out.push_back({"ring with NaN ends", ring(b, {{kNaN, 0}, {1, 0}, {1, 1}, {kNaN, 0}}), true});
  }
  {
    Bytes b;
    b.header(1003).u32(1);
    out.push_back({"ring closed in x and y only", ring(b, {{0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 0, 2}}), true});
  }
  {
    Bytes b;
    b.header(3).u32(1);
    out.push_back({"ring closed twice", ring(b, {{0, 0}, {1, 1}, {0, 0}, {0, 0}}), false});
  }
  {
    Bytes b;
    b.header(3).u32(1);
    out.push_back({"ring of two equal points", ring(b, {{0, 0}, {0, 0}}), false});
  }
  {
    Bytes b;
    b.header(3).u32(1);
    out.push_back({"ring of one point", ring(b, {{0, 0}}), false});
  }
  {
    Bytes b;
    out.push_back({"polygon without rings", b.header(3).u32(0), false});
  }
  {
    Bytes b;
    b.header(6).u32(2).header(3).u32(1);
    ring(b, closed);
    b.order(false).header(3).u32(1);
    out.push_back({"multipolygon of mixed byte orders", ring(b, open), true});
  }
  {
    Bytes b;
    b.header(6).u32(2).header(1003).u32(1);
    ring(b, closed_z);
    b.header(1003).u32(1);
    out.push_back({"multipolygon z", ring(b, closed_z), true});
  }
  {
    Bytes b;
    b.header(6).u32(2).header(1003).u32(1);
    ring(b, closed_z);
    b.header(3).u32(1);
    out.push_back({"multipolygon of mixed z", ring(b, closed), false});
  }
  {
    Bytes b;
    b.header(6).u32(1).header(2).u32(0);
    out.push_back({"multipolygon holding a line", b, false});
  }
  {
    Bytes b;
    b.header(5).u32(2).header(1002).u32(0).header(1002).u32(1).f64s({1, 2, 3});
    // The empty member is written with the multi's z by the encode: left to it.
    out.push_back({"multiline z with an empty line", b, false});
  }
  {
    Bytes b;
    out.push_back({"multipoint", b.header(4).u32(2).header(1).f64s({1, 2}).header(1).f64s({3, 4}), true});
  }
  {
    Bytes b;
    out.push_back({"empty multipoint", b.header(4).u32(0), true});
  }
  {
    Bytes b;
    out.push_back({"collection", b.header(7).u32(1).header(1).f64s({1, 2}), false});
  }
  {
    Bytes b;
    out.push_back({"circular string", b.header(8).u32(3).f64s({0, 0, 1, 1, 2, 0}), false});
  }
  {
    Bytes b;
    b.header(3).u32(1);
    std::vector<uint8_t> cut = ring(b, closed);
    cut.resize(cut.size() - 3);
    out.push_back({"truncated polygon", cut, false});
  }
  {
    Bytes b;
    out.push_back({"count past the end", b.header(2).u32(1000000).f64s({0, 0}), false});
  }
  return out;
}

// Every rewrite gives the bytes of the full decode and encode, and the box
// the decoded geometry has; what it declines is left untouched.
TEST(WkbRewrite, MatchesDecodeAndEncode) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> out{0xAB};
    const auto facts = wkb_rewrite(c.wkb, out);
    ASSERT_EQ(facts.has_value(), c.rewritten);
    if (!facts) {
      EXPECT_EQ(out, std::vector<uint8_t>{0xAB});
      continue;
    }
    WkbCursor cur{c.wkb, 0};
    auto g = wkb_read(cur);
    ASSERT_TRUE(g.ok());
    std::vector<uint8_t> want{0xAB};
    wkb_write(want, *g);
    EXPECT_EQ(out, want);
    EXPECT_EQ(facts->type, g->type());
    EXPECT_EQ(facts->z, g->has_z());
    const auto box = g->bbox();
    EXPECT_EQ(facts->any, box.has_value());
    if (box) EXPECT_EQ(facts->box, *box);
    // Without the box: the same bytes.
    std::vector<uint8_t> plain{0xAB};
    ASSERT_TRUE(wkb_rewrite(c.wkb, plain, /*with_box=*/false));
    EXPECT_EQ(plain, want);
  }
}

// wkb_rewrite_keeps says yes only where the rewrite gives the blob back byte
// for byte; the 2-D little-endian shapes of common files are among them.
TEST(WkbRewrite, KeepsOnlyBlobsTheRewriteLeavesAsTheyAre) {
  std::vector<Case> all = cases();
  const std::vector<std::vector<double>> closed{{0, 0}, {1, 0}, {1, 1}, {0, 0}};
  {
    Bytes b;
    b.header(6).u32(2).header(3).u32(1);
    ring(b, closed);
    b.header(3).u32(1);
    all.push_back({"multipolygon of closed rings", ring(b, {{5, 5}, {6, 5}, {6, 6}, {5, 5}}), true});
  }
  {
    Bytes b;
    b.header(3).u32(1);
    std::vector<uint8_t> more = ring(b, closed);
    more.push_back(0);
    all.push_back({"polygon with a byte after it", more, true});
  }
  const std::set<std::string> kept{"point", "point of NaN", "line", "empty line", "polygon with hole", "multipoint",
                                   "empty multipoint", "multipolygon of closed rings"};
  for (const Case& c : all) {
    SCOPED_TRACE(c.name);
    const bool keeps = wkb_rewrite_keeps(c.wkb);
    EXPECT_EQ(keeps, kept.count(c.name) == 1);
    if (!keeps) continue;
    std::vector<uint8_t> out;
    ASSERT_TRUE(wkb_rewrite(c.wkb, out, /*with_box=*/false));
    EXPECT_EQ(out, c.wkb);
  }
}

}  // namespace
}  // namespace kxvector::geometry
