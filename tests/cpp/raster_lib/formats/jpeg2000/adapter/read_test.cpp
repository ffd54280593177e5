// formats::jpeg2000::read: OpenJPEG's files (with georeferencing boxes added
// here) and the codec's own layout as rasters: sample types, values,
// georeferencing, metadata pairs, standard-error lines and errors.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "../decode/opj_fixture.h"
#include "../legacy_layout/legacy_fixture.h"
#include "raster_lib/formats/jpeg2000/jpeg2000.h"
#include "raster_lib/formats/jpeg2000_core/boxes/box_types.h"
#include "raster_lib/formats/jpeg2000_core/boxes/box_writer.h"
#include "raster_lib/formats/jpeg2000_core/geo_meta/crs_info.h"
#include "raster_lib/formats/jpeg2000_core/geo_meta/geojp2_writer.h"
#include "raster_lib/registry/raster_registry.h"
#include "support/file_io.h"
#include "support/oracle_skip.h"
#include "support/temp_dir.h"

namespace j2k = kxraster::formats::jpeg2000_core;
namespace jp2 = kxraster::formats::jpeg2000;
using jp2_fixture::ImageSpec;
using kxraster::DataType;
using Bytes = std::vector<uint8_t>;

namespace {

Bytes box(uint32_t type, const Bytes& payload) {
  Bytes out;
  j2k::write_box(out, type, payload);
  return out;
}

Bytes geojp2_box(const std::array<double, 6>& t, std::optional<uint16_t> epsg, std::optional<double> nodata) {
  Bytes payload(j2k::geo_meta::kGeoJp2Uuid.begin(), j2k::geo_meta::kGeoJp2Uuid.end());
  const Bytes tiff = j2k::geo_meta::build_geojp2_payload(t, epsg, 1, nodata);
  payload.insert(payload.end(), tiff.begin(), tiff.end());
  return box(j2k::box::kUuid, payload);
}

// A GMLJP2 rectified grid of a projected CRS: origin at the first cell's centre.
Bytes gml_box(const std::array<double, 6>& t, uint16_t epsg) {
  auto num = [](double v) {
    char b[64];
    std::snprintf(b, sizeof b, "%.17g", v);
    return std::string(b);
  };
  const std::string text =
      "<gml:FeatureCollection><gml:RectifiedGrid dimension=\"2\"><gml:limits><gml:GridEnvelope><gml:low>0 0</gml:low>"
      "<gml:high>9 9</gml:high></gml:GridEnvelope></gml:limits><gml:origin><gml:Point srsName=\"urn:ogc:def:crs:EPSG::" +
      std::to_string(epsg) + "\"><gml:pos>" + num(t[0] + t[1] / 2) + " " + num(t[3] + t[5] / 2) +
      "</gml:pos></gml:Point></gml:origin><gml:offsetVector>" + num(t[1]) +
      " 0</gml:offsetVector><gml:offsetVector>0 " + num(t[5]) +
      "</gml:offsetVector></gml:RectifiedGrid></gml:FeatureCollection>";
  return box(j2k::box::kXml, Bytes(text.begin(), text.end()));
}

// Puts `extra` in front of the top-level codestream box of a JP2 file.
bool insert_before_codestream(const std::string& path, const Bytes& extra) {
  Bytes file = gorvex_test::read_bytes(path);
  size_t at = 0;
  while (at + 8 <= file.size()) {
    const uint32_t length = j2k::load_be32(file.data() + at), type = j2k::load_be32(file.data() + at + 4);
    if (type == j2k::box::kCodestream) {
      file.insert(file.begin() + std::ptrdiff_t(at), extra.begin(), extra.end());
      return gorvex_test::write_bytes(path, file);
    }
    if (length < 8) return false;
    at += length;
  }
  return false;
}

// Band-sequential samples of a raster as 64-bit integers.
std::vector<int64_t> samples_of(const kxraster::Raster& r) {
  std::vector<int64_t> out;
  for (size_t i = 0; i < r.cols * r.rows * r.bands; ++i) out.push_back(int64_t(r.data.get_f64(i)));
  return out;
}

std::string metadata_text(const kxraster::Raster& r) {
  std::string s;
  for (const auto& [k, v] : r.metadata) s += k + "=" + v + ";";
  return s;
}

}  // namespace

