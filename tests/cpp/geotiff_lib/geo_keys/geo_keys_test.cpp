#include "geotiff_lib/geo_keys/geo_keys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kxgeotiff {
namespace {

TEST(GeoKeyDirectory, ParseRejectsMalformedDirectoriesWithTheirTexts) {
  struct Case {
    std::vector<uint16_t> words;
    std::vector<double> doubles;
    std::string ascii;
    std::string text;
  };
  const std::vector<Case> cases = {
      {{1, 1, 0}, {}, "", "GeoKeyDirectory must have at least 4 header words"},
      {{1, 1, 0, 2, 1024, 0, 1, 1}, {}, "", "Directory claims 2 keys but only 4 words available"},
      {{1, 1, 0, 1, 2057, 34736, 2, 1}, {1.0, 2.0}, "", "GeoKey 2057: double offset 1 + count 2 out of range (2)"},
      {{1, 1, 0, 1, 3073, 34737, 5, 0}, {}, "UTM|", "GeoKey 3073: ASCII offset 0 + count 5 out of range (4)"},
      {{1, 1, 0, 1, 3073, 33550, 1, 0}, {}, "", "GeoKey 3073: unknown tiff_tag_location 33550"},
      // The first failing key ends the parse.
      {{1, 1, 0, 2, 1024, 9, 1, 1, 1025, 8, 1, 1}, {}, "", "GeoKey 1024: unknown tiff_tag_location 9"},
  };
  for (const Case& c : cases) {
    auto r = GeoKeyDirectory::parse(c.words, c.doubles, c.ascii);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error().kind(), GeoTiffError::Kind::InvalidGeoKey);
    EXPECT_EQ(r.error().text(), "Invalid GeoKey directory: " + c.text);
  }
}

TEST(GeoKeyDirectory, ParseReadsEveryLocationAndKeepsFileOrder) {
  // Words after the last key are ignored; the count word of a Short key is
  // not examined.
  const std::vector<uint16_t> words = {1, 2, 3, 4, 3072, 0, 99, 32633, 1024, 0, 1, 1, 2057, 34736, 2, 1,
                                       3073, 34737, 7, 4, 77, 88};
  const std::vector<double> doubles = {0.0, 6378137.0, 298.257223563};
  auto dir = GeoKeyDirectory::parse(words, doubles, std::string("UTM|WGS 84|\0\0", 13));
  ASSERT_TRUE(dir.ok()) << dir.error().text();
  EXPECT_EQ(dir->version, 1);
  EXPECT_EQ(dir->key_revision, 2);
  EXPECT_EQ(dir->minor_revision, 3);
  const std::vector<GeoKeyEntry> expected = {
      {3072, uint16_t{32633}},
      {1024, uint16_t{1}},
      {2057, std::vector<double>{6378137.0, 298.257223563}},
      {3073, std::string("WGS 84")},
  };
  EXPECT_EQ(dir->entries, expected);
  ASSERT_NE(dir->get(1024), nullptr);
  EXPECT_EQ(dir->get(1024)->short_value(), 1);
  EXPECT_EQ(dir->get(2057)->short_value(), std::nullopt);
  EXPECT_EQ(dir->get(2048), nullptr);
}

