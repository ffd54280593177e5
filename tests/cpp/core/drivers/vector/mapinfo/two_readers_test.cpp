// The core's MIF/MID driver and the vector library's reader give the same
// fields, values and geometries for one pair as GDAL writes it (style
// clauses, LargeInt, Date and DateTime digits), and each reads the other's
// pairs with the same values. (The core holds polygon rings open, the
// library closed; rings are compared open.)
#include <gtest/gtest.h>

#include <optional>

#include "core/drivers/vector/mapinfo/mif.h"
#include "vector_lib/mapinfo/mapinfo.h"

namespace gorvex::drivers::mapinfo {
namespace {

using kxvector::Layer;

// The core holds polygon rings open, the library closed: the same ring.
std::optional<kxvector::Geometry> open_rings(std::optional<kxvector::Geometry> g) {
  auto open = [](kxvector::Polygon& p) {
    auto drop = [](kxvector::Ring& r) {
      if (r.size() > 1 && r.front() == r.back()) r.pop_back();
    };
    drop(p.exterior);
    for (auto& h : p.interiors) drop(h);
  };
  if (g && g->is<kxvector::Polygon>()) open(g->as<kxvector::Polygon>());
  if (g && g->is<kxvector::MultiPolygon>())
    for (auto& p : g->as<kxvector::MultiPolygon>().polygons) open(p);
  return g;
}

void expect_same(const Layer& a, const Layer& b, const std::string& what) {
  ASSERT_EQ(a.schema.size(), b.schema.size()) << what;
  for (size_t k = 0; k < a.schema.size(); ++k) {
    EXPECT_EQ(a.schema.field(k).name, b.schema.field(k).name) << what;
    EXPECT_EQ(a.schema.field(k).field_type, b.schema.field(k).field_type) << what << " " << a.schema.field(k).name;
  }
  ASSERT_EQ(a.features.size(), b.features.size()) << what;
  for (size_t f = 0; f < a.features.size(); ++f) {
    EXPECT_EQ(open_rings(a.features[f].geometry), open_rings(b.features[f].geometry)) << what << " [" << f << "]";
    for (size_t k = 0; k < a.schema.size(); ++k)
      EXPECT_EQ(a.features[f].get(k), b.features[f].get(k)) << what << " [" << f << "]." << a.schema.field(k).name;
  }
}

constexpr const char* kMif = R"(Version 450
Charset "Neutral"
Delimiter ","
CoordSys Earth Projection 1, 104
Columns 6
  name Char(254)
  big LargeInt
  small Integer
  real Float
  day Date
  stamp DateTime
Data

Region  2
  5
0 0
10 0
10 10
0 10
0 0
  4
2 2
4 2
4 4
2 2
    Pen (1,2,0)
    Brush (2,16777215,16777215)
Point 1.5 -2.25
    Symbol (35,0,12)
Pline 3
0 0
1 1
2 0
    Pen (1,2,0)
)";

constexpr const char* kMid =
    "\"Zürich \"\"q\"\", b\",1099511627777,-2147483648,0.1,12910801,20240131123456789\n"
    "\"東京\",-3000000000,7,1e300,,20240131123456000\n"
    "\"\",9007199254740993,,-0.5,20240229,\n";

TEST(MifTwoReaders, SameFieldsValuesAndGeometriesOnTheSameBytes) {
  auto core = parse(kMif, std::string_view(kMid), "pair");
  ASSERT_TRUE(core.ok()) << core.error().text();
  auto lib = kxvector::mapinfo::parse_pair_str(kMif, kMid);
  ASSERT_TRUE(lib.ok()) << lib.error().text();
  expect_same(core.value(), lib.value(), "GDAL-style pair");
  const Layer& l = lib.value();
  EXPECT_EQ(l.features[0].get(1), kxvector::FieldValue::integer(1099511627777));
  EXPECT_EQ(l.features[0].get(4), kxvector::FieldValue::date("1291-08-01"));
  EXPECT_EQ(l.features[0].get(5), kxvector::FieldValue::date_time("2024-01-31T12:34:56.789"));
  EXPECT_EQ(l.features[1].get(5), kxvector::FieldValue::date_time("2024-01-31T12:34:56"));
  EXPECT_EQ(l.features[2].get(1), kxvector::FieldValue::integer(9007199254740993));
}

TEST(MifTwoReaders, EachReadsWhatTheOtherWrites) {
  auto source = kxvector::mapinfo::parse_pair_str(kMif, kMid);
  ASSERT_TRUE(source.ok()) << source.error().text();
  const Layer& l = source.value();

  auto lib_texts = kxvector::mapinfo::to_pair_string(l);
  ASSERT_TRUE(lib_texts.ok()) << lib_texts.error().text();
  EXPECT_NE(lib_texts.value().first.find("  big LargeInt\n  small Integer\n"), std::string::npos);
  auto core_of_lib = parse(lib_texts.value().first, std::string_view(lib_texts.value().second), "pair");
  ASSERT_TRUE(core_of_lib.ok()) << core_of_lib.error().text();
  expect_same(l, core_of_lib.value(), "library pair, core reader");

  const MifTexts core_texts = to_texts(l);
  auto lib_of_core = kxvector::mapinfo::parse_pair_str(core_texts.mif, core_texts.mid);
  ASSERT_TRUE(lib_of_core.ok()) << lib_of_core.error().text();
  expect_same(l, lib_of_core.value(), "core pair, library reader");
}

}  // namespace
}  // namespace gorvex::drivers::mapinfo
