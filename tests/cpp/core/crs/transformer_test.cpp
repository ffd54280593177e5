#include "core/crs/transformer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "base/number_format.h"
#include "core/crs/spatial_ref.h"
#include "tests/cpp/core/crs/python_oracle.h"
#include "support/oracle_skip.h"

namespace gorvex::crs {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

SpatialRef ref(const std::string& text) {
  auto r = SpatialRef::parse(text);
  EXPECT_TRUE(r.ok()) << text << ": " << (r.ok() ? "" : r.error().text());
  return r.ok() ? std::move(r).value() : SpatialRef{};
}

Transformer make(const std::string& src, const std::string& dst) {
  auto t = Transformer::make(ref(src), ref(dst));
  EXPECT_TRUE(t.ok()) << src << " -> " << dst << ": " << (t.ok() ? "" : t.error().text());
  return std::move(t).value();
}

struct Pair {
  const char* src;
  const char* dst;
  std::vector<std::array<double, 2>> points;
  double tolerance;  // in the target's units; in the source's for round trips
  bool always_xy = true;
  // Check by sending our result back through pyproj: for inverses where
  // pyproj's own series is less exact than ours (LAEA far from its centre).
  bool round_trip = false;
};

// For every point of every pair: pyproj's transformation of the point, or for
// a round-trip pair pyproj's inverse transformation of our result. One
// Python run.
std::optional<std::vector<double>> pyproj_points(const std::vector<Pair>& pairs,
                                                 const std::vector<std::vector<std::array<double, 2>>>& ours) {
  std::ostringstream py;
  py.precision(17);
  py << "rows = [\n";
  for (size_t i = 0; i < pairs.size(); ++i) {
    const auto& p = pairs[i];
    const bool back = p.round_trip;
    py << " (\"" << (back ? p.dst : p.src) << "\", \"" << (back ? p.src : p.dst) << "\", "
       << (p.always_xy ? "True" : "False") << ", [";
    for (const auto& pt : back ? ours[i] : p.points) py << "(" << pt[0] << ", " << pt[1] << "),";
    py << "]),\n";
  }
  py << "]\n"
        "for s, d, xy, pts in rows:\n"
        " t = pyproj.Transformer.from_crs(s, d, always_xy=xy)\n"
        " for x, y in pts:\n"
        "  a, b = t.transform(x, y)\n"
        "  print(repr(a), repr(b))\n";
  return testing::python_numbers(py.str());
}

TEST(TransformerOracle, PointsAgreeWithPyproj) {
  const std::vector<Pair> pairs = {
      {"EPSG:4326", "EPSG:32633", {{15, 45}, {12.5, 52.1}, {17.9, 0.5}, {9.2, -33}}, 1e-6},
      {"EPSG:32633", "EPSG:4326", {{500000, 4982950.4}, {300000, 5800000}}, 1e-9},
      {"EPSG:4326", "EPSG:32756", {{151.2, -33.9}, {149, -20}}, 1e-6},
      {"EPSG:4326", "EPSG:3857", {{0, 0}, {-122.4, 37.8}, {139.7, 35.7}, {179.9, -85}}, 1e-6},
      {"EPSG:3857", "EPSG:4326", {{-13625000, 4551000}, {1000, -2000}}, 1e-9},
      {"EPSG:4326", "EPSG:3035", {{10, 52}, {-5, 40}, {25, 65}}, 1e-6},
      {"EPSG:3035", "EPSG:4326", {{4321000, 3210000}, {3000000, 2000000}}, 1e-6, true, true},
      {"EPSG:32633", "EPSG:3035", {{500000, 5500000}, {650000, 5200000}}, 1e-6},
      {"EPSG:4326", "EPSG:3413", {{-45, 75}, {0, 80}, {100, 65}}, 1e-6},
      {"EPSG:4326", "EPSG:5070", {{-96, 40}, {-120, 35}, {-75, 45}}, 1e-6},
      {"EPSG:4269", "EPSG:2227", {{-122.4, 37.8}, {-121, 37}}, 1e-6},
      {"EPSG:2227", "EPSG:4269", {{6000000, 2100000}}, 1e-9},
      // Datum change through a Helmert shift.
      {"EPSG:4326", "EPSG:27700", {{-0.1276, 51.5072}, {-3.19, 55.95}, {-5.5, 50.1}}, 1.0},
      {"EPSG:27700", "EPSG:4326", {{530000, 180000}, {325000, 673000}}, 1e-5},
      // PROJ strings, +axis honoured; pyproj honours it with always_xy off.
      {"+proj=longlat +datum=WGS84 +axis=neu +no_defs", "EPSG:32633", {{45, 15}, {52.1, 12.5}}, 1e-6, false},
      {"+proj=longlat +datum=WGS84", "+proj=utm +zone=33 +datum=WGS84 +axis=wsu", {{15, 45}, {12.5, 52.1}}, 1e-6,
       false},
      {"+proj=laea +lat_0=52 +lon_0=10 +x_0=4321000 +y_0=3210000 +ellps=GRS80 +units=m",
       "+proj=longlat +ellps=GRS80",
       {{4321000, 3210000}, {4000000, 3000000}},
       1e-6,
       true,
       true},
  };
  std::vector<std::vector<std::array<double, 2>>> ours;
  for (const auto& p : pairs) {
    const Transformer t = make(p.src, p.dst);
    auto& out = ours.emplace_back();
    for (const auto& pt : p.points) {
      auto r = t.transform(pt[0], pt[1]);
      ASSERT_TRUE(r.ok()) << p.src << " -> " << p.dst << ": " << r.error().text();
      out.push_back(r.value());
    }
  }
  const auto oracle = pyproj_points(pairs, ours);
  if (!oracle) GORVEX_ORACLE_SKIP() << "pyproj is not available";
  size_t k = 0;
  for (size_t i = 0; i < pairs.size(); ++i) {
    const auto& p = pairs[i];
    for (size_t j = 0; j < p.points.size(); ++j) {
      ASSERT_LT(k + 1, oracle->size());
      const auto& expect = p.round_trip ? p.points[j] : std::array<double, 2>{(*oracle)[k], (*oracle)[k + 1]};
      const auto& got = p.round_trip ? std::array<double, 2>{(*oracle)[k], (*oracle)[k + 1]} : ours[i][j];
      EXPECT_NEAR(got[0], expect[0], p.tolerance) << p.src << " -> " << p.dst << " point " << j;
      EXPECT_NEAR(got[1], expect[1], p.tolerance) << p.src << " -> " << p.dst << " point " << j;
      k += 2;
    }
  }
}

TEST(TransformerOracle, BoundsAgreeWithPyprojEdgeSampling) {
  struct BoxCase {
    const char* src;
    const char* dst;
    Box box;
    double tolerance;
  };
  const std::vector<BoxCase> cases = {
      {"EPSG:4326", "EPSG:32633", {12, 40, 18, 50}, 1e-5},
      {"EPSG:32633", "EPSG:4326", {400000, 4500000, 600000, 5500000}, 1e-9},
      {"EPSG:4326", "EPSG:3857", {-10, 30, 20, 60}, 1e-5},
      {"EPSG:4326", "EPSG:3035", {0, 40, 20, 60}, 1e-5},
  };
  std::ostringstream py;
  py.precision(17);
  py << "rows = [\n";
  for (const auto& c : cases)
    py << " (\"" << c.src << "\", \"" << c.dst << "\", " << c.box[0] << ", " << c.box[1] << ", " << c.box[2] << ", "
       << c.box[3] << "),\n";
  // The same 21 samples per edge as the transformer takes.
  py << "]\n"
        "for s, d, x0, y0, x1, y1 in rows:\n"
        " t = pyproj.Transformer.from_crs(s, d, always_xy=True)\n"
        " xs, ys = [], []\n"
        " for i in range(21):\n"
        "  f = i / 20\n"
        "  tx = (x1 - x0) * f + x0\n"
        "  ty = f * (y1 - y0) + y0\n"
        "  for x, y in ((tx, y0), (tx, y1), (x0, ty), (x1, ty)):\n"
        "   a, b = t.transform(x, y)\n"
        "   xs.append(a)\n"
        "   ys.append(b)\n"
        " print(repr(min(xs)), repr(min(ys)), repr(max(xs)), repr(max(ys)))\n";
  const auto oracle = testing::python_numbers(py.str());
  if (!oracle) GORVEX_ORACLE_SKIP() << "pyproj is not available";
  ASSERT_EQ(oracle->size(), cases.size() * 4);
  for (size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    auto r = make(c.src, c.dst).transform_bounds(c.box);
    ASSERT_TRUE(r.ok()) << r.error().text();
    for (int j = 0; j < 4; ++j) EXPECT_NEAR(r.value()[j], (*oracle)[i * 4 + j], c.tolerance) << c.src << " " << j;
  }
}

TEST(Transformer, LongitudeComesFirstForGeographicCodes) {
  const Transformer t = make("EPSG:4326", "EPSG:32633");
  auto r = t.transform(15, 45);
  ASSERT_TRUE(r.ok());
  EXPECT_NEAR(r.value()[0], 500000.0, 1e-6);
  // Latitude first lands elsewhere.
  auto swapped = t.transform(45, 15);
  ASSERT_TRUE(swapped.ok());
  EXPECT_GT(std::fabs(swapped.value()[0] - 500000.0), 1e5);
  // A latitude beyond 90 degrees cannot be projected.
  auto bad = t.transform(15, 95);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message(), "cannot transform (15, 95)");
}

