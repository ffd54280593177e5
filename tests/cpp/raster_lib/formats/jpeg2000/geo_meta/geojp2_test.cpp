#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "raster_lib/formats/jpeg2000_core/geo_meta/geojp2_reader.h"
#include "raster_lib/formats/jpeg2000_core/geo_meta/geojp2_writer.h"

namespace geo = kxraster::formats::jpeg2000_core::geo_meta;
using Bytes = std::vector<uint8_t>;
using Transform = std::array<double, 6>;

namespace {

uint16_t le16(const Bytes& b, size_t at) { return static_cast<uint16_t>(b[at] | (b[at + 1] << 8)); }
uint32_t le32(const Bytes& b, size_t at) { return le16(b, at) | (uint32_t{le16(b, at + 2)} << 16); }
double le_f64(const Bytes& b, size_t at) { return std::bit_cast<double>(uint64_t{le32(b, at)} | (uint64_t{le32(b, at + 4)} << 32)); }

struct Entry {
  uint16_t tag, type;
  uint32_t count, value;
};

std::vector<Entry> entries(const Bytes& p) {
  std::vector<Entry> out;
  const uint32_t ifd = le32(p, 4);
  for (uint16_t i = 0; i < le16(p, ifd); ++i) {
    const size_t e = ifd + 2 + 12 * i;
    out.push_back({le16(p, e), le16(p, e + 2), le32(p, e + 4), le32(p, e + 8)});
  }
  return out;
}

const Transform kUtm = {500000, 30, 0, 4200000, 0, -30};

// A big-endian mini TIFF: the same tags as the writer's little-endian one.
class BigEndianTiff {
 public:
  void add(uint16_t tag, uint16_t type, uint32_t count, Bytes data) { tags_.push_back({tag, type, count, std::move(data)}); }
  static Bytes doubles(std::initializer_list<double> v) {
    Bytes out;
    for (double d : v) {
      const uint64_t u = std::bit_cast<uint64_t>(d);
      for (int s = 56; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(u >> s));
    }
    return out;
  }
  static Bytes shorts(std::initializer_list<uint16_t> v) {
    Bytes out;
    for (uint16_t s : v) out.insert(out.end(), {static_cast<uint8_t>(s >> 8), static_cast<uint8_t>(s)});
    return out;
  }
  Bytes build() const {
    Bytes out = {'M', 'M', 0, 42, 0, 0, 0, 8};
    put16(out, static_cast<uint16_t>(tags_.size()));
    uint32_t block = 8 + 2 + 12 * static_cast<uint32_t>(tags_.size()) + 4;
    Bytes blocks;
    for (const auto& t : tags_) {
      put16(out, t.tag);
      put16(out, t.type);
      put32(out, t.count);
      if (t.data.size() <= 4) {
        Bytes v = t.data;
        v.resize(4, 0);
        out.insert(out.end(), v.begin(), v.end());
      } else {
        put32(out, block + static_cast<uint32_t>(blocks.size()));
        blocks.insert(blocks.end(), t.data.begin(), t.data.end());
      }
    }
    put32(out, 0);
    out.insert(out.end(), blocks.begin(), blocks.end());
    return out;
  }

 private:
  static void put16(Bytes& o, uint16_t v) { o.insert(o.end(), {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)}); }
  static void put32(Bytes& o, uint32_t v) {
    put16(o, static_cast<uint16_t>(v >> 16));
    put16(o, static_cast<uint16_t>(v));
  }
  struct Tag {
    uint16_t tag, type;
    uint32_t count;
    Bytes data;
  };
  std::vector<Tag> tags_;
};

}  // namespace

// The entry of `tag`, or a zero entry.
Entry entry_of(const Bytes& p, uint16_t tag) {
  for (const Entry& e : entries(p))
    if (e.tag == tag) return e;
  return {};
}

