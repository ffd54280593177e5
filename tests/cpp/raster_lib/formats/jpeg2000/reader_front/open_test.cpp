#include <gtest/gtest.h>

#include <string>

#include "codestream_fixtures.h"
#include "raster_lib/formats/jpeg2000_core/geo_meta/crs_info.h"
#include "raster_lib/formats/jpeg2000_core/geo_meta/geojp2_writer.h"
#include "raster_lib/formats/jpeg2000_core/reader/open.h"
#include "support/file_io.h"
#include "support/temp_dir.h"

using namespace j2k_fixture;
namespace geo = kxraster::formats::jpeg2000_core::geo_meta;

namespace {

class GeoJp2Open : public ::testing::Test {
 protected:
  j2k::Jp2Result<j2k::GeoJp2> open_bytes(const Bytes& file) {
    const std::string path = dir_.file("f" + std::to_string(n_++) + ".jp2");
    EXPECT_TRUE(gorvex_test::write_bytes(path, file));
    return j2k::GeoJp2::open(path);
  }
  gorvex_test::TempDir dir_{"j2k-open"};
  int n_ = 0;
};

const Bytes kCodestream = cat({main_header(30, 20, 3), tile_part(0, 0, 1, {0x80})});

Bytes geojp2_box(const std::optional<std::array<double, 6>>& t, uint16_t epsg, std::optional<double> nodata) {
  Bytes out;
  j2k::write_uuid_box(out, geo::kGeoJp2Uuid, geo::build_geojp2_payload(t, epsg, geo::is_geographic_epsg(epsg) ? 2 : 1, nodata));
  return out;
}

const std::string kGml =
    "<gml:FeatureCollection><gml:RectifiedGrid><gml:limits><gml:GridEnvelope><gml:low>0 0</gml:low>"
    "<gml:high>29 19</gml:high></gml:GridEnvelope></gml:limits><gml:origin><gml:Point srsName=\"urn:ogc:def:crs:EPSG::32631\">"
    "<gml:pos>1000.5 2000.5</gml:pos></gml:Point></gml:origin><gml:offsetVector>1 0</gml:offsetVector>"
    "<gml:offsetVector>0 -1</gml:offsetVector></gml:RectifiedGrid></gml:FeatureCollection>";

}  // namespace

TEST_F(GeoJp2Open, RawCodestreamAndJp2File) {
  auto raw = open_bytes(kCodestream);
  ASSERT_TRUE(raw.ok()) << raw.error().text();
  EXPECT_EQ(raw->width, 30u);
  EXPECT_EQ(raw->codestream, kCodestream);
  EXPECT_FALSE(raw->georeferencing);

  const Bytes file = cat({jp2_start(), jp2_header(30, 20, 3, 7, j2k::ColorSpace::Srgb), box(j2k::box::kCodestream, kCodestream)});
  auto jp2 = open_bytes(file);
  ASSERT_TRUE(jp2.ok()) << jp2.error().text();
  EXPECT_EQ(jp2->codestream, kCodestream);
  EXPECT_EQ(jp2->color_space, j2k::ColorSpace::Srgb);
  EXPECT_EQ(jp2->components, 3);
  // A two-byte file starting FF 4F is a codestream without SIZ.
  auto two = open_bytes({0xFF, 0x4F});
  ASSERT_FALSE(two.ok());
  EXPECT_EQ(two.error().text(), "Invalid codestream at offset 0: Missing SIZ marker");
}

TEST_F(GeoJp2Open, Georeferencing) {
  const std::array<double, 6> t = {500000, 30, 0, 4200000, 0, -30};
  const Bytes gml_box = box(j2k::box::kXml, text_bytes(kGml));
  const Bytes cs_box = box(j2k::box::kCodestream, kCodestream);
  const Bytes head = cat({jp2_start(), jp2_header(30, 20, 3)});
  // A GeoJP2 box wins over GML wherever it stands.
  auto both = open_bytes(cat({head, gml_box, geojp2_box(t, 32633, -9999.0), cs_box}));
  ASSERT_TRUE(both.ok()) << both.error().text();
  ASSERT_TRUE(both->georeferencing);
  EXPECT_EQ(both->georeferencing->geo_transform, t);
  EXPECT_EQ(both->georeferencing->epsg, 32633);
  EXPECT_EQ(both->georeferencing->nodata, -9999.0);
  // Without it, the first XML box that reads as GML; others are passed over,
  // also inside association boxes.
  const Bytes asoc = box(j2k::box::kAssociation, cat({box(j2k::box_type("lbl "), text_bytes("gml.data")),
                                                      box(j2k::box::kXml, text_bytes("<other/>")), gml_box}));
  auto gml = open_bytes(cat({head, box(j2k::box::kXml, Bytes{0xC3, 0x28}), asoc, cs_box}));
  ASSERT_TRUE(gml.ok()) << gml.error().text();
  ASSERT_TRUE(gml->georeferencing);
  EXPECT_EQ(gml->georeferencing->geo_transform, (std::array<double, 6>{1000, 1, 0, 2001, 0, -1}));
  EXPECT_EQ(gml->georeferencing->epsg, 32631);
  // A UTF-16 box is read in its encoding.
  std::string utf16 = "\xFF\xFE";
  for (const char c : kGml) utf16 += std::string{c, '\0'};
  auto wide = open_bytes(cat({head, box(j2k::box::kXml, text_bytes(utf16)), cs_box}));
  ASSERT_TRUE(wide.ok()) << wide.error().text();
  ASSERT_TRUE(wide->georeferencing);
  EXPECT_EQ(wide->georeferencing->epsg, 32631);
  // Other UUIDs are ignored.
  Bytes other;
  std::array<uint8_t, 16> id{};
  j2k::write_uuid_box(other, id, Bytes{1, 2, 3});
  auto plain = open_bytes(cat({head, other, cs_box}));
  ASSERT_TRUE(plain.ok());
  EXPECT_FALSE(plain->georeferencing);
}