TEST(Transformer, IdentityPassesEverythingThrough) {
  for (const auto& [src, dst] : std::vector<std::pair<const char*, const char*>>{
           {"EPSG:32633", "EPSG:32633"}, {"EPSG:4326", "CRS84"}, {"EPSG:32633", "urn:ogc:def:crs:EPSG::32633"}}) {
    const Transformer t = make(src, dst);
    EXPECT_TRUE(t.is_identity()) << src;
    auto r = t.transform(kNaN, 1e300);
    ASSERT_TRUE(r.ok());
    EXPECT_TRUE(std::isnan(r.value()[0]));
    EXPECT_EQ(r.value()[1], 1e300);
    // A box given with min and max swapped comes back in order.
    auto b = t.transform_bounds({10, 20, 1, 2});
    ASSERT_TRUE(b.ok());
    EXPECT_EQ(b.value(), (Box{1, 2, 10, 20}));
  }
  EXPECT_FALSE(make("EPSG:4326", "EPSG:4258").is_identity());
}

TEST(Transformer, FailuresQuoteTheInputAsGiven) {
  const Transformer t = make("EPSG:32633", "EPSG:4326");
  struct Row {
    double x, y;
    const char* message;
  };
  const Row rows[] = {
      {kNaN, 0, "cannot transform (NaN, 0)"},
      {kInf, -kInf, "cannot transform (inf, -inf)"},
      {0.1, 1e22, "cannot transform (0.1, 10000000000000000000000)"},
      {-0.0000001, 1e20, "cannot transform (-0.0000001, 100000000000000000000)"},
  };
  for (const auto& r : rows) {
    auto out = t.transform(r.x, r.y);
    ASSERT_FALSE(out.ok()) << r.message;
    EXPECT_EQ(out.error().kind(), Error::Kind::Crs);
    EXPECT_EQ(out.error().message(), r.message);
  }
  const Transformer g = make("EPSG:4326", "EPSG:3857");
  auto pole = g.transform(0, 90.5);
  ASSERT_FALSE(pole.ok());
  EXPECT_EQ(pole.error().message(), "cannot transform (0, 90.5)");
}

