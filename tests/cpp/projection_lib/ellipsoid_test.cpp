#include "projection_lib/ellipsoid.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kxprojection {
namespace {

struct Spelling {
  const char* input;
  const char* canonical;  // nullptr: no ellipsoid
};

TEST(Ellipsoid, FromNameNormalisesAliasesAndRejectsMisses) {
  const Spelling rows[] = {
      {"WGS 84", "WGS 84"},
      {"wgs84", "WGS 84"},
      {"WGS-84", "WGS 84"},
      {"W.G.S. 84", "WGS 84"},
      {"WGS_1984", nullptr},
      {"GRS 1980", nullptr},
      {"GRS80", "GRS 80"},
      {"Krassovsky 1940", "Krassowsky 1940"},
      {"krassowsky", "Krassowsky 1940"},
      {"KRASSOWSKY_1940", "Krassowsky 1940"},
      {"Clarke 1880 (RGS)", "Clarke 1880 (RGS)"},
      {"Clarke 1880", "Clarke 1880 (RGS)"},
      {"Clarke 1880 (IGN)", nullptr},
      {"Hayford", "International 1924"},
      {"ANS", "Australian National Spheroid"},
      {"Australian National Spheroid", "Australian National Spheroid"},
      {"IAU 76", "IAU 1976"},
      {"IAU1976", "IAU 1976"},
      {"Airy Modified", "Airy 1830 Modified"},
      {"airy1830mod", "Airy 1830 Modified"},
      {"Everest", "Everest 1830"},
      {"Bessel", "Bessel 1841"},
      {"helmert", "Helmert 1906"},
      {"Fischer 1960", "Fischer 1960"},
      {"GRS 67", "GRS 67"},
      {"WGS 72", "WGS 72"},
      {"Clarke 1866", "Clarke 1866"},
      {"", nullptr},
      {"-_. ()/", nullptr},
      {"W\xC3\xA9GS 84", nullptr},  // a non-ASCII letter stays and matches nothing
      {"\xC2\xABWGS 84\xC2\xBB", "WGS 84"},  // guillemets are punctuation
  };
  for (const Spelling& r : rows) {
    SCOPED_TRACE(r.input);
    const auto e = Ellipsoid::from_name(r.input);
    if (r.canonical == nullptr) {
      EXPECT_FALSE(e.has_value());
    } else {
      ASSERT_TRUE(e.has_value());
      EXPECT_EQ(e->name, r.canonical);
    }
  }
  EXPECT_EQ(Ellipsoid::from_name("IAU 76")->a, 6378140.0);
}

// The stored constants, compared bit for bit: several differ from what the
// construction rule computes, and the stored value is the one returned.
TEST(Ellipsoid, NamedTableHoldsTheStoredConstantsExactly) {
  struct Row {
    const char* name;
    double a, b, rf, e2, e, ep2;
  };
  const Row rows[] = {
      {"WGS 84", 6378137, 6356752.314245179, 298.257223563, 0.006694379990141317, 0.081819190842622, 0.006739496742276437},
      {"WGS 72", 6378135, 6356750.520016094, 298.26, 0.006694317778266722, 0.08181881066274871, 0.006739433689026622},
      {"GRS 80", 6378137, 6356752.314140347, 298.257222101, 0.00669438002290088, 0.081819191042816, 0.00673949677547869},
      {"GRS 67", 6378160, 6356774.516090714, 298.247167427, 0.006694605328567654, 0.08182056788221195, 0.006739725128324819},
      {"IAU 1976", 6378140, 6356755.288157528, 298.257, 0.006694384999587966, 0.08181922145552337, 0.006739501819473361},
      {"Bessel 1841", 6377397.155, 6356078.962818189, 299.1528128, 0.00667437223061402, 0.081696831215268, 0.00671921879871695},
      {"Fischer 1960", 6378166, 6356784.283607107, 298.3, 0.006693421622965943, 0.08181333401693115, 0.006738525414683491},
      {"Helmert 1906", 6378200, 6356818.169627891, 298.3, 0.006693421622965943, 0.08181333401693115, 0.006738525414683491},
      {"Airy 1830", 6377563.396, 6356256.909237285, 299.3249646, 0.006670539761597337, 0.08167337387414139, 0.006715334910116594},
      {"Clarke 1866", 6378206.4, 6356583.8, 294.9786982, 0.006768657997291135, 0.082271854223003, 0.00681478494591549},
      {"Clarke 1880 (RGS)", 6378249.145, 6356514.8695497755, 293.465, 0.006803511282849064, 0.08248340004418504, 0.006850116125195659},
      {"Airy 1830 Modified", 6377340.189, 6356034.447938535, 299.3249646, 0.006670540074149133, 0.08167337578784092, 0.006715335227302461},
      {"Everest 1830", 6377276.345, 6356075.41314024, 300.8017, 0.006637846630199688, 0.0814729809826527, 0.00668220206264352},
      {"Krassowsky 1940", 6378245, 6356863.018773047, 298.3, 0.006693421622965943, 0.08181333401693118, 0.006738525414683474},
      {"International 1924", 6378388, 6356911.946127947, 297, 0.00672267002233332, 0.081991889979165, 0.00676817019722417},
      {"Australian National Spheroid", 6378160, 6356774.719195305, 298.25, 0.006694541854587637, 0.08182017999605988, 0.006739660795871321},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const auto e = Ellipsoid::from_name(r.name);
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->name, r.name);
    EXPECT_EQ(e->a, r.a);
    EXPECT_EQ(e->b, r.b);
    EXPECT_EQ(e->f, 1.0 / r.rf);
    EXPECT_EQ(e->e2, r.e2);
    EXPECT_EQ(e->e, r.e);
    EXPECT_EQ(e->ep2, r.ep2);
  }
  const auto sphere = Ellipsoid::from_name("Sphere");
  ASSERT_TRUE(sphere.has_value());
  EXPECT_EQ(*sphere, Ellipsoid::sphere(6371000));
  EXPECT_EQ(sphere->f + sphere->e2 + sphere->e + sphere->ep2, 0.0);
  // The stored Airy e2 is not what the rule gives.
  EXPECT_NE(Ellipsoid::from_a_inv_f("x", 6377563.396, 299.3249646).e2,
            Ellipsoid::from_name("Airy 1830")->e2);
}

TEST(Ellipsoid, FromInverseFlatteningDerivesEveryField) {
  const Ellipsoid e = Ellipsoid::from_a_inv_f("Custom", 6378000, 300);
  EXPECT_EQ(e.name, "Custom");
  EXPECT_EQ(e.f, 1.0 / 300);
  EXPECT_EQ(e.b, 6378000 * (1 - 1.0 / 300));
  EXPECT_DOUBLE_EQ(e.e2, 2.0 / 300 - 1.0 / 90000);
  EXPECT_DOUBLE_EQ(e.e * e.e, e.e2);
  EXPECT_DOUBLE_EQ(e.ep2, e.e2 / (1 - e.e2));
}

}  // namespace
}  // namespace kxprojection
