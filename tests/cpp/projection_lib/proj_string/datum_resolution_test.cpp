#include <gtest/gtest.h>

#include "projection_lib/print.h"

#include "projection_lib/proj_string/datum_resolution.h"
#include "projection_lib/proj_string/parser.h"

namespace kxprojection::proj_string {
namespace {

struct EllipsoidCase {
  const char* text;
  const char* name;
  double a;
  double inverse_flattening;  // 0 for a sphere
};

TEST(ProjEllipsoidResolution, FollowsEllpsThenRadiusThenDatumThenAxes) {
  const EllipsoidCase cases[] = {
      {"+proj=longlat", "WGS 84", 6378137, 298.257223563},
      {"+ellps=GRS80 +r=6371000", "GRS 80", 6378137, 298.257222101},
      {"+ellps=grs_80 +r=6371000", "Custom", 6371000, 0},
      {"+ellps=WGS_84", "WGS 84", 6378137, 298.257223563},
      {"+R=6371000", "Custom", 6371000, 0},
      {"+datum=ed50", "International 1924", 6378388, 297},
      {"+datum=nzgd49", "International 1924", 6378388, 297},
      {"+datum=greek", "GRS 80", 6378137, 298.257222101},
      {"+datum=potsdam", "Bessel 1841", 6377397.155, 299.1528128},
      {"+a=6378137 +b=6378136.5", "Custom", 6378137, 0},
      {"+a=6378137 +rf=298.257223563", "Custom", 6378137, 298.257223563},
      {"+a=6378137 +f=0.0033528106647474805", "Custom", 6378137, 298.257223563},
      {"+a=6378137", "Custom", 6378137, 0},
      {"+a=6378137 +es=0.006694379990141317", "Custom", 6378137, 298.257223563},
      {"+a=6378137 +e=0.0818191908426215", "Custom", 6378137, 298.257223563},
      {"+b=6356752", "WGS 84", 6378137, 298.257223563},
      {"+ellps=sgs85", "SGS 1985", 6378136, 298.257},
      {"+ellps=new_intl", "New International 1967", 6378157.5, 298.2496},
      // Short names with a figure of their own.
      {"+ellps=clrk80", "Clarke 1880 mod.", 6378249.145, 293.4663},
      {"+ellps=clrk80ign", "Clarke 1880 (IGN)", 6378249.2, 293.4660212936269},
      {"+ellps=evrstss", "Everest (Sabah and Sarawak)", 6377298.556, 300.8017},
      {"+ellps=evrst30", "Everest 1830", 6377276.345, 300.8017},
      {"+ellps=bess_nam", "Bessel Namibia", 6377483.865280419, 299.1528128},
      // The rest of PROJ's list, in PROJ's spelling or another case.
      {"+ellps=aust_SA", "GRS 1967 Modified", 6378160, 298.25},
      {"+ellps=AUST_SA", "GRS 1967 Modified", 6378160, 298.25},
      {"+ellps=fschr68", "Fischer 1968", 6378150, 298.3},
      {"+ellps=plessis", "Plessis 1817 (France)", 6376523, 6376523 / (6376523 - 6355863.0)},
      {"+ellps=sphere", "Normal Sphere (r=6370997)", 6370997, 0},
  };
  for (const EllipsoidCase& c : cases) {
    SCOPED_TRACE(c.text);
    const Ellipsoid e = resolve_ellipsoid(tokenize(c.text)).value();
    EXPECT_EQ(e.name, c.name);
    EXPECT_DOUBLE_EQ(e.a, c.a);
    if (c.inverse_flattening == 0) {
      EXPECT_EQ(e.f, 0.0);
      EXPECT_EQ(e.b, e.a);
      EXPECT_EQ(e.e2, 0.0);
    } else {
      EXPECT_NEAR(1 / e.f, c.inverse_flattening, 1e-9);
      EXPECT_NEAR(e.b, e.a * (1 - e.f), 1e-3);
    }
  }
}

// A name no table knows would otherwise stand for WGS 84, and a CRS on
// another figure would be taken for a WGS 84 one.
TEST(ProjEllipsoidResolution, UnknownNamesAreRefused) {
  EXPECT_FALSE(resolve_ellipsoid(tokenize("+ellps=no_such")).ok());
  EXPECT_FALSE(resolve_ellipsoid(tokenize("+datum=no_such")).ok());
  EXPECT_FALSE(resolve_ellipsoid(tokenize("+ellps=no_such +datum=NAD27")).ok());
  const KeyMap keys = tokenize("+datum=no_such +ellps=intl");
  EXPECT_FALSE(resolve_datum(keys, resolve_ellipsoid(keys).value()).ok());
  // Figures given beside an unknown name still define the ellipsoid.
  EXPECT_DOUBLE_EQ(resolve_ellipsoid(tokenize("+ellps=no_such +a=6378000 +rf=300")).value().a, 6378000);
}

TEST(ProjEllipsoidResolution, RecognisedNamesKeepTheStoredConstants) {
  EXPECT_EQ(resolve_ellipsoid(tokenize("+ellps=airy")).value(), *Ellipsoid::from_name("Airy 1830"));
  EXPECT_EQ(resolve_ellipsoid(tokenize("+ellps=WGS84")).value(), Ellipsoid::wgs84());
  // Clarke 1866 keeps its defining semi-minor axis.
  EXPECT_EQ(resolve_ellipsoid(tokenize("+ellps=clrk66")).value().b, 6356583.8);
  // a - b of more than a metre gives the flattening a / (a - b).
  const Ellipsoid e = resolve_ellipsoid(tokenize("+a=6378137 +b=6356752.314245179")).value();
  EXPECT_DOUBLE_EQ(e.f, 1 / (6378137 / (6378137 - 6356752.314245179)));
}

struct DatumCase {
  const char* text;
  const char* name;
  DatumTransformKind kind;
  std::array<double, 7> p;
  const char* ellipsoid;
};

TEST(ProjDatumResolution, NamedDatumsThenTowgs84ThenNoShift) {
  using K = DatumTransformKind;
  const DatumCase cases[] = {
      {"+datum=NAD27", "NAD 27", K::ThreeParameter, {-8, 160, 176}, "Clarke 1866"},
      {"+datum=NAD27 +towgs84=1,2,3", "NAD 27", K::ThreeParameter, {-8, 160, 176}, "Clarke 1866"},
      {"+datum=WGS84", "WGS 84", K::None, {}, "WGS 84"},
      {"+datum=etrf89", "ETRS 89", K::None, {}, "GRS 80"},
      {"+datum=ed50", "Custom", K::None, {}, "International 1924"},
      {"+datum=ed50 +towgs84=-87,-98,-121", "Custom", K::ThreeParameter, {-87, -98, -121}, "International 1924"},
      {"+towgs84=1,x,2,,3", "Custom", K::ThreeParameter, {1, 2, 3}, "WGS 84"},
      {"+towgs84=1,2,3,", "Custom", K::ThreeParameter, {1, 2, 3}, "WGS 84"},
      {"+ellps=bessel +towgs84=1,2,3,4,5,6,7,8", "Custom", K::Helmert, {1, 2, 3, 4, 5, 6, 7}, "Bessel 1841"},
      {"+datum=nzgd49", "NZGD49", K::Helmert, {59.47, -5.04, 187.44, 0.47, -0.1, 1.024, -4.5993}, "International 1924"},
      {"+datum=ggrs87", "GGRS87", K::ThreeParameter, {-199.87, 74.79, 246.62}, "GRS 80"},
      {"+proj=longlat", "Custom", K::None, {}, "WGS 84"},
  };
  for (const DatumCase& c : cases) {
    SCOPED_TRACE(c.text);
    const KeyMap keys = tokenize(c.text);
    const Datum d = resolve_datum(keys, resolve_ellipsoid(keys).value()).value();
    EXPECT_EQ(d.name, c.name);
    EXPECT_EQ(d.ellipsoid.name, c.ellipsoid);
    EXPECT_EQ(d.transform.kind, c.kind);
    if (c.kind == K::ThreeParameter || c.kind == K::Helmert) {
      const HelmertParams& h = d.transform.helmert;
      const std::array<double, 7> got = {h.tx, h.ty, h.tz, h.rx, h.ry, h.rz, h.ds};
      EXPECT_EQ(got, c.p);
    }
    // PROJ's towgs84 lists rotate as position vectors.
    if (c.kind == K::Helmert) EXPECT_EQ(d.transform.helmert.convention, HelmertConvention::PositionVector);
  }
}

// A shift list of another length than 3 or 7 is refused, as pyproj refuses
// it: dropped, it would leave every point off by the whole shift.
TEST(ProjDatumResolution, IncompleteTowgs84ListsAreRefused) {
  for (const char* text : {"+towgs84=1", "+towgs84=1,2", "+towgs84=1,2,3,4", "+ellps=intl +towgs84=1,2,3,4,5,6"}) {
    SCOPED_TRACE(text);
    const KeyMap keys = tokenize(text);
    const auto d = resolve_datum(keys, resolve_ellipsoid(keys).value());
    ASSERT_FALSE(d.ok());
    EXPECT_EQ(d.error().kind(), ProjectionError::Kind::InvalidParameter);
  }
}

TEST(ProjDatumResolution, StoredDatumsComeFromTheLibrarysTable) {
  const std::pair<const char*, const char*> cases[] = {
      {"osgb36", "OSGB36"}, {"potsdam", "DHDN"}, {"ire65", "TM65"},
      {"nad83", "NAD 83"},  {"hpgn", "NAD 83"},  {"NAD83_CSRS", "NAD83 (CSRS)"},
  };
  for (const auto& [key, stored] : cases) {
    SCOPED_TRACE(key);
    const KeyMap keys = tokenize(std::string("+datum=") + key);
    EXPECT_EQ(resolve_datum(keys, resolve_ellipsoid(keys).value()).value(), *datum::known_datum(stored));
  }
}

// The projection takes +ellps while the datum shift keeps the datum's own
// ellipsoid.
TEST(ProjDatumResolution, DatumEllipsoidAndProjectionEllipsoidMayDiffer) {
  const CrsDefinition def = parse_definition("+proj=tmerc +datum=NAD27 +ellps=GRS80").value();
  EXPECT_EQ(def.params.ellipsoid.name, "GRS 80");
  EXPECT_EQ(def.datum.ellipsoid.name, "Clarke 1866");
  EXPECT_EQ(def.params.datum, def.datum);
}

struct UnitCase {
  const char* text;
  std::optional<double> metres;
};

TEST(ProjLinearUnit, UnitsWinOverToMeterAndUnknownUnitsFail) {
  const UnitCase cases[] = {
      {"", 1.0},
      {"+units=m", 1.0},
      {"+units=ft", 0.3048},
      {"+units=us-ft", 1200.0 / 3937.0},
      {"+units=km", 1000.0},
      {"+to_meter=0.3048", 0.3048},
      {"+units=m +to_meter=0.3048", 1.0},
      {"+units=us-ft +to_meter=1", 1200.0 / 3937.0},
      {"+units=furlong", std::nullopt},
      {"+units=FT", std::nullopt},
      {"+to_meter=0", std::nullopt},
      {"+to_meter=-1", std::nullopt},
      {"+to_meter=abc", std::nullopt},
      {"+to_meter", std::nullopt},
  };
  for (const UnitCase& c : cases) {
    SCOPED_TRACE(c.text);
    const ProjResult<double> u = resolve_linear_unit(tokenize(c.text));
    ASSERT_EQ(u.ok(), c.metres.has_value());
    if (u.ok()) {
      EXPECT_DOUBLE_EQ(*u, *c.metres);
    } else {
      EXPECT_EQ(u.error().kind(), ProjectionError::Kind::InvalidParameter);
    }
  }
}

TEST(ProjPrimeMeridian, NamesAndAnglesGiveDegreesEastOfGreenwich) {
  EXPECT_EQ(resolve_prime_meridian(tokenize("")).value(), 0.0);
  EXPECT_NEAR(resolve_prime_meridian(tokenize("+pm=paris")).value(), 2.337229166667, 1e-12);
  EXPECT_NEAR(resolve_prime_meridian(tokenize("+pm=Ferro")).value(), -17.666666666667, 1e-12);
  EXPECT_NEAR(resolve_prime_meridian(tokenize("+pm=2d20'14.025\"")).value(), 2.337229166667, 1e-9);
  EXPECT_EQ(resolve_prime_meridian(tokenize("+pm=atlantis")).error().text(),
            "invalid parameter 'pm': unknown prime meridian 'atlantis'");
}

}  // namespace
}  // namespace kxprojection::proj_string