class Jpeg2000Read : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.ok());
    ::unsetenv("JPEG2000_DEBUG_NATIVE_HEAD");
  }
  gorvex_test::TempDir dir_{"jp2-adapter"};
};

TEST_F(Jpeg2000Read, OpenJpegFilesWithGeoreferencing) {
  if (!jp2_fixture::tools_present()) GORVEX_ORACLE_SKIP() << "opj_compress/opj_decompress are not installed";
  const std::array<double, 6> utm = {500000, 30, 0, 4200000, 0, -30};
  const std::array<double, 6> geographic = {10, 0.25, 0, 46, 0, -0.5};
  const struct {
    const char* name;
    ImageSpec image;
    std::vector<std::string> args;
    Bytes boxes;
    DataType type;
    std::string metadata;
    int tolerance;  // against opj_decompress's samples; 0 also means equal to the input
    std::array<double, 4> extent;  // x_min, y_min, cell x, cell y
    std::optional<uint32_t> epsg;
    double nodata;
  } cases[] = {
      // t3 = 4200000, t5 = -30, 100 rows: the south edge is 3000 below.
      {"grey lossless, GeoJP2", {40, 100, 1, 8}, {"-n", "3"}, geojp2_box(utm, 32633, 0.0), DataType::U8,
       "jpeg2000_compression=lossless;jpeg2000_color_space=greyscale;color_interpretation=gray;", 0,
       {500000, 4197000, 30, 30}, 32633, 0.0},
      {"rgb lossless (reversible colour transform), GMLJP2", {48, 40, 3, 8}, {"-n", "3"}, gml_box(utm, 32633),
       DataType::U8, "jpeg2000_compression=lossless;jpeg2000_color_space=srgb;color_interpretation=rgb;", 0,
       {500000, 4198800, 30, 30}, 32633, -9999},
      {"four components lossless, no georeferencing", {30, 20, 4, 8}, {"-n", "2"}, {}, DataType::U8,
       "jpeg2000_compression=lossless;", 0, {0, 0, 1, 1}, std::nullopt, -9999},
      {"grey lossy", {64, 48, 1, 8}, {"-I", "-n", "3"}, geojp2_box(utm, std::nullopt, -1.5), DataType::U8,
       "jpeg2000_compression=lossy;jpeg2000_color_space=greyscale;color_interpretation=gray;", 1,
       {500000, 4198560, 30, 30}, std::nullopt, -1.5},
      // OpenJPEG marks the irreversible colour transform with MCT 1.
      {"rgb lossy (irreversible colour transform)", {64, 48, 3, 8}, {"-I", "-n", "3"}, geojp2_box(geographic, 4326, {}),
       DataType::U8, "jpeg2000_compression=lossy;jpeg2000_color_space=srgb;color_interpretation=rgb;", 1,
       {10, 22, 0.25, 0.5}, 4326, -9999},
      {"four components lossy, GMLJP2", {30, 20, 4, 8}, {"-I", "-n", "2"}, gml_box(utm, 32633), DataType::U8,
       "jpeg2000_compression=lossy;", 1, {500000, 4199400, 30, 30}, 32633, -9999},
      // Sample types by depth and sign; signed samples keep their sign.
      {"signed 16", {30, 20, 1, 16, true}, {"-n", "2"}, {}, DataType::I16, "", 0, {0, 0, 1, 1}, std::nullopt, -9999},
      {"signed 12", {30, 20, 1, 12, true}, {"-n", "2"}, {}, DataType::I16, "", 0, {0, 0, 1, 1}, std::nullopt, -9999},
      {"signed 8", {30, 20, 1, 8, true}, {"-n", "2"}, {}, DataType::I8, "", 0, {0, 0, 1, 1}, std::nullopt, -9999},
      {"unsigned 12", {30, 20, 1, 12}, {"-n", "2"}, {}, DataType::U16, "", 0, {0, 0, 1, 1}, std::nullopt, -9999},
      {"unsigned 16", {30, 20, 2, 16}, {"-n", "2"}, {}, DataType::U16, "", 0, {0, 0, 1, 1}, std::nullopt, -9999},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto f = jp2_fixture::make_fixture(dir_.path(), std::string("f") + std::to_string(&c - cases), c.image,
                                             c.args, ".jp2");
    ASSERT_TRUE(f.has_value()) << "opj_compress or opj_decompress failed";
    if (!c.boxes.empty()) ASSERT_TRUE(insert_before_codestream(f->codestream, c.boxes));

    testing::internal::CaptureStderr();
    auto r = jp2::read(f->codestream);
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(r->cols, c.image.width);
    EXPECT_EQ(r->rows, c.image.height);
    EXPECT_EQ(r->bands, c.image.components);
    EXPECT_EQ(r->data_type, c.type);
    EXPECT_EQ(r->data.data_type(), c.type);
    EXPECT_EQ(metadata_text(*r).substr(0, c.metadata.size()), c.metadata);
    EXPECT_EQ(r->metadata.size(), 3u);
    EXPECT_DOUBLE_EQ(r->x_min, c.extent[0]);
    EXPECT_DOUBLE_EQ(r->y_min, c.extent[1]);
    EXPECT_DOUBLE_EQ(r->cell_size_x, c.extent[2]);
    EXPECT_DOUBLE_EQ(r->cell_size_y, c.extent[3]);
    EXPECT_EQ(r->crs.epsg, c.epsg);
    EXPECT_FALSE(r->crs.wkt);
    EXPECT_FALSE(r->crs.proj4);
    EXPECT_EQ(r->nodata, c.nodata);

    const std::vector<int64_t> got = samples_of(*r);
    ASSERT_EQ(got.size(), f->reference.size());
    int64_t worst = 0;
    for (size_t i = 0; i < got.size(); ++i) worst = std::max(worst, std::abs(got[i] - f->reference[i]));
    EXPECT_LE(worst, c.tolerance);
    if (c.tolerance == 0) EXPECT_EQ(got, std::vector<int64_t>(f->original.begin(), f->original.end()));
  }
}

