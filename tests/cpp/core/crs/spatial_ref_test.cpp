#include "core/crs/spatial_ref.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/crs/epsg.h"

namespace gorvex::crs {
namespace {

namespace fs = std::filesystem;

const char* kUtm33Authority =
    "PROJCS[\"WGS 84 / UTM zone 33N\",GEOGCS[\"WGS 84\",DATUM[\"WGS_1984\",SPHEROID[\"WGS 84\",6378137,"
    "298.257223563]],PRIMEM[\"Greenwich\",0],UNIT[\"degree\",0.0174532925199433]],PROJECTION[\"Transverse_"
    "Mercator\"],PARAMETER[\"latitude_of_origin\",0],PARAMETER[\"central_meridian\",15],PARAMETER[\"scale_factor\","
    "0.9996],PARAMETER[\"false_easting\",500000],PARAMETER[\"false_northing\",0],UNIT[\"metre\",1],"
    "AUTHORITY[\"EPSG\",\"32633\"]]";

std::string table_wkt(uint32_t code) {
  const epsg::Entry* row = epsg::get(code);
  EXPECT_NE(row, nullptr) << code;
  return row ? row->wkt : std::string();
}

// A private folder removed with the fixture.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "sref_XXXXXX").string();
    const char* made = mkdtemp(tmpl.data());
    EXPECT_NE(made, nullptr);
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  std::string write(const std::string& name, const std::string& content) const {
    const fs::path p = path_ / name;
    std::ofstream(p, std::ios::binary) << content;
    return p.string();
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// ---- parsing

struct CodeCase {
  const char* text;
  uint32_t code;
};

TEST(SpatialRefParse, AliasesAndReferencesGiveTheTableValueOfTheirCode) {
  const CodeCase cases[] = {
      {" crs84 ", 4326},
      {"\t\u00a0CRS84\u2003\n", 4326},  // Unicode white space around
      {"WGS 84", 4326},
      {"wgs84", 4326},
      {"OGC:CRS84", 4326},
      {"urn:ogc:def:crs:OGC:1.3:CRS84", 4326},
      {"http://www.opengis.net/def/crs/OGC/1.3/CRS84", 4326},
      {"4326", 4326},
      {"EPSG:4326", 4326},
      {"epsg:4326", 4326},
      {"urn:ogc:def:crs:EPSG::32633", 32633},
      {"http://www.opengis.net/def/crs/EPSG/0/32633", 32633},
      {"+init=EPSG:3857 +x=1", 3857},
      {"+init=epsg:3857", 3857},
  };
  for (const auto& c : cases) {
    auto r = SpatialRef::parse(c.text);
    ASSERT_TRUE(r.ok()) << c.text << ": " << r.error().text();
    auto expected = SpatialRef::from_epsg(c.code);
    ASSERT_TRUE(expected.ok());
    EXPECT_EQ(r.value(), expected.value()) << c.text;
    EXPECT_EQ(r.value().wkt, table_wkt(c.code)) << c.text;
    EXPECT_FALSE(r.value().proj) << c.text;
  }
}

struct ErrorCase {
  const char* text;
  const char* message;
};

TEST(SpatialRefParse, RejectsWithExactMessages) {
  const ErrorCase cases[] = {
      {"", "empty definition"},
      {" \n\t\u3000", "empty definition"},
      {"garbage", "cannot parse 'garbage'"},
      {"  not a crs  ", "cannot parse 'not a crs'"},
      // Without its version the CRS84 URN is no alias and holds no code.
      {"urn:ogc:def:crs:OGC::CRS84", "cannot parse 'urn:ogc:def:crs:OGC::CRS84'"},
      {"EPSG:999999", "unknown EPSG code 999999"},
      {"+init=epsg:999999", "unknown EPSG code 999999"},
      {"{\"type\": \"Nonsense\"}", "cannot parse '{\"type\": \"Nonsense\"}'"},
      {"{not json", "cannot parse '{not json'"},
      // Compound references: the reference reader alone would keep the first
      // code and drop the vertical part.
      {"EPSG:4326+5773", "compound CRS 'EPSG:4326+5773' is not supported"},
      {" epsg:32633 + EPSG:5773 ", "compound CRS 'epsg:32633 + EPSG:5773' is not supported"},
      {"http://www.opengis.net/def/crs/EPSG/0/4326+5773",
       "compound CRS 'http://www.opengis.net/def/crs/EPSG/0/4326+5773' is not supported"},
      {"urn:ogc:def:crs,crs:EPSG::4326,crs:EPSG::5773",
       "compound CRS 'urn:ogc:def:crs,crs:EPSG::4326,crs:EPSG::5773' is not supported"},
  };
  for (const auto& c : cases) {
    auto r = SpatialRef::parse(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error().kind(), Error::Kind::Crs) << c.text;
    EXPECT_EQ(r.error().message(), c.message) << c.text;
    EXPECT_EQ(r.error().text(), std::string("coordinate reference system: ") + c.message);
  }
}

TEST(SpatialRefParse, ProjStringsKeepTheTextAndGetAnEsriWktButNoCode) {
  auto r = SpatialRef::parse("  +proj=longlat +datum=WGS84 +no_defs ");
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(r.value().proj, "+proj=longlat +datum=WGS84 +no_defs");
  EXPECT_FALSE(r.value().epsg);
  ASSERT_TRUE(r.value().wkt);
  EXPECT_TRUE(r.value().wkt->starts_with("GEOGCS[")) << *r.value().wkt;
  // Not the same as EPSG 4326: the WKT texts differ and only one has a code.
  EXPECT_FALSE(r.value().same_as(SpatialRef::from_epsg(4326).value()));

  // An init value that is no code falls back to the definition reader, whose
  // error comes back unchanged.
  auto bad = SpatialRef::parse("+init=epsg: +proj=nowhere");
  ASSERT_FALSE(bad.ok());
  auto bad2 = SpatialRef::parse("+init=epsg:abc");
  ASSERT_FALSE(bad2.ok());
  EXPECT_EQ(bad2.error().message(), "no +proj in '+init=epsg:abc'");
  auto ok = SpatialRef::parse("+init=epsg:xyz +proj=utm +zone=32 +datum=WGS84");
  ASSERT_TRUE(ok.ok()) << ok.error().text();
  EXPECT_FALSE(ok.value().epsg);
  EXPECT_TRUE(ok.value().proj);
}

TEST(SpatialRefParse, WktTextsAreKeptAndIdentified) {
  // A closing authority names the code.
  auto a = SpatialRef::parse(std::string("  ") + kUtm33Authority + "\n");
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(a.value().wkt, kUtm33Authority);
  EXPECT_EQ(a.value().epsg, 32633u);
  EXPECT_TRUE(a.value().same_as(SpatialRef::from_epsg(32633).value()));

  // Without an authority the parameters identify the zone.
  std::string plain = kUtm33Authority;
  plain.erase(plain.find(",AUTHORITY["), std::string::npos);
  plain += "]";
  auto b = SpatialRef::parse(plain);
  ASSERT_TRUE(b.ok());
  EXPECT_EQ(b.value().epsg, 32633u);

  // Keyword case and blanks before the bracket do not matter; a bare keyword
  // is taken as WKT too.
  for (const char* text : {"geogcs [\"x\",DATUM[\"y\",SPHEROID[\"z\",6378137,298.257223563]]]", "GEOGCS",
                           "ProjCrs(\"a\")", "COMPD_CS[\"c\"]"}) {
    auto r = SpatialRef::parse(text);
    ASSERT_TRUE(r.ok()) << text;
    EXPECT_EQ(r.value().wkt, text);
    EXPECT_FALSE(r.value().proj);
  }
}

TEST(SpatialRefParse, ProjJsonObjectsGiveTheirWktAndCode) {
  const std::string geographic = R"({
    "type": "GeographicCRS", "name": "WGS 84",
    "datum": {"type": "GeodeticReferenceFrame", "name": "World Geodetic System 1984",
              "ellipsoid": {"name": "WGS 84", "semi_major_axis": 6378137, "inverse_flattening": 298.257223563}},
    "coordinate_system": {"subtype": "ellipsoidal", "axis": [
      {"name": "Geodetic latitude", "abbreviation": "Lat", "direction": "north", "unit": "degree"},
      {"name": "Geodetic longitude", "abbreviation": "Lon", "direction": "east", "unit": "degree"}]},
    "id": {"authority": "EPSG", "code": 4326}})";
  auto r = SpatialRef::parse(geographic);
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(r.value().epsg, 4326u);
  ASSERT_TRUE(r.value().wkt);
  EXPECT_TRUE(r.value().wkt->starts_with("GEOGCS[")) << *r.value().wkt;