TEST(GeoKeyDirectory, AsciiSlicesLoseTrailingBarsThenNuls) {
  struct Case {
    std::string ascii;
    uint16_t count;
    std::string value;
  };
  const std::vector<Case> cases = {
      {"WGS 84|", 7, "WGS 84"},
      {std::string("ab||\0", 5), 5, "ab||"},  // NULs go after the bars, so these bars stay
      {std::string("ab\0||", 5), 5, "ab"},
      {"", 0, ""},
      // A slice that ends inside a two-byte character gives U+FFFD, never
      // invalid UTF-8.
      {"caf\xC3\xA9|", 4, "caf\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    const std::vector<uint16_t> words = {1, 1, 0, 1, 3073, 34737, c.count, 0};
    auto dir = GeoKeyDirectory::parse(words, {}, c.ascii);
    ASSERT_TRUE(dir.ok()) << dir.error().text();
    EXPECT_EQ(std::get<std::string>(dir->entries[0].value), c.value);
  }
}

TEST(GeoKeyDirectory, EncodesEachKindAndParsesBackTheSameEntries) {
  GeoKeyDirectory dir{1, 1, 0,
                      {{1024, uint16_t{1}}, {3073, std::string("UTM")}, {2057, std::vector<double>{6378137.0}}}};
  auto enc = dir.encode();
  ASSERT_TRUE(enc.ok());
  EXPECT_EQ(enc->directory,
            (std::vector<uint16_t>{1, 1, 0, 3, 1024, 0, 1, 1, 3073, 34737, 4, 0, 2057, 34736, 1, 0}));
  EXPECT_EQ(enc->doubles, (std::vector<double>{6378137.0}));
  EXPECT_EQ(enc->ascii, "UTM|");
  auto back = GeoKeyDirectory::parse(enc->directory, enc->doubles, enc->ascii);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, dir);

  // Second parameters of each kind start where the first ended.
  GeoKeyDirectory two{1, 1, 0,
                      {{3073, std::string("a")}, {2049, std::string("bc")}, {2057, std::vector<double>{1, 2}},
                       {2058, std::vector<double>{3}}}};
  auto enc2 = two.encode();
  ASSERT_TRUE(enc2.ok());
  EXPECT_EQ(enc2->directory, (std::vector<uint16_t>{1, 1, 0, 4, 3073, 34737, 2, 0, 2049, 34737, 3, 2, 2057, 34736,
                                                    2, 0, 2058, 34736, 1, 2}));
  EXPECT_EQ(enc2->ascii, "a|bc|");
  auto back2 = GeoKeyDirectory::parse(enc2->directory, enc2->doubles, enc2->ascii);
  ASSERT_TRUE(back2.ok());
  EXPECT_EQ(*back2, two);
}

TEST(GeoKeyDirectory, EncodeRefusesWhatSixteenBitWordsCannotHold) {
  GeoKeyDirectory long_text{1, 1, 0, {{3073, std::string(70000, 'x')}}};
  auto r = long_text.encode();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), GeoTiffError::Kind::InvalidGeoKey);
  GeoKeyDirectory many_doubles{1, 1, 0, {{2057, std::vector<double>(65536, 1.0)}}};
  EXPECT_FALSE(many_doubles.encode().ok());
  GeoKeyDirectory at_limit{1, 1, 0, {{2057, std::vector<double>(65535, 1.0)}}};
  EXPECT_TRUE(at_limit.encode().ok());
}

TEST(GeoKeyBuilder, BuildsEpsgKeySetsInKeyOrder) {
  const auto projected = GeoKeyBuilder().projected_epsg(32633).build();
  EXPECT_EQ(projected.entries,
            (std::vector<GeoKeyEntry>{{1024, uint16_t{1}}, {1025, uint16_t{1}}, {3072, uint16_t{32633}}}));
  EXPECT_EQ(projected.version, 1);
  EXPECT_EQ(projected.key_revision, 1);
  EXPECT_EQ(projected.minor_revision, 0);
  const auto geographic = GeoKeyBuilder().geographic_epsg(4326).build();
  EXPECT_EQ(geographic.entries,
            (std::vector<GeoKeyEntry>{{1024, uint16_t{2}}, {1025, uint16_t{1}}, {2048, uint16_t{4326}}}));
  // Only appends: two calls leave six entries.
  GeoKeyBuilder b;
  b = b.projected_epsg(32633);
  b = std::move(b).geographic_epsg(4326);
  EXPECT_EQ(b.entries().size(), 6u);
}

}  // namespace
}  // namespace kxgeotiff
