#include "core/pointcloud/writer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "core/pointcloud/reader.h"
#include "core/pointcloud/record_layout.h"
#include "support/file_io.h"
#include "support/temp_dir.h"

namespace gorvex::pointcloud {
namespace {

PointCloud cloud(std::vector<std::string> extra_names = {}, size_t n = 3) {
  PointCloud c;
  std::vector<double> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<double>(i) + 0.25;
  for (const char* axis : {"x", "y", "z"}) c.dimensions.push_back(Dimension::make(axis, Values(v)));
  for (const std::string& name : extra_names) {
    c.dimensions.push_back(Dimension::make(name, Values(std::vector<uint16_t>(n, 7))));
  }
  return c;
}

Result<LasHeader> written_header(const PointCloud& c, PointWriteOptions o) {
  o.format = PointFormat::LAS;
  KX_ASSIGN_OR_RETURN(Column<uint8_t> bytes, write::encode(c, PointFormat::LAS, o));
  Source s = Source::memory(std::vector<uint8_t>(bytes.begin(), bytes.end()));
  return LasHeader::read(s);
}

TEST(PointWriter, ContainerByNameOrPath) {
  EXPECT_EQ(point_format_for_path("A.COPC.LAZ"), PointFormat::COPC);
  EXPECT_EQ(point_format_for_path("x.laz"), PointFormat::LAZ);
  EXPECT_EQ(point_format_for_path(".las"), PointFormat::LAS);
  EXPECT_EQ(point_format_for_path("las"), std::nullopt);
  EXPECT_EQ(point_format_for_path("data.copc"), std::nullopt);
  EXPECT_EQ(point_format_for_path("https://h/a.las?x=1"), PointFormat::LAS);
  EXPECT_EQ(point_format_from_name("copc"), PointFormat::COPC);
  EXPECT_EQ(point_format_from_name(" LAS"), std::nullopt);
}

TEST(PointWriter, FormatFollowsTheDimensions) {
  struct Case {
    std::vector<std::string> dims;
    uint8_t requested;
    bool copc;
    uint8_t expected;
  };
  const Case cases[] = {
      {{"gps_time", "red"}, 1, false, 3}, {{"nir"}, 0, false, 8},
      {{"wavepacket_index", "red"}, 6, false, 10}, {{"wavepacket_index"}, 6, true, 8},
      {{}, 2, false, 2}, {{"red"}, 3, true, 7},
  };
  for (const Case& c : cases) EXPECT_EQ(write::format_for(cloud(c.dims), c.requested, c.copc), c.expected);
}

TEST(PointWriter, VersionIsRaisedForTheFormat) {
  struct Case {
    uint8_t format, minor, expected_minor;
    uint16_t size;
  };
  for (const Case& c : {Case{6, 2, 4, 375}, Case{4, 1, 3, 235}, Case{1, 0, 0, 227}}) {
    PointWriteOptions o;
    o.point_format = c.format;
    o.minor_version = c.minor;
    auto h = written_header(cloud(), o);
    ASSERT_TRUE(h.ok()) << h.error();
    EXPECT_EQ(h->version[1], c.expected_minor);
    EXPECT_EQ(h->header_size, c.size);
    EXPECT_EQ(h->point_format, c.format);
  }
}

TEST(PointWriter, RefusesBadOptions) {
  struct Case {
    PointFormat container;
    PointWriteOptions options;
    std::string text;
  };
  PointWriteOptions minor5, copc_fmt, fmt11, bad_scale;
  minor5.minor_version = 5;
  copc_fmt.point_format = 3;
  fmt11.point_format = 11;
  bad_scale.scale = std::array<double, 3>{0.01, 0, 0.01};
  const Case cases[] = {
      {PointFormat::LAS, minor5, "LAS 1.5 is not supported (1.0 to 1.4)"},
      {PointFormat::COPC, copc_fmt, "COPC files use point formats 6, 7 or 8, not 3"},
      {PointFormat::LAS, fmt11, "unknown point format 11"},
      {PointFormat::LAS, bad_scale, "invalid scale [0.01, 0, 0.01]"},
  };
  for (const Case& c : cases) {
    auto r = write::encode(cloud(), c.container, c.options);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error().kind(), Error::Kind::InvalidArgument);
    EXPECT_EQ(r.error().text(), c.text);
  }
  // COPC: the info record comes first, then the LASzip record.
  auto copc = write::encode(cloud(), PointFormat::COPC, {});
  ASSERT_TRUE(copc.ok());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(copc->data()) + 377, 4), "copc");
  auto no_format = write::write_points(cloud(), "out.txt", {});
  EXPECT_EQ(no_format.error().text(), "cannot tell the point cloud format of 'out.txt': use .las, .laz or .copc.laz");
  auto remote = write::write_points(cloud(), "https://h/x.las", {});
  EXPECT_EQ(remote.error().kind(), Error::Kind::Unsupported);
  EXPECT_EQ(remote.error().text(), "cannot write to 'https://h/x.las': only local outputs are supported");
}

