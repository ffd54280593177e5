#include "core/crs/math.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/crs/datum.h"

namespace gorvex::crs {
namespace {

TEST(Ellipsoid, NamedRowsDeriveTheirEccentricity) {
  auto wgs = math::Ell::named("WGS84");
  ASSERT_TRUE(wgs);
  EXPECT_EQ(wgs->a, 6378137.0);
  EXPECT_NEAR(wgs->es, 0.0066943799901413165, 1e-18);
  EXPECT_EQ(wgs->e, std::sqrt(wgs->es));
  EXPECT_EQ(wgs->one_es, 1.0 - wgs->es);

  auto airy = math::Ell::named("airy");  // given by its semi-minor axis
  ASSERT_TRUE(airy);
  EXPECT_NEAR(airy->a * std::sqrt(airy->one_es), 6356256.91, 1e-6);

  auto sphere = math::Ell::named("sphere");
  ASSERT_TRUE(sphere);
  EXPECT_EQ(sphere->a, 6370997.0);
  EXPECT_EQ(sphere->es, 0.0);
  EXPECT_EQ(sphere->one_es, 1.0);

  EXPECT_FALSE(math::Ell::named("wgs84"));
  EXPECT_FALSE(math::Ell::named(""));
  EXPECT_EQ(math::Ell::from_es(1.0, 1e-16).es, 0.0);
  EXPECT_EQ(math::Ell::from_es(1.0, -1e-16).e, 0.0);
}

TEST(Ellipsoid, ParameterRuleTakesTheFirstApplicableSource) {
  const double intl_es = math::Ell::named("intl")->es;
  const double wgs_es = math::Ell::named("WGS84")->es;
  struct Case {
    const char* params;
    std::optional<double> a;
    double es;
  };
  const Case cases[] = {
      {"R=6371000 ellps=GRS80", 6371000.0, 0.0},
      {"a=6378137 ellps=intl", 6378137.0, intl_es},
      {"a=6378137", 6378137.0, 0.0},
      {"a=abc ellps=WGS84", 6378137.0, wgs_es},
      {"a=6378388 rf=x b=6356911.946", 6378388.0, 1.0 - (6356911.946 * 6356911.946) / (6378388.0 * 6378388.0)},
      {"a=2 rf=0", 2.0, 0.0},
      {"a=2 f=0.5", 2.0, 0.75},
      {"a=2 es=0.25", 2.0, 0.25},
      {"a=2 e=0.5", 2.0, 0.25},
      {"a=2 ellps=nosuch", 2.0, 0.0},
      {"ellps=sphere", 6370997.0, 0.0},
      {"ellps=wgs84", std::nullopt, 0.0},
      {"ellps", std::nullopt, 0.0},
      {"rf=298", std::nullopt, 0.0},
      {"", std::nullopt, 0.0},
  };
  for (const Case& c : cases) {
    auto ell = datum::ellipsoid(Params::parse(c.params));
    ASSERT_EQ(ell.has_value(), c.a.has_value()) << c.params;
    if (!ell) continue;
    EXPECT_EQ(ell->a, *c.a) << c.params;
    EXPECT_NEAR(ell->es, c.es, 1e-17) << c.params;
    EXPECT_EQ(ell->e, std::sqrt(ell->es)) << c.params;
  }
}

TEST(Units, LinearUnitsAndPrimeMeridiansMatchExactNames) {
  EXPECT_EQ(math::unit_to_meter("us-ft"), 1200.0 / 3937.0);
  EXPECT_EQ(math::unit_to_meter("us-mi"), 6336000.0 / 3937.0);
  EXPECT_EQ(math::unit_to_meter("us-in"), 0.025400050800101603);
  EXPECT_EQ(math::unit_to_meter("ind-ch"), 20.11669506);
  EXPECT_EQ(math::unit_to_meter("m"), 1.0);
  EXPECT_FALSE(math::unit_to_meter("US-FT"));
  EXPECT_FALSE(math::unit_to_meter("metre"));
  EXPECT_EQ(math::prime_meridian("paris"), 2.337229166667);
  EXPECT_EQ(math::prime_meridian("ferro"), -17.666666666667);
  EXPECT_EQ(math::prime_meridian("greenwich"), 0.0);
  EXPECT_FALSE(math::prime_meridian("Paris"));
}

TEST(Latitude, SinhPsiToTanPhiInvertsTheConformalLatitude) {
  const double e = math::Ell::named("WGS84")->e;
  EXPECT_EQ(math::sinhpsi2tanphi(0.0, e), 0.0);
  EXPECT_EQ(math::sinhpsi2tanphi(1.234, 0.0), 1.234);
  // tau' from tan(phi) by the forward formula (Karney 2011, eq. 7), then back.
  for (double deg : {-89.9, -60.0, -1e-3, 0.5, 30.0, 45.0, 75.0, 89.999}) {
    double tau = std::tan(deg * M_PI / 180.0);
    double sig = std::sinh(e * std::atanh(e * tau / std::sqrt(1 + tau * tau)));
    double taup = std::sqrt(1 + sig * sig) * tau - sig * std::sqrt(1 + tau * tau);
    EXPECT_NEAR(math::sinhpsi2tanphi(taup, e) / tau, 1.0, 1e-14) << deg;
  }
  // Past 2^27 the start value is returned as it is.
  double huge = 1e12;
  EXPECT_NEAR(math::sinhpsi2tanphi(huge, e), huge * std::exp(e * std::atanh(e)), huge * 1e-15);
}

}  // namespace
}  // namespace gorvex::crs
