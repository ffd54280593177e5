// A layer from a format without field widths (GeoJSON) written as a
// Shapefile set and read back by pyshp and by GDAL through pyogrio, two
// independent readers run as black-box oracles (skipped with a reason when
// they are not installed): every text, number and date comes back whole.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "support/oracle_skip.h"
#include "support/python_oracle.h"
#include "support/temp_dir.h"
#include "vector_lib/geojson/geojson.h"
#include "vector_lib/shapefile/shapefile.h"

namespace {

using namespace kxvector;
using json = nlohmann::json;

const std::string kLongText =
    "The Republic of Fiji is an island country in Melanesia, part of Oceania in the South Pacific Ocean, "
    "about 1,100 nautical miles northeast of New Zealand.";

Layer countries() {
  const nlohmann::ordered_json fc = {
      {"type", "FeatureCollection"},
      {"features",
       {{{"type", "Feature"},
         {"geometry", {{"type", "Point"}, {"coordinates", {178.0, -17.8}}}},
         {"properties",
          {{"name", "Fiji"},
           {"country_name_long", kLongText},
           {"région_administrative", "Océanie"},
           {"pop_est", 906.5},
           {"ratio", 0.30000000000000004},
           {"gdp", 9007199254740991}}}},
        {{"type", "Feature"},
         {"geometry", {{"type", "Point"}, {"coordinates", {35.0, -6.3}}}},
         {"properties",
          {{"name", "São Tomé and Príncipe"},
           {"country_name_long", "Democratic Republic of São Tomé and Príncipe"},
           {"région_administrative", "Afrique"},
           {"pop_est", 58005463.0},
           {"ratio", 1e-7},
           {"gdp", -123456789012345}}}},
        {{"type", "Feature"},
         {"geometry", {{"type", "Point"}, {"coordinates", {-61.0, 10.0}}}},
         {"properties",
          {{"name", "Côte d'Ivoire"},
           {"country_name_long", nullptr},
           {"région_administrative", "Afrique de l'Ouest"},
           {"pop_est", -0.25},
           {"ratio", 123456.789},
           {"gdp", 0}}}}}}};
  auto parsed = geojson::parse_str(fc.dump());
  EXPECT_TRUE(parsed.ok()) << parsed.error().text();
  Layer l = std::move(parsed).value();
  // GeoJSON has no date type: the dates come as a GeoPackage layer holds them.
  l.add_field({"founded", FieldType::Date});
  const std::vector<FieldValue> dates = {FieldValue::date("1970-10-10"), FieldValue::date("1975-07-12"),
                                         FieldValue::null()};
  for (size_t i = 0; i < l.features.size(); ++i) {
    l.features[i].attributes.resize(l.schema.fields().size());
    l.features[i].attributes.back() = dates[i];
  }
  return l;
}

TEST(ShapefileWidthsOracle, PyshpAndGdalReadEveryValueOfALayerWithoutWidths) {
  if (!gorvex_test::python_can_import("shapefile, pyogrio, numpy"))
    GORVEX_ORACLE_SKIP() << "pyshp and pyogrio (python3 -m pip install pyshp pyogrio) are not installed";
  gorvex_test::TempDir tmp("gorvex-kxshp-widths");
  ASSERT_TRUE(tmp.ok());
  const Layer l = countries();
  for (const FieldDef& f : l.schema.fields()) ASSERT_EQ(f.width, 0u) << f.name;
  const std::string shp = tmp.path() + "/countries.shp";
  auto written = shapefile::write(l, shp);
  ASSERT_TRUE(written.ok()) << written.error().text();

  const std::string script = R"(
import json, sys, shapefile, numpy, pyogrio.raw
def plain(v):
    if v is None: return None
    if isinstance(v, numpy.datetime64):
        return None if numpy.isnat(v) else str(v.astype("datetime64[D]"))
    if isinstance(v, numpy.generic): v = v.item()
    if hasattr(v, "isoformat"): return v.isoformat()
    if isinstance(v, float) and v != v: return None
    return v
r = shapefile.Reader(sys.argv[1], encoding="utf-8")
out = {"pyshp": {"fields": [f[0] for f in r.fields[1:]],
                 "records": [[plain(v) for v in rec] for rec in r.records()]}}
meta, _, _, columns = pyogrio.raw.read(sys.argv[1], read_geometry=False)
out["gdal"] = {"fields": list(meta["fields"]), "dtypes": [str(d) for d in meta["dtypes"]],
               "records": [[plain(c[i]) for c in columns] for i in range(len(columns[0]))]}
print(json.dumps(out))
)";
  gorvex_test::ProgramRun run = gorvex_test::run_python_code(script, {shp}, {.timeout_s = 120});
  ASSERT_TRUE(run.ok()) << run.out;
  const json got = json::parse(run.out);

  const json names = {"name", "country_na", "région_ad", "pop_est", "ratio", "gdp", "founded"};
  const json records = json::parse(R"([
    ["Fiji", ")" + kLongText + R"(", "Océanie", 906.5, 0.30000000000000004, 9007199254740991, "1970-10-10"],
    ["São Tomé and Príncipe", "Democratic Republic of São Tomé and Príncipe", "Afrique", 58005463.0, 1e-7,
     -123456789012345, "1975-07-12"],
    ["Côte d'Ivoire", "", "Afrique de l'Ouest", -0.25, 123456.789, 0, null]])");
  for (const char* reader : {"pyshp", "gdal"}) {
    SCOPED_TRACE(reader);
    EXPECT_EQ(got[reader]["fields"], names);
    ASSERT_EQ(got[reader]["records"].size(), 3u);
    for (size_t r = 0; r < 3; ++r)
      for (size_t c = 0; c < names.size(); ++c) {
        json want = records[r][c];
        // A null text reads back as the empty text in dBase.
        if (r == 2 && c == 1 && got[reader]["records"][r][c].is_null()) want = nullptr;
        EXPECT_EQ(got[reader]["records"][r][c], want) << "record " << r << " field " << names[c];
      }
  }
  EXPECT_EQ(got["gdal"]["dtypes"][3], "float64");
  EXPECT_EQ(got["gdal"]["dtypes"][4], "float64");
  EXPECT_EQ(got["gdal"]["dtypes"][5], "int64");
  EXPECT_EQ(got["gdal"]["dtypes"][6], "datetime64[D]");
}

}  // namespace