TEST(Transformer, EachPointOnItsOwnAsProjGivesIt) {
  const Transformer t = make("EPSG:4326", "EPSG:3857");
  // pyproj's answers: the poles far out but finite, NaN through, inf where
  // no position exists.
  struct Row {
    double x, y, want_x, want_y;
  };
  const Row rows[] = {
      {180, -90, 20037508.342789244, -242528680.94374272},
      {-10, 90, -1113194.9079327357, 242528680.94374272},
      {10, 45, 1113194.9079327357, 5621521.486192066},
      {0, kNaN, kNaN, kNaN},
      {kNaN, 0, kNaN, kNaN},
      {0, 91, kInf, kInf},
      {kInf, 0, kInf, kInf},
  };
  // Many copies so that bad points sit in every chunk of the parallel loop.
  constexpr size_t kCopies = 3000;
  std::vector<double> xs, ys;
  for (size_t c = 0; c < kCopies; ++c)
    for (const Row& r : rows) xs.push_back(r.x), ys.push_back(r.y);
  std::vector<double> ox(xs.size()), oy(xs.size());
  t.transform_each(xs, ys, ox, oy);
  auto same = [](double got, double want) {
    if (std::isnan(want)) return std::isnan(got);
    if (std::isinf(want)) return got == want;
    return std::fabs(got - want) < 1e-6;
  };
  for (size_t i = 0; i < xs.size(); ++i) {
    const Row& r = rows[i % std::size(rows)];
    ASSERT_TRUE(same(ox[i], r.want_x) && same(oy[i], r.want_y)) << i << ": (" << r.x << ", " << r.y << ") -> ("
                                                                 << ox[i] << ", " << oy[i] << ")";
  }
}