TEST_F(GeoJp2Open, BadFiles) {
  const Bytes head = cat({jp2_start(), jp2_header(30, 20, 3)});
  const Bytes cs_box = box(j2k::box::kCodestream, kCodestream);
  Bytes bad_geo;
  j2k::write_uuid_box(bad_geo, geo::kGeoJp2Uuid, Bytes{'X', 'X', 42, 0, 8, 0, 0, 0});
  Bytes deep = box(j2k::box::kXml, text_bytes("<a/>"));
  for (int i = 0; i < 40; ++i) deep = box(j2k::box::kAssociation, deep);
  Bytes ftyp_first;
  j2k::write_file_type(ftyp_first);
  const struct { const char* name; Bytes file; std::string text; } cases[] = {
      {"empty file", {}, "Not a JPEG 2000 file: empty file"},
      {"not a signature", cat({ftyp_first, cs_box}), "Not a JPEG 2000 file: Expected signature box 'jP  ', found 'ftyp'"},
      {"truncated box", cat({head, Bytes{0, 0, 1, 0, 'j', 'p', '2', 'c', 1, 2}}), "I/O error: failed to fill whole buffer"},
      {"no image header", cat({jp2_start(), cs_box}), "Invalid JP2 box 'jp2h': Missing ihdr sub-box"},
      {"no codestream", head, "Invalid JP2 box 'jp2c': Missing codestream box"},
      {"short ihdr", cat({jp2_start(), box(j2k::box::kJp2Header, box(j2k::box::kImageHeader, Bytes(13, 0))), cs_box}),
       "Invalid JP2 box 'ihdr': payload too short: 13 bytes"},
      {"bad colr", cat({head, box(j2k::box::kJp2Header, box(j2k::box::kColourSpec, Bytes{1, 0, 0, 0})), cs_box}),
       "Invalid JP2 box 'colr': enumerated colourspace truncated"},
      {"short uuid", cat({head, box(j2k::box::kUuid, Bytes(15, 0)), cs_box}), "Invalid JP2 box 'uuid': UUID box too short"},
      {"broken GeoJP2", cat({head, bad_geo, cs_box}), "Invalid GeoJP2 metadata: unknown byte order in mini-TIFF"},
      {"codestream without SOC", cat({head, box(j2k::box::kCodestream, Bytes{0, 0, 0})}),
       "Invalid codestream at offset 0: Missing SOC marker"},
      {"nesting too deep", cat({head, deep, cs_box}), "Invalid JP2 box 'asoc': boxes nested more than 32 levels deep"},
  };
  for (const auto& c : cases) {
    auto r = open_bytes(c.file);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().text(), c.text) << c.name;
  }
}

TEST_F(GeoJp2Open, MissingFileIsAnIoError) {
  auto r = j2k::GeoJp2::open(dir_.file("absent.jp2"));
  ASSERT_FALSE(r.ok());
  ASSERT_NE(r.error().io_error(), nullptr);
  EXPECT_TRUE(r.error().io_error()->is_not_found());
  EXPECT_EQ(r.error().text(), "I/O error: No such file or directory (os error 2)");
  auto dir = j2k::GeoJp2::open(dir_.path());
  ASSERT_FALSE(dir.ok());
  EXPECT_EQ(dir.error().kind(), j2k::Jp2Error::Kind::Io);
}

TEST(CollectMetadata, LaterBoxesReplaceEarlierOnesAtAnyDepth) {
  std::vector<j2k::RawBox> boxes;
  const auto add = [&](const Bytes& framed) {
    auto listed = j2k::BoxReader(framed).read_all();
    ASSERT_TRUE(listed.ok());
    for (auto& b : *listed) boxes.push_back(std::move(b));
  };
  add(jp2_header(10, 10, 1));
  add(box(j2k::box::kXml, text_bytes("<first/>")));
  add(box(j2k::box::kCodestream, {1}));
  add(box(j2k::box::kAssociation, cat({box(j2k::box::kXml, text_bytes("<second/>")), box(j2k::box::kCodestream, {2, 2}),
                                       jp2_header(20, 5, 3)})));
  j2k::BoxMetadata meta;
  ASSERT_TRUE(j2k::collect_metadata_from_boxes(boxes, meta).ok());
  ASSERT_TRUE(meta.image_header);
  EXPECT_EQ(meta.image_header->width, 20u);
  EXPECT_EQ(meta.image_header->components, 3);
  EXPECT_EQ(meta.xml, (std::vector<std::string>{"<first/>", "<second/>"}));
  EXPECT_EQ(meta.codestream, (Bytes{2, 2}));
  EXPECT_FALSE(meta.georeferencing);
}