  // An object outside the codec's subset that declares a code gives that code.
  auto coded = SpatialRef::parse(R"({"type": "VerticalCRS", "id": {"authority": "EPSG", "code": 32633}})");
  ASSERT_TRUE(coded.ok()) << coded.error().text();
  EXPECT_EQ(coded.value(), SpatialRef::from_epsg(32633).value());

  // Members of the wrong types make no CRS, and no exception escapes.
  for (const char* odd : {R"({"type": "GeographicCRS", "id": "EPSG:4326"})",
                          R"({"type": "GeographicCRS", "id": {"authority": 5, "code": "abc"}})",
                          R"({"type": "GeographicCRS", "datum": 5, "coordinate_system": []})",
                          R"({"type": "ProjectedCRS", "base_crs": [], "conversion": "x"})",
                          R"({"type": 7, "ids": {"a": 1}})"}) {
    auto r = SpatialRef::parse(odd);
    if (r.ok()) continue;  // a reader may still find what it needs
    EXPECT_EQ(r.error().message(), std::string("cannot parse '") + odd + "'");
  }

  // Nesting beyond any CRS object is refused before the JSON reader recurses.
  const std::string deep = "{\"a\":" + std::string(100000, '[') + std::string(100000, ']') + "}";
  auto d = SpatialRef::parse(deep);
  ASSERT_FALSE(d.ok());
  EXPECT_TRUE(d.error().message().starts_with("cannot parse '{")) << d.error().message().substr(0, 40);
}

TEST(SpatialRefParseUser, FollowsAFileOnlyForUserText) {
  TempDir dir;
  const std::string prj = dir.write("zone.prj", std::string("\n") + kUtm33Authority + "\n");
  auto user = SpatialRef::parse_user(prj);
  ASSERT_TRUE(user.ok()) << user.error().text();
  EXPECT_EQ(user.value().epsg, 32633u);
  EXPECT_EQ(user.value().wkt, kUtm33Authority);

  // A file holding a reference or a PROJ string is accepted the same way.
  auto code = SpatialRef::parse_user(dir.write("code.txt", "EPSG:3857\n"));
  ASSERT_TRUE(code.ok());
  EXPECT_EQ(code.value().epsg, 3857u);

  // Text found inside data never opens a file.
  auto data = SpatialRef::parse(prj);
  ASSERT_FALSE(data.ok());
  EXPECT_EQ(data.error().message(), "cannot parse '" + prj + "'");
}

TEST(SpatialRefParseUser, RefusesFilesThatAreNoTextOrNeverEnd) {
  TempDir dir;
  // Not UTF-8.
  const std::string latin1 = dir.write("latin1.prj", "GEOGCS[\"caf\xe9\"]");
  auto r1 = SpatialRef::parse_user(latin1);
  ASSERT_FALSE(r1.ok());
  EXPECT_EQ(r1.error().message(), "cannot parse '" + latin1 + "'");

  // A file naming itself is followed a bounded number of times.
  const std::string self = (dir.path() / "self.txt").string();
  dir.write("self.txt", self);
  auto r2 = SpatialRef::parse_user(self);
  ASSERT_FALSE(r2.ok());
  EXPECT_EQ(r2.error().message(), "cannot parse '" + self + "'");

  // A directory, a missing path and an oversized file are not read.
  auto r3 = SpatialRef::parse_user(dir.path().string());
  ASSERT_FALSE(r3.ok());
  EXPECT_EQ(r3.error().message(), "cannot parse '" + dir.path().string() + "'");
  const std::string big = dir.write("big.prj", "EPSG:4326" + std::string(SpatialRef::kMaxFileBytes, ' '));
  EXPECT_FALSE(SpatialRef::parse_user(big).ok());
  EXPECT_FALSE(SpatialRef::parse_user((dir.path() / "missing.prj").string()).ok());
}

TEST(SpatialRefParse, TruncatedAndMangledTextsFailCleanly) {
  // Every prefix of real texts, and the texts with brackets and quotes
  // dropped: a value or a Crs error, never a crash or a hang.
  const std::string seeds[] = {
      kUtm33Authority,
      table_wkt(2227),
      "+proj=lcc +lat_1=33 +lat_2=45 +lat_0=23 +lon_0=-96 +x_0=0 +y_0=0 +datum=NAD83 +units=us-ft +no_defs",
      R"({"type": "GeographicCRS", "name": "WGS 84", "id": {"authority": "EPSG", "code": 4326}})",
      "urn:ogc:def:crs:EPSG::32633",
  };
  size_t checked = 0;
  for (const std::string& seed : seeds) {
    std::vector<std::string> variants;
    for (size_t n = 0; n < seed.size(); n += 5) variants.push_back(seed.substr(0, n));
    for (char drop : {'[', ']', '"', ',', '='}) {
      std::string v;
      for (char c : seed)
        if (c != drop) v += c;
      variants.push_back(v);
    }
    for (const std::string& v : variants) {
      auto r = SpatialRef::parse(v);
      if (!r.ok()) EXPECT_EQ(r.error().kind(), Error::Kind::Crs) << v;
      if (r.ok()) {
        // Queries on whatever was accepted never fail either.
        (void)r.value().label();
        (void)r.value().is_geographic();
      }
      ++checked;
    }
  }
  EXPECT_GT(checked, 100u);
}

// ---- constructors

TEST(SpatialRefFromEpsg, TableTextElseRegistryTextElseError) {
  auto t = SpatialRef::from_epsg(32633);
  ASSERT_TRUE(t.ok());
  EXPECT_EQ(t.value().wkt, table_wkt(32633));
  EXPECT_EQ(t.value().epsg, 32633u);

  // A code only kxprojection builds gets its OGC text, without authorities.
  ASSERT_EQ(epsg::get(6927), nullptr);
  auto registry = SpatialRef::from_epsg(6927);
  ASSERT_TRUE(registry.ok());
  ASSERT_TRUE(registry.value().wkt);
  EXPECT_TRUE(registry.value().wkt->starts_with("PROJCS[")) << *registry.value().wkt;
  EXPECT_EQ(registry.value().wkt->find("AUTHORITY"), std::string::npos);
  EXPECT_EQ(registry.value().name(), "SVY21 / Singapore TM");

  auto missing = SpatialRef::from_epsg(1);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "unknown EPSG code 1");
}