TEST(GeoJp2Payload, UtmTransformEpsgAndNodata) {
  const Bytes p = geo::build_geojp2_payload(kUtm, 32633, 1, -9999.0);
  ASSERT_EQ(Bytes(p.begin(), p.begin() + 8), (Bytes{'I', 'I', 42, 0, 8, 0, 0, 0}));
  const auto e = entries(p);
  // A baseline one-cell image (TIFF readers refuse the payload without
  // these), then the georeferencing; tags ascend, blocks sit at even offsets.
  const uint16_t want[] = {256, 257, 258, 259, 262, 273, 277, 278, 279, 33550, 33922, 34735, 42113};
  ASSERT_EQ(e.size(), std::size(want));
  for (size_t i = 0; i < e.size(); ++i) {
    EXPECT_EQ(e[i].tag, want[i]);
    if (e[i].count * (e[i].type == 12 ? 8u : e[i].type == 3 ? 2u : e[i].type == 4 ? 4u : 1u) > 4)
      EXPECT_EQ(e[i].value % 2, 0u) << e[i].tag;
  }
  for (uint16_t tag : {256, 257, 259, 262, 277, 278}) EXPECT_EQ(entry_of(p, tag).value, 1u) << tag;
  EXPECT_EQ(entry_of(p, 258).value, 8u);
  EXPECT_EQ(entry_of(p, 279).value, 1u);
  EXPECT_EQ(entry_of(p, 273).value, p.size() - 1) << "the cell is the last byte";
  const size_t scale = entry_of(p, 33550).value, tie = entry_of(p, 33922).value, dir = entry_of(p, 34735).value;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(le_f64(p, scale + 8 * i), (std::array<double, 3>{30, 30, 0})[i]);
  const double ties[] = {0, 0, 0, 500000, 4200000, 0};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(le_f64(p, tie + 8 * i), ties[i]);
  const uint16_t keys[] = {1, 1, 0, 3, 1024, 0, 1, 1, 1025, 0, 1, 1, 3072, 0, 1, 32633};
  for (int i = 0; i < 16; ++i) EXPECT_EQ(le16(p, dir + 2 * i), keys[i]) << i;
  EXPECT_EQ(std::string(p.begin() + entry_of(p, 42113).value, p.begin() + entry_of(p, 42113).value + 6),
            std::string("-9999\0", 6));

  auto back = geo::parse_geojp2_payload(p);
  ASSERT_TRUE(back.ok()) << back.error().text();
  EXPECT_EQ(back->geo_transform, kUtm);
  EXPECT_EQ(back->nodata, -9999.0);
  EXPECT_EQ(back->epsg, 32633);
  EXPECT_EQ(back->model_type, 1);
  EXPECT_EQ(back->raster_type, 1);
  EXPECT_EQ(back->geo_keys.size(), 3u);
}

TEST(GeoJp2Payload, UserDefinedKeysKeepTheirDoublesAndText) {
  geo::GeoKeyBlock k;
  k.directory = {1, 1, 0, 3, 1024, 0, 1, 1, 1026, 34737, 5, 0, 3094, 34736, 1, 0};
  k.doubles = {42.5};
  k.ascii = "omer|";
  const Bytes p = geo::build_geojp2_payload(kUtm, k, std::nullopt);
  const Entry d = entry_of(p, 34736), a = entry_of(p, 34737);
  EXPECT_EQ(d.count, 1u);
  EXPECT_EQ(le_f64(p, d.value), 42.5);
  EXPECT_EQ(a.count, 6u);
  EXPECT_EQ(std::string(p.begin() + a.value, p.begin() + a.value + 6), std::string("omer|\0", 6));
  auto back = geo::parse_geojp2_payload(p);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->geo_keys.size(), 3u);
}