// The codec's own layout through the format dispatcher: the raster type
// follows depth and sign, and signed samples keep their negative values
// (16-bit included); unsigned depths above 16 do not saturate.
TEST_F(Jpeg2000Read, SampleTypesThroughTheDispatcher) {
  using Formats = std::vector<std::pair<uint8_t, bool>>;
  const struct {
    Formats formats;  // depth and sign of each component
    DataType type;
  } cases[] = {
      {{{16, true}, {16, true}}, DataType::I16},
      {{{5, true}, {5, true}}, DataType::I8},
      {{{24, true}, {24, true}}, DataType::I32},
      {{{8, false}, {8, false}}, DataType::U8},
      {{{4, false}, {4, false}}, DataType::U16},
      {{{20, false}, {20, false}}, DataType::U32},
      // Mixed components: one type that holds them all, not component 0's.
      {{{8, false}, {12, false}}, DataType::U16},
      {{{8, false}, {8, true}}, DataType::I16},
      {{{6, true}, {16, false}}, DataType::I32},
      {{{12, true}, {8, false}}, DataType::I16},
  };
  for (const auto& c : cases) {
    std::string name;
    for (const auto& [bits, is_signed] : c.formats) name += std::to_string(bits) + (is_signed ? "s " : "u ");
    SCOPED_TRACE(name);
    legacy_fixture::Spec s;
    s.components = uint16_t(c.formats.size());
    s.formats = c.formats;
    s.bits = c.formats[0].first;
    const auto planes = legacy_fixture::make_planes(s);
    const std::string path = dir_.file("legacy" + std::to_string(&c - cases) + ".j2k");
    ASSERT_TRUE(gorvex_test::write_bytes(path, legacy_fixture::codestream(s, legacy_fixture::payload(s, planes))));
    testing::internal::CaptureStderr();
    auto r = kxraster::raster_format::read(kxraster::RasterFormat::Jpeg2000, path);
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(r->data_type, c.type);
    std::vector<int64_t> want;
    for (const auto& p : planes) want.insert(want.end(), p.begin(), p.end());
    EXPECT_EQ(samples_of(*r), want);
    EXPECT_EQ(metadata_text(*r),
              "jpeg2000_compression=lossless;jpeg2000_color_space=multiband;color_interpretation=multiband;");
  }
}