TEST(SpatialRefFromRecords, LayerAndRasterRecordsKeepTheirFieldsAndIdentifyMissingCodes) {
  kxvector::Layer none;
  EXPECT_TRUE(SpatialRef::from_layer(none).is_empty());

  kxvector::Layer layer;
  layer.set_crs_wkt(std::string(kUtm33Authority));
  SpatialRef from_layer = SpatialRef::from_layer(layer);
  EXPECT_EQ(from_layer.wkt, kUtm33Authority);
  EXPECT_EQ(from_layer.epsg, 32633u);
  layer.set_crs_epsg(4326);  // a stored code wins over the text's
  EXPECT_EQ(SpatialRef::from_layer(layer).epsg, 4326u);

  kxraster::CrsInfo info;
  info.proj4 = "+proj=longlat +datum=WGS84";
  SpatialRef proj_only = SpatialRef::from_raster_crs(info);
  EXPECT_EQ(proj_only.proj, info.proj4);
  EXPECT_FALSE(proj_only.epsg);  // a PROJ string alone never yields a code
  info.wkt = kUtm33Authority;
  EXPECT_EQ(SpatialRef::from_raster_crs(info).epsg, 32633u);

  // Back into records: the WKT comes from to_wkt, the code and PROJ string as held.
  SpatialRef coded;
  coded.epsg = 3857;
  kxraster::CrsInfo out = coded.to_crs_info();
  EXPECT_EQ(out.epsg, 3857u);
  EXPECT_EQ(out.wkt, table_wkt(3857));
  EXPECT_FALSE(out.proj4);

  kxvector::Layer target;
  coded.apply_to_layer(target);
  ASSERT_TRUE(target.crs);
  EXPECT_EQ(target.crs->epsg, 3857u);
  EXPECT_EQ(target.crs->wkt, table_wkt(3857));
  SpatialRef{}.apply_to_layer(target);
  EXPECT_FALSE(target.crs);  // nothing left, no record
}