TEST(GeoJp2Payload, SmallForms) {
  // Neither transform nor nodata: the image tags and the directory with two keys.
  const Bytes bare = geo::build_geojp2_payload(std::nullopt, std::nullopt, 1, std::nullopt);
  ASSERT_EQ(entries(bare).size(), 10u);
  EXPECT_EQ(entry_of(bare, 34735).count, 12u);
  // Geographic codes use GeographicTypeGeoKey.
  const Bytes wgs = geo::build_geojp2_payload(Transform{-180, 0.5, 0, 90, 0, -0.5}, 4326, 2, std::nullopt);
  auto w = geo::parse_geojp2_payload(wgs);
  ASSERT_TRUE(w.ok());
  ASSERT_EQ(w->geo_keys.size(), 3u);
  EXPECT_EQ(w->geo_keys[2], (geo::GeoKey{2048, 0, 1, 4326}));
  EXPECT_EQ(w->model_type, 2);
  EXPECT_EQ(w->epsg, 4326);
  // A two-byte nodata text sits inline in the value field.
  const Bytes zero = geo::build_geojp2_payload(std::nullopt, std::nullopt, 1, 0.0);
  const Entry nd = entry_of(zero, 42113);
  EXPECT_EQ(nd.count, 2u);
  EXPECT_EQ(nd.value, 0x0030u);
  EXPECT_EQ(geo::parse_geojp2_payload(zero)->nodata, 0.0);
}

TEST(GeoJp2Payload, NodataTexts) {
  const struct { double v; const char* text; } cases[] = {
      {-9999, "-9999"}, {0.5, "0.5"}, {100000, "100000"}, {1e-7, "0.0000001"},
      {1e20, "100000000000000000000"}, {NAN, "NaN"}, {INFINITY, "inf"}, {-INFINITY, "-inf"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(geo::nodata_text(c.v), c.text);
    auto back = geo::parse_geojp2_payload(geo::build_geojp2_payload(std::nullopt, std::nullopt, 1, c.v));
    ASSERT_TRUE(back.ok());
    ASSERT_TRUE(back->nodata.has_value()) << c.text;
    if (std::isnan(c.v))
      EXPECT_TRUE(std::isnan(*back->nodata));
    else
      EXPECT_EQ(*back->nodata, c.v) << c.text;
  }
}

TEST(GeoJp2Payload, NodataTextParsing) {
  const struct { std::string text; std::optional<double> v; } cases[] = {
      {"1e3", 1000.0}, {"+2.5", 2.5}, {"Infinity", INFINITY}, {"-INF", -INFINITY}, {" 5", std::nullopt},
      {"5 ", std::nullopt}, {"abc", std::nullopt}, {"", std::nullopt}, {"+-1", std::nullopt}, {"1e999", INFINITY},
      {std::string("7\0\0", 3), 7.0},
  };
  for (const auto& c : cases) {
    geo::MiniTag t = geo::MiniTag::ascii(geo::geo_tag::kGdalNodata, c.text);
    BigEndianTiff be;  // reuse the big-endian builder: ASCII is byte order free
    be.add(t.tag, t.field_type, t.count, t.data);
    auto r = geo::parse_geojp2_payload(be.build());
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->nodata, c.v) << c.text;
  }
  BigEndianTiff nan_tiff;
  nan_tiff.add(42113, 2, 4, {'n', 'A', 'n', 0});
  EXPECT_TRUE(std::isnan(*geo::parse_geojp2_payload(nan_tiff.build())->nodata));
}

TEST(GeoJp2Payload, BigEndianReadsTheSame) {
  BigEndianTiff be;
  be.add(33550, 12, 3, BigEndianTiff::doubles({30, 30, 0}));
  be.add(33922, 12, 6, BigEndianTiff::doubles({0, 0, 0, 500000, 4200000, 0}));
  be.add(34735, 3, 16, BigEndianTiff::shorts({1, 1, 0, 3, 1024, 0, 1, 1, 1025, 0, 1, 1, 3072, 0, 1, 32633}));
  be.add(42113, 2, 6, {'-', '9', '9', '9', '9', 0});
  auto big = geo::parse_geojp2_payload(be.build());
  auto little = geo::parse_geojp2_payload(geo::build_geojp2_payload(kUtm, 32633, 1, -9999.0));
  ASSERT_TRUE(big.ok());
  ASSERT_TRUE(little.ok());
  EXPECT_EQ(*big, *little);
}

