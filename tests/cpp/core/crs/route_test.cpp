#include "core/crs/route.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <thread>

#include "core/crs/epsg.h"
#include "tests/cpp/core/crs/python_oracle.h"
#include "support/oracle_skip.h"

namespace gorvex::crs::route {
namespace {

Def def_of(const std::string& text) {
  auto d = Def::from_proj(text);
  EXPECT_TRUE(d.ok()) << text;
  return d.ok() ? std::move(d).value() : Def{};
}

Def epsg(uint32_t code) { return def_of("+init=epsg:" + std::to_string(code)); }

// Source CRS coordinates -> target CRS coordinates through unproject, the
// route and project, as the transformer does.
std::array<double, 2> transform(const Def& s, const Def& t, const Route& r, double x, double y) {
  auto g = s.unproject(x, y);
  EXPECT_TRUE(g);
  auto moved = r.apply(s, t, x, y, (*g)[0], (*g)[1]);
  auto out = t.project(moved[0], moved[1]);
  EXPECT_TRUE(out);
  return *out;
}

datum::OpRef op_with(std::array<double, 4> area, double accuracy, const char* flags = "") {
  auto op = std::make_shared<datum::Op>();
  op->area = area;
  op->accuracy = accuracy;
  for (const char* f = flags; *f; ++f) {
    op->flag_o |= *f == 'o';
    op->flag_u |= *f == 'u';
    op->flag_b |= *f == 'b';
    op->flag_c |= *f == 'c';
  }
  return op;
}

// ---- the choice rule

TEST(RouteChoice, RuleTableOnSyntheticOperations) {
  const std::array<double, 4> big{-10, -10, 10, 10}, small{-1, -1, 1, 1};
  struct Row {
    const char* what;
    std::vector<datum::OpRef> ops;
    std::vector<bool> inside;
    std::optional<size_t> chosen;
  };
  const Row rows[] = {
      {"first inside wins without rivals", {op_with(big, 5), op_with(big, 1)}, {false, true}, 1},
      {"more accurate displaces", {op_with(big, 5), op_with(big, 1)}, {true, true}, 1},
      {"less accurate does not", {op_with(big, 1), op_with(big, 5)}, {true, true}, 0},
      {"unstated accuracy never displaces", {op_with(big, 5), op_with(big, -1)}, {true, true}, 0},
      {"unstated first choice is never displaced", {op_with(big, -1), op_with(big, 1)}, {true, true}, 0},
      {"flag o never displaces", {op_with(big, 5), op_with(big, 1, "o")}, {true, true}, 0},
      {"flag o may be the first choice", {op_with(big, 5, "o"), op_with(big, 9)}, {true, true}, 0},
      {"tie: smaller area wins", {op_with(big, 2), op_with(small, 2)}, {true, true}, 1},
      {"tie: larger area stays", {op_with(small, 2), op_with(big, 2)}, {true, true}, 0},
      {"tie: flag u loses to smaller area", {op_with(big, 2), op_with(small, 2, "u")}, {true, true}, 0},
      {"tie: without u beats u", {op_with(small, 2, "u"), op_with(big, 2)}, {true, true}, 1},
      {"tie: both u, smaller area", {op_with(big, 2, "u"), op_with(small, 2, "u")}, {true, true}, 1},
      {"nothing inside", {op_with(big, 1)}, {false}, std::nullopt},
  };
  for (const Row& r : rows) {
    auto got = choose(
        r.ops.size(), [&](size_t i) { return static_cast<bool>(r.inside[i]); },
        [&](size_t i) -> const datum::Op& { return *r.ops[i]; });
    EXPECT_EQ(got, r.chosen) << r.what;
  }
}

TEST(RouteChoice, DegreeTestAcrossTheAntimeridian) {
  const std::array<double, 4> area{160.6, -55.95, -171.2, -25.88};
  const double d = kDegToRad;
  EXPECT_TRUE(inside_degrees(area, 175 * d, -40 * d));
  EXPECT_TRUE(inside_degrees(area, -175 * d, -40 * d));
  EXPECT_FALSE(inside_degrees(area, 0.0, -40 * d));
  EXPECT_FALSE(inside_degrees(area, 175 * d, -20 * d));
  EXPECT_NEAR(area_measure(area), (360 - 171.2 - 160.6) * (std::sin(-25.88 * d) - std::sin(-55.95 * d)), 1e-12);
}

// ---- building routes

TEST(RouteMake, SameDatumOrSameOperationsIsIdentity) {
  Route r = Route::make(epsg(4326), epsg(3857));
  EXPECT_EQ(r.kind(), Route::Kind::Identity);
  auto p = r.apply(epsg(4326), epsg(3857), 0, 0, 0.2, 0.7);
  EXPECT_EQ(p[0], 0.2);
  EXPECT_EQ(p[1], 0.7);
  EXPECT_EQ(Route::make(def_of("+proj=longlat"), def_of("+proj=merc")).kind(), Route::Kind::Identity);
  EXPECT_EQ(Route::make(def_of("+proj=longlat +ellps=intl +towgs84=1,2,3"),
                        def_of("+proj=utm +zone=3 +ellps=intl +towgs84=1,2,3"))
                .kind(),
            Route::Kind::Identity);
  // Guam SPCS has no WKT1 form, so its row names no datum code; its list is
  // ranked over its own area, yet it shares Guam 1963's operations.
  Def guam = epsg(3993);
  ASSERT_FALSE(guam.datum);
  EXPECT_EQ(Route::make(epsg(4675), guam).kind(), Route::Kind::Identity);
  EXPECT_EQ(Route::make(guam, epsg(4675)).kind(), Route::Kind::Identity);
  EXPECT_NE(Route::make(guam, epsg(4326)).kind(), Route::Kind::Identity);
}

TEST(RouteMake, ToAndFromWgs84UseTheDefinitionsOperations) {
  Def wgs = epsg(4326), bng = epsg(27700);
  Route to = Route::make(wgs, bng);
  ASSERT_EQ(to.kind(), Route::Kind::Legs);
  ASSERT_EQ(to.legs().size(), bng.ops.size());
  for (size_t i = 0; i < bng.ops.size(); ++i) {
    EXPECT_EQ(to.legs()[i].op, bng.ops[i]);
    EXPECT_TRUE(to.legs()[i].reverse);
  }
  Route from = Route::make(bng, wgs);
  ASSERT_EQ(from.legs().size(), bng.ops.size());
  EXPECT_FALSE(from.legs()[0].reverse);
}

TEST(RouteMake, DefinitionWithoutCodesGoesViaWgs84) {
  Def custom = def_of("+proj=longlat +ellps=intl +towgs84=-87,-98,-121");
  Def ed50 = epsg(4230);
  Route r = Route::make(custom, ed50);
  EXPECT_EQ(r.kind(), Route::Kind::ViaWgs84);
  EXPECT_TRUE(r.has_path(custom, ed50));
  // Madrid: the custom shift to WGS 84, then ED50's operation backwards.
  auto p = r.apply(custom, ed50, 0, 0, -3.7 * kDegToRad, 40.4 * kDegToRad);
  EXPECT_GT(std::hypot(p[0] - -3.7 * kDegToRad, p[1] - 40.4 * kDegToRad), 1e-7);
}

TEST(RouteMake, PairRowsInEitherDirection) {
  Def ed50 = epsg(4230), osgb = epsg(4277);
  Route r = Route::make(ed50, osgb);
  ASSERT_EQ(r.kind(), Route::Kind::Legs);
  const auto* row = epsg::table().pair(4230, 4277);
  ASSERT_TRUE(row);
  ASSERT_EQ(r.legs().size(), row->size());
  for (const Leg& l : r.legs()) EXPECT_FALSE(l.reverse);
  // The OSGB36 Helmert shift, and no world-wide ballpark row after it.
  EXPECT_EQ(r.legs().front().op->area, (std::array<double, 4>{-8.82, 49.79, 1.92, 60.94}));
  for (const Leg& l : r.legs()) EXPECT_FALSE(l.op->flag_b);
  // Inside the Helmert shift's area the point moves; in Spain, outside every
  // area, the first operation still applies rather than none.
  auto in = r.apply(ed50, osgb, 0, 0, -2 * kDegToRad, 53 * kDegToRad);
  EXPECT_GT(std::hypot(in[0] + 2 * kDegToRad, in[1] - 53 * kDegToRad), 1e-7);
  auto out = r.apply(ed50, osgb, 0, 0, -3.7 * kDegToRad, 40.4 * kDegToRad);
  const auto first = r.legs().front().op->apply({-3.7 * kDegToRad, 40.4 * kDegToRad, 0.0}, false);
  EXPECT_EQ(out[0], first[0]);
  EXPECT_EQ(out[1], first[1]);

  Route back = Route::make(osgb, ed50);
  ASSERT_EQ(back.legs().size(), row->size());
  EXPECT_TRUE(back.legs().front().reverse);
  auto there = back.apply(osgb, ed50, 0, 0, in[0], in[1]);
  EXPECT_NEAR(there[0], -2 * kDegToRad, 1e-9);
  EXPECT_NEAR(there[1], 53 * kDegToRad, 1e-9);
}

TEST(RouteMake, OutsideEveryAreaTheFirstOperationAppliesUnlessTheDatumHasNone) {
  const double lon = 9.0 * kDegToRad, lat = 47.0 * kDegToRad;  // south of every DHDN operation
  Def wgs = epsg(4326), dhdn = epsg(31467);
  ASSERT_GE(dhdn.ops.size(), 2u);
  for (const auto& op : dhdn.ops) ASSERT_FALSE(inside_degrees(op->area, lon, lat));
  ASSERT_FALSE(dhdn.ops.back()->flag_b);
  const auto first = dhdn.ops.front()->apply({lon, lat, 0.0}, true);
  Route legs = Route::make(wgs, dhdn);
  auto p = legs.apply(wgs, dhdn, lon * kRadToDeg, lat * kRadToDeg, lon, lat);
  EXPECT_EQ(p[0], first[0]);
  EXPECT_EQ(p[1], first[1]);
  EXPECT_GT(std::hypot(p[0] - lon, p[1] - lat), 1e-6);

  // The same through WGS 84 from a definition without codes.
  Def custom = def_of("+proj=longlat +ellps=intl +towgs84=-87,-98,-121");
  Route via = Route::make(custom, dhdn);
  ASSERT_EQ(via.kind(), Route::Kind::ViaWgs84);
  auto q = via.apply(custom, dhdn, lon * kRadToDeg, lat * kRadToDeg, lon, lat);
  const auto w = custom.ops.front()->apply({lon, lat, 0.0}, false);
  const auto expected = dhdn.ops.front()->apply({w[0], w[1], 0.0}, true);
  EXPECT_EQ(q[0], expected[0]);
  EXPECT_EQ(q[1], expected[1]);

  // NAD27 / BLM 59N: its one operation covers part of the zone; the rest of
  // the zone takes it too, so nothing jumps at the operation's border.
  Def blm = epsg(4399);
  for (const auto& op : blm.ops) ASSERT_FALSE(op->flag_b);
  Route r = Route::make(wgs, blm);
  const double lon2 = 168.0 * kDegToRad, lat2 = 55.0 * kDegToRad;
  for (const auto& op : blm.ops) ASSERT_FALSE(inside_degrees(op->area, lon2, lat2));
  auto u = r.apply(wgs, blm, 168.0, 55.0, lon2, lat2);
  const auto blm_first = blm.ops.front()->apply({lon2, lat2, 0.0}, true);
  EXPECT_EQ(u[0], blm_first[0]);
  EXPECT_EQ(u[1], blm_first[1]);

  // Xian 1980 has no operation to WGS 84 at all: only the ballpark, which
  // leaves positions unmoved.
  Def xian = epsg(4610);
  ASSERT_EQ(xian.ops.size(), 1u);
  EXPECT_TRUE(xian.ops.front()->flag_b);
  Route none = Route::make(wgs, xian);
  auto v = none.apply(wgs, xian, 110.0, 35.0, 110.0 * kDegToRad, 35.0 * kDegToRad);
  EXPECT_EQ(v[0], 110.0 * kDegToRad);
  EXPECT_EQ(v[1], 35.0 * kDegToRad);
}

TEST(RouteMake, NoPairAndNoCommonAreaGivesNoChains) {
  Def osgb = epsg(4277), nad27 = epsg(4267);
  Route r = Route::make(osgb, nad27);
  EXPECT_EQ(r.kind(), Route::Kind::Chains);
  EXPECT_TRUE(r.chain_list().empty());
  EXPECT_FALSE(r.has_path(osgb, nad27));
  auto p = r.apply(osgb, nad27, 0, 0, -0.1, 0.9);
  EXPECT_EQ(p[0], -0.1);
  EXPECT_EQ(p[1], 0.9);
}

TEST(RouteMake, ChainsAreSortedAndTakeTheAreaThatDoesNotCross180) {
  Def nz = epsg(2193), bng = epsg(27700);
  Route r = Route::make(nz, bng);
  ASSERT_EQ(r.kind(), Route::Kind::Chains);
  const auto& chains = r.chain_list();
  ASSERT_EQ(chains.size(), 7u);
  EXPECT_EQ(chains[0].summary.accuracy, 3.0);
  // NZGD2000 -> WGS 84 (accuracy 1, area across 180) then OSGB36 backwards
  // (accuracy 2): the chain takes the second operation's area.
  const datum::Op& first = *chains[0].legs[0].op;
  const datum::Op& second = *chains[0].legs[1].op;
  EXPECT_EQ(first.accuracy, 1.0);
  EXPECT_GT(first.area[0], first.area[2]);
  EXPECT_FALSE(chains[0].legs[0].reverse);
  EXPECT_EQ(second.accuracy, 2.0);
  EXPECT_TRUE(chains[0].legs[1].reverse);
  EXPECT_EQ(chains[0].summary.area, second.area);
  EXPECT_TRUE(chains[0].summary.flag_c);
  for (size_t i = 1; i < chains.size(); ++i) {
    double a = chains[i - 1].summary.accuracy, b = chains[i].summary.accuracy;
    double ka = a >= 0 ? a : INFINITY, kb = b >= 0 ? b : INFINITY;
    EXPECT_LE(ka, kb);
    if (a < 0 && b < 0) EXPECT_GE(area_measure(chains[i - 1].summary.area), area_measure(chains[i].summary.area));
  }
}

TEST(RouteMake, GraphLinksGeographicCrsToWgs84BothWays) {
  const auto& g = epsg::neighbours();
  auto it = g.find(4277);
  ASSERT_NE(it, g.end());
  bool to_wgs = false;
  for (const auto& [code, legs] : it->second)
    if (code == 4326) {
      to_wgs = true;
      for (const Leg& l : legs) {
        EXPECT_FALSE(l.reverse);
        EXPECT_FALSE(l.op->flag_b || l.op->flag_c);
      }
    }
  EXPECT_TRUE(to_wgs);
  EXPECT_EQ(&g, &epsg::neighbours());  // built once
}

// ---- against pyproj

struct OracleCase {
  uint32_t source, target;
  std::vector<std::array<double, 2>> points;  // source units (degrees or metres)
  double tolerance;                           // target units
};

TEST(RouteOracle, AgreesWithPyprojsBestOperationWithoutGrids) {
  const OracleCase cases[] = {
      {4326, 27700, {{-1.5, 52.5}, {-4, 56}, {0.5, 51.3}, {-3.2, 50.6}}, 0.01},
      {27700, 4326, {{434039.46, 289239.28}, {275368.62, 680366.58}}, 1e-7},
      // ED50 has dozens of regional shifts; PROJ and the table's choice rule may
      // pick different ones of about a metre's accuracy.
      {4230, 4326, {{-3.7, 40.4}, {10, 50}, {2, 41.5}, {24, 38}}, 3e-5},
      {4267, 4326, {{-100, 40}, {-75, 42}, {-120, 36}}, 1e-7},
  };
  std::string snippet;
  for (const auto& c : cases) {
    snippet += "t = pyproj.Transformer.from_crs(\"EPSG:" + std::to_string(c.source) + "\", \"EPSG:" +
               std::to_string(c.target) + "\", always_xy=True)\n";
    for (const auto& p : c.points)
      snippet += "print(*map(repr, t.transform(" + std::to_string(p[0]) + ", " + std::to_string(p[1]) + ")))\n";
  }
  auto oracle = testing::python_numbers(snippet);
  if (!oracle) GORVEX_ORACLE_SKIP() << "pyproj is not installed";
  size_t k = 0;
  for (const auto& c : cases) {
    Def s = epsg(c.source), t = epsg(c.target);
    Route r = Route::make(s, t);
    for (const auto& p : c.points) {
      SCOPED_TRACE(std::to_string(c.source) + " -> " + std::to_string(c.target));
      auto got = transform(s, t, r, std::stod(std::to_string(p[0])), std::stod(std::to_string(p[1])));
      ASSERT_LT(k + 1, oracle->size() + 1);
      EXPECT_NEAR(got[0], (*oracle)[k], c.tolerance);
      EXPECT_NEAR(got[1], (*oracle)[k + 1], c.tolerance);
      k += 2;
    }
  }
}

TEST(RouteOracle, Towgs84ShiftsAgreeWithPyproj) {
  // Seven parameters in the position-vector convention, as +towgs84 means them.
  const char* src = "+proj=longlat +ellps=bessel +towgs84=598.1,73.7,418.2,0.202,0.045,-2.455,6.7";
  auto oracle = testing::python_numbers(
      std::string("t = pyproj.Transformer.from_crs(\"") + src +
      " +type=crs\", \"EPSG:4326\", always_xy=True)\nprint(*map(repr, t.transform(10.5, 51.2)))\n");
  if (!oracle) GORVEX_ORACLE_SKIP() << "pyproj is not installed";
  ASSERT_EQ(oracle->size(), 2u);
  Def s = def_of(src), t = epsg(4326);
  Route r = Route::make(s, t);
  ASSERT_EQ(r.kind(), Route::Kind::Legs);
  auto got = transform(s, t, r, 10.5, 51.2);
  EXPECT_NEAR(got[0], (*oracle)[0], 1e-8);
  EXPECT_NEAR(got[1], (*oracle)[1], 1e-8);
}

TEST(RouteConcurrency, BoxCachesAreFilledOnceUnderContention) {
  Def s = epsg(27700), t = epsg(4326);
  Route r = Route::make(s, t);
  std::vector<std::array<double, 2>> results(8);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] { results[i] = r.apply(s, t, 434039.0, 289239.0, -0.026, 0.916); });
  for (auto& th : threads) th.join();
  for (const auto& p : results) EXPECT_EQ(p, results[0]);
}

}  // namespace
}  // namespace gorvex::crs::route