TEST(PointWriter, ExtraDimensionsAndKeptRecords) {
  PointWriteOptions o;
  o.point_format = 6;
  // red has no field in format 6: refused, not dropped.
  const auto red = written_header(cloud({"heat", "red"}), o);
  ASSERT_FALSE(red.ok());
  EXPECT_EQ(red.error().text(),
            "point format 6 has no field for the dimensions red, which hold values other than 0: choose a point "
            "format that holds them, or drop them");
  PointCloud c = cloud({"heat"});
  c.header.version = {1, 4};
  c.header.point_format = 6;
  c.header.vlrs = {Vlr::make("LASF_Projection", 34735, "", {1, 0}), Vlr::make("laszip encoded", 22204, "", {1}),
                   Vlr::make("empty", 1, "", {}), Vlr::make("mine", 5, "keep", {9, 9})};
  c.header.evlrs = {Vlr::make("mine", 6, "", {1})};
  auto h = written_header(c, o);
  ASSERT_TRUE(h.ok()) << h.error();
  ASSERT_EQ(h->vlrs.size(), 2u);
  EXPECT_EQ(h->vlrs[0].user_id, "LASF_Spec");
  EXPECT_EQ(h->vlrs[1].user_id, "mine");
  EXPECT_EQ(h->evlrs.size(), 1u);
  const auto extra = las::extra_bytes(*h);
  ASSERT_EQ(extra.size(), 1u);
  EXPECT_EQ(extra[0].name, "heat");
  EXPECT_EQ(extra[0].data_type, 3);
  EXPECT_EQ(h->point_record_length, 32);
  EXPECT_EQ(h->system_identifier, "gorvex");
  EXPECT_EQ(h->generating_software, "gorvex 0.1.1");

  o.point_format = 3;
  o.minor_version = 2;
  h = written_header(c, o);
  ASSERT_TRUE(h.ok());
  EXPECT_TRUE(h->evlrs.empty());  // EVLRs need LAS 1.4
}

TEST(PointWriter, BoundsAndCountsComeFromTheStoredRecords) {
  PointCloud c = cloud({}, 0);
  auto empty = written_header(c, {});
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty->point_count, 0u);
  EXPECT_EQ(empty->min, (std::array<double, 3>{0, 0, 0}));

  c = cloud();
  c.dimensions.push_back(Dimension::make("return_number", Values(std::vector<uint8_t>{1, 2, 2})));
  PointWriteOptions o;
  o.scale = std::array<double, 3>{0.5, 0.5, 0.5};
  o.point_format = 1;
  o.minor_version = 2;
  auto h = written_header(c, o);
  ASSERT_TRUE(h.ok());
  // 0.25 and 2.25 are stored on the half-unit grid as 0.5 and 2.5.
  EXPECT_EQ(h->min[0], 0.5);
  EXPECT_EQ(h->max[0], 2.5);
  EXPECT_EQ(h->points_by_return, (std::vector<uint64_t>{1, 2, 0, 0, 0}));
}

TEST(PointWriter, FailedWriteLeavesTheOldFileAlone) {
  gorvex_test::TempDir dir("pc-writer");
  const std::string path = dir.file("keep.las");
  ASSERT_TRUE(gorvex_test::write_file(path, "old contents"));
  PointCloud c = cloud();
  c.dim("x")->values = Values(std::vector<double>{1, 1e12, 2});
  PointWriteOptions o;
  o.scale = std::array<double, 3>{0.001, 0.001, 0.001};
  auto r = write::write_points(c, path, o);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "x = 1000000000000 does not fit in a LAS record with scale 0.001 and offset 0");
  EXPECT_EQ(gorvex_test::read_file(path), "old contents");
  // Nothing else is left in the folder.
  size_t files = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++files;
  EXPECT_EQ(files, 1u);

  ASSERT_TRUE(write::write_points(cloud(), path, {}).ok());
  auto back = read_points(path, {});
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(back->dim("x")->values.to_f64(), (std::vector<double>{0.25, 1.25, 2.25}));
}

TEST(PointWriter, FromDimensionsPicksScaleOffsetAndFormat) {
  PointCloud c = cloud({"gps_time", "red"});
  c.dim("x")->values = Values(std::vector<double>{-122.4, -122.3, -122.2});
  PointCloud geo = write::from_dimensions(c.dimensions, crs::SpatialRef::from_epsg(4326).value());
  EXPECT_EQ(geo.header.point_format, 7);
  EXPECT_EQ(geo.header.scale, (std::array<double, 3>{1e-7, 1e-7, 0.001}));
  EXPECT_EQ(geo.header.offset, (std::array<double, 3>{-123, 0, 0}));
  PointCloud projected = write::from_dimensions(cloud().dimensions, {});
  EXPECT_EQ(projected.header.point_format, 6);
  EXPECT_EQ(projected.header.scale, (std::array<double, 3>{0.001, 0.001, 0.001}));
}

}  // namespace
}  // namespace gorvex::pointcloud
