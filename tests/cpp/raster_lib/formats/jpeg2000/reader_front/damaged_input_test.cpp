// Every truncation and many single-byte corruptions of a complete file must
// end in a value or a clear error from the front end, never in a crash, a
// hang or an allocation the file's size does not justify.
#include <gtest/gtest.h>

#include <string>

#include "codestream_fixtures.h"
#include "raster_lib/formats/jpeg2000_core/geo_meta/crs_info.h"
#include "raster_lib/formats/jpeg2000_core/geo_meta/geojp2_writer.h"
#include "raster_lib/formats/jpeg2000_core/reader/open.h"

using namespace j2k_fixture;
namespace geo = kxraster::formats::jpeg2000_core::geo_meta;

namespace {

Bytes sample_file() {
  j2k::Siz s = siz(40, 30, 2);
  s.xtsiz = 32;
  j2k::Cod tile_cod;
  tile_cod.levels = 1;
  const Bytes cs = cat({soc(), bytes_of(s), bytes_of(j2k::Cod{}), bytes_of(j2k::Qcd::scalar_expounded(5, 8, 35.0f)),
                        tile_part(0, 0, 2, {1, 2, 3}, bytes_of(tile_cod)), tile_part(1, 0, 1, {4, 5}),
                        tile_part(0, 1, 2, {6}, segment(j2k::marker::kPpt, {0, 1})), eoc()});
  Bytes uuid;
  j2k::write_uuid_box(uuid, geo::kGeoJp2Uuid,
                      geo::build_geojp2_payload(std::array<double, 6>{10, 1, 0, 20, 0, -1}, 32633, 1, -1.5));
  const std::string gml =
      "<gml:RectifiedGrid><gml:low>0 0</gml:low><gml:pos>1 2</gml:pos><gml:offsetVector>1 0</gml:offsetVector>"
      "<gml:offsetVector>0 -1</gml:offsetVector></gml:RectifiedGrid>";
  return cat({jp2_start(), jp2_header(40, 30, 2), uuid,
              box(j2k::box::kAssociation, box(j2k::box::kXml, text_bytes(gml))), box(j2k::box::kCodestream, cs)});
}

// Opens the bytes and lists the tile-parts; true when both succeeded.
bool exercise(const Bytes& file) {
  auto g = j2k::GeoJp2::from_file_bytes(file);
  if (!g.ok()) {
    EXPECT_FALSE(g.error().text().empty());
    return false;
  }
  auto parts = g->parse_tile_parts();
  if (!parts.ok()) return false;
  for (const j2k::TilePartInfo& p : *parts) {
    EXPECT_LE(p.data_start, p.data_end);
    EXPECT_LE(p.data_end, g->codestream.size());
  }
  return true;
}

}  // namespace

TEST(DamagedInput, TruncationsAndByteFlips) {
  const Bytes file = sample_file();
  ASSERT_TRUE(exercise(file));
  auto whole = j2k::GeoJp2::from_file_bytes(file);
  ASSERT_TRUE(whole.ok());
  EXPECT_TRUE(whole->georeferencing && whole->georeferencing->nodata == -1.5);
  EXPECT_EQ(whole->parse_tile_parts()->size(), 3u);

  for (size_t n = 0; n < file.size(); ++n) exercise(Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(n)));
  for (size_t i = 0; i < file.size(); ++i) {
    for (uint8_t x : {0x01, 0x80, 0xFF}) {
      Bytes bad = file;
      bad[i] ^= x;
      exercise(bad);
    }
  }
  // The codestream alone, cut and flipped the same way.
  const Bytes cs = whole->codestream;
  for (size_t n = 0; n < cs.size(); ++n) exercise(Bytes(cs.begin(), cs.begin() + static_cast<std::ptrdiff_t>(n)));
  for (size_t i = 0; i < cs.size(); ++i) {
    Bytes bad = cs;
    bad[i] ^= 0xFF;
    exercise(bad);
  }
}