TEST(GeoJp2Payload, PartialAndDamagedTags) {
  {
    // Tiepoints without a pixel scale: no transform, keys kept.
    BigEndianTiff be;
    be.add(33922, 12, 3, BigEndianTiff::doubles({0, 0, 0}));
    be.add(34735, 3, 8, BigEndianTiff::shorts({1, 1, 0, 1, 1024, 0, 1, 2}));
    auto r = geo::parse_geojp2_payload(be.build());
    ASSERT_TRUE(r.ok());
    EXPECT_FALSE(r->geo_transform);
    EXPECT_EQ(r->model_type, 2);
  }
  {
    // Tiepoint (I, J) = (2, 3) moves the corner back by two columns and three rows.
    BigEndianTiff be;
    be.add(33550, 12, 2, BigEndianTiff::doubles({10, 5}));
    be.add(33922, 12, 6, BigEndianTiff::doubles({2, 3, 0, 1000, 2000, 0}));
    be.add(34264, 12, 16, BigEndianTiff::doubles({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}));  // no effect
    auto r = geo::parse_geojp2_payload(be.build());
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->geo_transform, (Transform{980, 10, 0, 2015, 0, -5}));
  }
  {
    // Directory data past the end, a key count beyond the values, a
    // directory of the wrong type: no error, just less information.
    Bytes p = geo::build_geojp2_payload(kUtm, 32633, 1, std::nullopt);
    // The directory block loses its last value.
    Bytes cut(p.begin(), p.begin() + entry_of(p, 34735).value + 2 * 16 - 2);
    auto r = geo::parse_geojp2_payload(cut);
    ASSERT_TRUE(r.ok());
    EXPECT_TRUE(r->geo_keys.empty());
    EXPECT_EQ(r->geo_transform, kUtm);

    BigEndianTiff be;
    be.add(34735, 3, 12, BigEndianTiff::shorts({1, 1, 0, 9, 1024, 0, 1, 1, 3072, 0, 1, 32634}));
    be.add(33550, 3, 2, BigEndianTiff::shorts({1, 1}));  // SHORT pixel scale is not used
    auto keys = geo::parse_geojp2_payload(be.build());
    ASSERT_TRUE(keys.ok());
    EXPECT_EQ(keys->geo_keys.size(), 2u);
    EXPECT_EQ(keys->epsg, 32634);
  }
  {
    // More entries announced than present: the visit stops at the payload's end.
    Bytes p = geo::build_geojp2_payload(std::nullopt, std::nullopt, 1, std::nullopt);
    p.resize(entry_of(p, 34735).value + 2 * 12);  // the directory's block ends the payload
    p[8] = 200;
    auto r = geo::parse_geojp2_payload(p);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->model_type, 1);
    // N = 0: nothing at all.
    p[8] = 0;
    EXPECT_EQ(*geo::parse_geojp2_payload(p), geo::CrsInfo{});
  }
}

TEST(GeoJp2Payload, StructuralFaults) {
  const struct { Bytes p; const char* text; } cases[] = {
      {{'I', 'I', 42, 0, 8, 0, 0}, "Invalid GeoJP2 metadata: payload too short"},
      {{'I', 'M', 42, 0, 8, 0, 0, 0, 0, 0}, "Invalid GeoJP2 metadata: unknown byte order in mini-TIFF"},
      {{'I', 'I', 42, 0, 9, 0, 0, 0, 0, 0}, "Invalid GeoJP2 metadata: IFD offset out of range"},
      {{'M', 'M', 0, 42, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0}, "Invalid GeoJP2 metadata: IFD offset out of range"},
  };
  for (const auto& c : cases) {
    auto r = geo::parse_geojp2_payload(c.p);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), c.text);
  }
}
