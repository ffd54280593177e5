#include "core/pointcloud/reader.h"

#include <gtest/gtest.h>

#include <cstring>

#include "core/pointcloud/writer.h"
#include "support/file_io.h"
#include "support/temp_dir.h"

namespace gorvex::pointcloud {
namespace {

// A format-1 LAS 1.2 file of n points with x = index and classes 0..4.
std::vector<uint8_t> las_file(size_t n) {
  std::vector<double> x(n), zero(n, 0);
  std::vector<uint8_t> cls(n);
  for (size_t i = 0; i < n; ++i) {
    x[i] = static_cast<double>(i);
    cls[i] = static_cast<uint8_t>(i % 5);
  }
  PointCloud c;
  c.header.version = {1, 2};
  c.header.point_format = 1;
  c.dimensions = {Dimension::make("x", Values(x)), Dimension::make("y", Values(zero)),
                  Dimension::make("z", Values(zero)), Dimension::make("classification", Values(cls))};
  PointWriteOptions o;
  o.format = PointFormat::LAS;
  auto bytes = write::encode(c, PointFormat::LAS, o);
  EXPECT_TRUE(bytes.ok());
  return {bytes->begin(), bytes->end()};
}

std::vector<double> xs(const PointCloud& c) { return c.dim("x")->values.to_f64(); }

PointCloud read_bytes(std::vector<uint8_t> bytes, const PointReadOptions& o) {
  auto r = read::open_points_bytes(std::move(bytes), "points.las");
  EXPECT_TRUE(r.ok()) << r.error();
  auto c = r->read(o);
  EXPECT_TRUE(c.ok()) << c.error();
  return std::move(c).value();
}

TEST(PointCloudReader, ThinsBeforeFiltering) {
  const auto file = las_file(10);
  struct Case {
    std::optional<uint64_t> max_points;
    std::vector<uint8_t> classes;
    std::vector<double> x;
  };
  const Case cases[] = {
      {3, {}, {0, 4, 8}},
      {4, {}, {0, 3, 6, 9}},
      {10, {}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {20, {}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {0, {}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
      // k = 2: only the even points meet the class test.
      {5, {1, 2}, {2, 6}},
  };
  for (const Case& c : cases) {
    PointReadOptions o;
    o.max_points = c.max_points;
    o.classes = c.classes;
    const PointCloud got = read_bytes(file, o);
    EXPECT_EQ(xs(got), c.x) << c.max_points.value_or(99);
    EXPECT_EQ(got.header.point_count, 10u);
  }
}

TEST(PointCloudReader, ReadsAgainWithOtherOptions) {
  auto r = read::open_points_bytes(las_file(200000), "big.las");
  ASSERT_TRUE(r.ok());
  PointReadOptions box;
  box.bounds = std::array<double, 4>{10, -1, 70000.5, 1};
  auto some = r->read(box);
  ASSERT_TRUE(some.ok());
  EXPECT_EQ(some->len(), 69991u);
  EXPECT_EQ(some->dim("x")->values.get_f64(0), 10);
  EXPECT_EQ(some->dim("x")->values.get_f64(69990), 70000);
  auto all = r->read({});
  ASSERT_TRUE(all.ok());
  ASSERT_EQ(all->len(), 200000u);
  const auto x = xs(*all);
  for (size_t i = 0; i < x.size(); ++i) ASSERT_EQ(x[i], static_cast<double>(i));
}

TEST(PointCloudReader, ShortPointDataFailsWithoutAllocating) {
  auto file = las_file(10);
  file.resize(file.size() - 5);
  auto r = read::open_points_bytes(file, "points.las");
  ASSERT_TRUE(r.ok());
  auto c = r->read({});
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(c.error().kind(), Error::Kind::InvalidData);
  EXPECT_EQ(c.error().text(), "points.las: point 0 of 10: the point records end early: failed to fill whole buffer");

  // A header claiming 2^28 points in a file without point data.
  auto huge = las_file(0);
  const uint32_t claimed = 268435456;
  std::memcpy(huge.data() + 107, &claimed, 4);
  r = read::open_points_bytes(huge, "huge.las");
  ASSERT_TRUE(r.ok());
  c = r->read({});
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(c.error().text(), "huge.las: point 0 of 268435456: the point records end early: failed to fill whole buffer");

  // The batch named is the one that meets the end.
  auto longer = las_file(70000);
  longer.resize(longer.size() - 1);
  r = read::open_points_bytes(longer, "l.las");
  c = r->read({});
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(c.error().text(), "l.las: point 65536 of 70000: the point records end early: failed to fill whole buffer");
}

TEST(PointCloudReader, CompressedPointsFailAtReadNotOpen) {
  auto file = las_file(3);
  file[104] |= 0x80;
  auto r = read::open_points_bytes(file, "c.laz");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->format(), "LAZ");
  auto c = r->read({});
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(c.error().kind(), Error::Kind::InvalidData);
  EXPECT_EQ(c.error().text(), "the points are compressed but there is no LASzip record");
}

TEST(PointCloudReader, OpensLocalFilesAndReportsMissingOnes) {
  gorvex_test::TempDir dir("pc-reader");
  const std::string path = dir.file("tile.las");
  ASSERT_TRUE(gorvex_test::write_bytes(path, las_file(4)));
  auto r = read::open_points(path);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->name(), "tile.las");
  EXPECT_EQ(r->dimensions().size(), las::standard_fields(1).size());
  auto missing = read::open_points(dir.file("none.las"));
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().is_not_found());
  EXPECT_EQ(missing.error().text().rfind("'" + dir.file("none.las") + "': ", 0), 0u) << missing.error();
}

TEST(PointCloudSource, SeeksAndExactReads) {
  Source s = Source::memory({1, 2, 3, 4, 5});
  ASSERT_TRUE(s.seek(Source::Whence::End, 10).ok());
  uint8_t b[8];
  EXPECT_EQ(s.read(b).value(), 0u);
  auto bad = s.seek(Source::Whence::Start, -1);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().text(), "invalid seek to a negative or overflowing position");
  auto short_read = s.read_at(0, 8);
  ASSERT_FALSE(short_read.ok());
  EXPECT_EQ(short_read.error().io()->kind(), kxbase::IoErrorKind::UnexpectedEof);
}

TEST(PointCloudSource, LaszipRecordOfAPointWiseFileIsOneChunk) {
  std::vector<uint8_t> p(34, 0);
  const auto set = [&](uint16_t compressor, uint32_t chunk) {
    std::memcpy(p.data(), &compressor, 2);
    std::memcpy(p.data() + 12, &chunk, 4);
  };
  set(1, 50000);
  EXPECT_EQ(read::laz_vlr(p).value().chunk_size, 4294967294u);
  set(2, 50000);
  EXPECT_EQ(read::laz_vlr(p).value().chunk_size, 50000u);
  auto cut = read::laz_vlr(std::span<const uint8_t>(p.data(), 15));
  ASSERT_FALSE(cut.ok());
  EXPECT_EQ(cut.error().text().rfind("LASzip record: ", 0), 0u);
}

TEST(PointCloudPath, ByNameOfTheLastComponent) {
  for (const char* yes : {"a/B.LAS", "x.copc.laz", "https://h/d/file.laz?sig=abc"}) EXPECT_TRUE(is_point_cloud_path(yes)) << yes;
  for (const char* no : {"las", "file.lasx", "a.tif"}) EXPECT_FALSE(is_point_cloud_path(no)) << no;
}

}  // namespace
}  // namespace gorvex::pointcloud