TEST(Transformer, ClampedLatitudesStopAtTheLimit) {
  // Web mercator's square: atan(sinh(pi)) is its edge, y = +-pi a there.
  const double edge = std::atan(std::sinh(3.141592653589793));
  const double half = 20037508.342789244;
  struct Row {
    const char* src;
    double x, y;
    double want_x, want_y;
  };
  const Row rows[] = {
      {"EPSG:4326", -10, -90, -1113194.9079327357, -half},
      {"EPSG:4326", 170, 89.9, 18924313.434856508, half},
      {"EPSG:4326", 12, 45, 1335833.8895192828, 5621521.486192066},  // inside: untouched
      {"EPSG:3031", 0, 0, 0, -half},                                  // the pole as a plane point
  };
  for (const auto& r : rows) {
    const Transformer t = make(r.src, "EPSG:3857");
    auto out = t.transform_clamped(r.x, r.y, edge);
    ASSERT_TRUE(out.ok()) << r.src << " " << r.y << ": " << out.error().text();
    EXPECT_NEAR(out.value()[0], r.want_x, 1e-6) << r.y;
    EXPECT_NEAR(out.value()[1], r.want_y, 1e-6) << r.y;
    // Without the clamp the pole lands where PROJ puts it, about 38 radii out.
    if (std::fabs(r.want_y) == half && r.y != 89.9) {
      auto free = t.transform(r.x, r.y);
      ASSERT_TRUE(free.ok());
      EXPECT_NEAR(free.value()[1], std::copysign(242528680.94374272, r.want_y), 1e-3);
    }
  }
  // A latitude past the pole is no position to clamp.
  auto beyond = make("EPSG:4326", "EPSG:3857").transform_clamped(0, 90.5, edge);
  ASSERT_FALSE(beyond.ok());
  EXPECT_EQ(beyond.error().message(), "cannot transform (0, 90.5)");
}

TEST(Transformer, MakeFailsWithTheDefinitionError) {
  auto none = Transformer::make(SpatialRef{}, ref("EPSG:4326"));
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().message(), "the CRS is unknown");
  SpatialRef unknown;
  unknown.epsg = 1;
  auto bad = Transformer::make(ref("EPSG:4326"), unknown);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message(), "unknown EPSG code 1");
}

TEST(Transformer, BoundsSkipFailingSamples) {
  const Transformer t = make("EPSG:4326", "EPSG:3857");
  // A point box is one transformed point.
  auto p = t.transform_bounds({10, 20, 10, 20});
  ASSERT_TRUE(p.ok());
  auto one = t.transform(10, 20);
  EXPECT_EQ(p.value(), (Box{one.value()[0], one.value()[1], one.value()[0], one.value()[1]}));
  // Partly beyond the pole: only the samples that project count.
  auto part = t.transform_bounds({0, 80, 10, 100});
  ASSERT_TRUE(part.ok());
  auto top = t.transform(10, 90);
  EXPECT_LE(part.value()[3], top.ok() ? top.value()[1] : kInf);
  EXPECT_GT(part.value()[3], t.transform(10, 85).value()[1]);
  // Wholly outside the target's domain.
  auto out = t.transform_bounds({0, 91, 10, 100});
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().message(), "no point of the bounds could be transformed");
}

TEST(Transformer, ParallelArraysMatchPointByPointAndReportTheFirstFailure) {
  const Transformer t = make("EPSG:4326", "EPSG:32633");
  const size_t n = 50000;
  std::vector<double> xs(n), ys(n), ox(n), oy(n);
  for (size_t i = 0; i < n; ++i) {
    xs[i] = 10.0 + 10.0 * static_cast<double>(i) / n;
    ys[i] = 40.0 + 0.0002 * static_cast<double>(i % 1000);
  }
  ASSERT_TRUE(t.transform_all(xs, ys, ox, oy).ok());
  for (size_t i = 0; i < n; i += 997) {
    auto r = t.transform(xs[i], ys[i]);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(ox[i], r.value()[0]);
    EXPECT_EQ(oy[i], r.value()[1]);
  }
  // Two failing points far apart: the lower index is the one reported.
  ys[45000] = 100;
  ys[123] = kNaN;
  auto bad = t.transform_all(xs, ys, ox, oy);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message(), "cannot transform (" + kxbase::format_shortest(xs[123]) + ", NaN)");
}

}  // namespace
}  // namespace gorvex::crs