// ---- queries

TEST(SpatialRefQueries, LabelNameAndWkt) {
  struct Row {
    SpatialRef ref;
    std::string label;
    std::optional<std::string> name;
  };
  SpatialRef wkt_only;
  wkt_only.wkt = "PROJCS[\"My grid\",GEOGCS[\"x\"]]";
  SpatialRef registry_name;
  registry_name.wkt = "GEOGCS[\"Mine (EPSG:9)\"]";
  const Row rows[] = {
      {SpatialRef::from_epsg(32633).value(), "EPSG:32633", "WGS 84 / UTM zone 33N"},
      {SpatialRef::from_epsg(4326).value(), "EPSG:4326", "WGS 84"},
      {wkt_only, "My grid", "My grid"},
      {registry_name, "Mine", "Mine"},
      {SpatialRef{}, "unknown", std::nullopt},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(row.ref.label(), row.label);
    EXPECT_EQ(row.ref.name(), row.name) << row.label;
    std::ostringstream shown;
    shown << row.ref;
    EXPECT_EQ(shown.str(), row.label);
  }

  // A code that nothing knows gives no WKT, even with a PROJ string stored.
  SpatialRef unknown;
  unknown.epsg = 1;
  unknown.proj = "+proj=longlat +datum=WGS84";
  EXPECT_FALSE(unknown.to_wkt());
  // Without a code the PROJ string gives the WKT.
  SpatialRef proj_only;
  proj_only.proj = "+proj=utm +zone=33 +datum=WGS84";
  ASSERT_TRUE(proj_only.to_wkt());
  EXPECT_TRUE(proj_only.to_wkt()->starts_with("PROJCS["));
  EXPECT_EQ(SpatialRef{}.to_wkt(), std::nullopt);
}