TEST_F(Jpeg2000Read, StandardErrorLines) {
  legacy_fixture::Spec s;
  s.width = 4;
  s.height = 3;
  s.levels = 1;
  const auto planes = legacy_fixture::make_planes(s);
  const std::string path = dir_.file("grey.j2k");
  ASSERT_TRUE(gorvex_test::write_bytes(path, legacy_fixture::codestream(s, legacy_fixture::payload(s, planes))));
  auto adapter_lines = [&](const std::string& p) {
    testing::internal::CaptureStderr();
    auto r = jp2::read(p);
    const std::string err = testing::internal::GetCapturedStderr();
    std::string kept;
    for (size_t at = 0; at < err.size();) {
      const size_t end = err.find('\n', at);
      const std::string line = err.substr(at, end - at + 1);
      if (line.starts_with("[jpeg2000::read]") || line.starts_with("[native]")) kept += line;
      at = end == std::string::npos ? err.size() : end + 1;
    }
    return std::make_pair(r.ok(), kept);
  };
  // A normal read prints nothing at all.
  testing::internal::CaptureStderr();
  EXPECT_TRUE(jp2::read(path).ok());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

  ::setenv("JPEG2000_DEBUG_NATIVE_HEAD", "", 1);
  std::string head = "[native] first 10 pixels (component 0): [";
  for (int i = 0; i < 10; ++i) head += (i ? ", " : "") + std::to_string(planes[0][i]) + ".0";
  EXPECT_EQ(adapter_lines(path), std::make_pair(true, head + "]\n"));
  ::unsetenv("JPEG2000_DEBUG_NATIVE_HEAD");

  // The read's own lines come with the component trace; a file that cannot
  // be opened prints only the first.
  ::setenv("JPEG2000_DEBUG_COMPONENT_META", "", 1);
  const std::string two = "[jpeg2000::read] path=" + path + "\n[jpeg2000::read] Using native decoder\n";
  EXPECT_EQ(adapter_lines(path), std::make_pair(true, two));
  const std::string missing = dir_.file("missing.jp2");
  EXPECT_EQ(adapter_lines(missing), std::make_pair(false, "[jpeg2000::read] path=" + missing + "\n"));
  ::unsetenv("JPEG2000_DEBUG_COMPONENT_META");
}

TEST_F(Jpeg2000Read, ErrorsCarryTheirPrefixes) {
  legacy_fixture::Spec only_tile_3;
  only_tile_3.tile = 3;
  const std::string broken = dir_.file("tile3.j2k");
  ASSERT_TRUE(gorvex_test::write_bytes(
      broken, legacy_fixture::codestream(only_tile_3,
                                         legacy_fixture::payload(only_tile_3, legacy_fixture::make_planes(only_tile_3)))));
  const std::string not_jp2 = dir_.write("text.jp2", "plain text, not a JPEG 2000 file");
  const struct {
    const char* name;
    std::string path;
    std::string text;
  } cases[] = {
      {"missing file", dir_.file("missing.jp2"), "JPEG2000 read error: "},
      {"not a JP2 file", not_jp2, "JPEG2000 read error: "},
      {"no tile 0", broken, "JPEG2000 decode error: Invalid codestream at offset 0: Tile 0 not found in codestream"},
  };
  for (const auto& c : cases) {
    testing::internal::CaptureStderr();
    auto r = jp2::read(c.path);
    testing::internal::GetCapturedStderr();
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().kind(), kxraster::RasterError::Kind::Other) << c.name;
    EXPECT_EQ(r.error().text().substr(0, c.text.size()), c.text) << c.name << ": " << r.error().text();
  }
}