TEST(SpatialRefQueries, SameAsComparesCodesElseWktBytes) {
  const SpatialRef a = SpatialRef::from_epsg(4326).value();
  SpatialRef other_text = a;
  other_text.wkt = "GEOGCS[\"different\"]";
  EXPECT_TRUE(a.same_as(other_text));  // codes decide

  SpatialRef text_a, text_b;
  text_a.wkt = "GEOGCS[\"x\"]";
  text_b.wkt = "GEOGCS[\"x\"]";
  EXPECT_TRUE(text_a.same_as(text_b));
  text_b.wkt = "GEOGCS[\"x\"] ";
  EXPECT_FALSE(text_a.same_as(text_b));  // no normalisation

  SpatialRef coded_text;
  coded_text.wkt = table_wkt(4326);
  EXPECT_TRUE(coded_text.same_as(a));  // one code: compare WKT, equal bytes

  EXPECT_FALSE(SpatialRef{}.same_as(SpatialRef{}));
  EXPECT_FALSE(SpatialRef{}.same_as(a));
}

TEST(SpatialRefQueries, GeographicTestAndKxprojectionCrs) {
  EXPECT_TRUE(SpatialRef::from_epsg(4326).value().is_geographic());
  EXPECT_FALSE(SpatialRef::from_epsg(32633).value().is_geographic());
  EXPECT_TRUE(SpatialRef::parse("+proj=longlat +ellps=GRS80").value().is_geographic());
  EXPECT_FALSE(SpatialRef{}.is_geographic());

  auto kxp = SpatialRef::from_epsg(32633).value().to_kxp();
  ASSERT_TRUE(kxp.ok());
  EXPECT_EQ(kxp.value().kind(), kxprojection::ProjectionTag::Utm);

  auto none = SpatialRef{}.to_kxp();
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().message(), "the CRS is unknown");

  SpatialRef broken;
  broken.wkt = "GEOGCS[";
  auto bad = broken.to_kxp();
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().kind(), Error::Kind::Crs);

  // A code kxprojection cannot build gives way to the stored text.
  SpatialRef fallback;
  fallback.epsg = 1;
  fallback.wkt = table_wkt(4326);
  auto fb = fallback.to_kxp();
  ASSERT_TRUE(fb.ok()) << fb.error().text();
  EXPECT_EQ(fb.value().kind(), kxprojection::ProjectionTag::Geographic);
}

}  // namespace
}  // namespace gorvex::crs
