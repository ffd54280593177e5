#include "core/pointcloud/las_header.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "core/pointcloud/source.h"

namespace gorvex::pointcloud {
namespace {

template <class T>
void put(std::vector<uint8_t>& b, size_t at, T v) {
  if (b.size() < at + sizeof v) b.resize(at + sizeof v);
  std::memcpy(b.data() + at, &v, sizeof v);
}

// A header block as a file holds it, with the fields the tests vary.
std::vector<uint8_t> raw_header(uint8_t minor, uint16_t size, uint8_t format_byte, uint16_t record_length,
                                uint32_t vlr_count = 0, uint32_t offset = 0) {
  std::vector<uint8_t> b(size, 0);
  std::memcpy(b.data(), "LASF", 4);
  b[24] = 1;
  b[25] = minor;
  put<uint16_t>(b, 94, size);
  put<uint32_t>(b, 96, offset ? offset : size);
  put<uint32_t>(b, 100, vlr_count);
  b[104] = format_byte;
  put<uint16_t>(b, 105, record_length);
  put<double>(b, 131, 0.01);
  put<double>(b, 139, 0.01);
  put<double>(b, 147, 0.01);
  return b;
}

std::vector<uint8_t> vlr_bytes(const std::string& user, uint16_t id, uint16_t declared, size_t payload) {
  std::vector<uint8_t> b(54 + payload, 0);
  std::memcpy(b.data() + 2, user.data(), user.size());
  put<uint16_t>(b, 18, id);
  put<uint16_t>(b, 20, declared);
  return b;
}

Result<LasHeader> read(std::vector<uint8_t> bytes) {
  Source s = Source::memory(std::move(bytes));
  return LasHeader::read(s);
}

void expect_error(Result<LasHeader> r, Error::Kind kind, const std::string& text) {
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), kind);
  EXPECT_EQ(r.error().text(), text);
}

TEST(LasHeaderRead, RefusesWhatIsNotAHeader) {
  std::vector<uint8_t> short_file = raw_header(2, 227, 0, 20);
  short_file.resize(226);
  expect_error(read(short_file), Error::Kind::InvalidData, "not a LAS file: no LASF signature");
  std::vector<uint8_t> wrong = raw_header(2, 227, 0, 20);
  wrong.resize(400);
  wrong[3] = 'X';
  expect_error(read(wrong), Error::Kind::InvalidData, "not a LAS file: no LASF signature");
  std::vector<uint8_t> small = raw_header(2, 227, 0, 20);
  put<uint16_t>(small, 94, 200);
  expect_error(read(small), Error::Kind::InvalidData, "LAS header size 200 is smaller than 227 bytes");
  std::vector<uint8_t> cut = raw_header(4, 375, 6, 30);
  cut.resize(300);
  expect_error(read(cut), Error::Kind::InvalidData, "truncated LAS header");
  expect_error(read(raw_header(2, 227, 0x0B, 20)), Error::Kind::Unsupported, "LAS point data format 11");
  expect_error(read(raw_header(2, 227, 1, 20)), Error::Kind::InvalidData,
               "point record length 20 is shorter than format 1's 28 bytes");
}

TEST(LasHeaderRead, PointFormatByteAndCounts) {
  auto h = read(raw_header(4, 375, 0x86, 30));
  ASSERT_TRUE(h.ok()) << h.error();
  EXPECT_EQ(h->point_format, 6);
  EXPECT_TRUE(h->compressed);
  h = read(raw_header(4, 375, 0x46, 30));
  ASSERT_TRUE(h.ok());
  EXPECT_FALSE(h->compressed);

  // A 1.4 header filling only the legacy counts keeps them; a 64-bit count wins.
  std::vector<uint8_t> legacy = raw_header(4, 375, 3, 34);
  put<uint32_t>(legacy, 107, 500);
  put<uint32_t>(legacy, 111, 400);
  h = read(legacy);
  ASSERT_TRUE(h.ok());
  EXPECT_EQ(h->point_count, 500u);
  EXPECT_EQ(h->points_by_return, (std::vector<uint64_t>{400, 0, 0, 0, 0}));
  put<uint64_t>(legacy, 247, 7);
  put<uint64_t>(legacy, 255 + 8 * 14, 3);
  h = read(legacy);
  ASSERT_TRUE(h.ok());
  EXPECT_EQ(h->point_count, 7u);
  ASSERT_EQ(h->points_by_return.size(), 15u);
  EXPECT_EQ(h->points_by_return[14], 3u);
}

TEST(LasHeaderRead, VlrsStopAtThePointData) {
  // Three VLRs declared, room for one header and a 40-byte payload although
  // it declares 100.
  std::vector<uint8_t> b = raw_header(2, 227, 0, 20, 3, 227 + 54 + 40);
  const auto v = vlr_bytes("user", 7, 100, 40);
  b.insert(b.end(), v.begin(), v.end());
  auto h = read(b);
  ASSERT_TRUE(h.ok()) << h.error();
  ASSERT_EQ(h->vlrs.size(), 1u);
  EXPECT_EQ(h->vlrs[0].user_id, "user");
  EXPECT_EQ(h->vlrs[0].data.size(), 40u);
}

std::vector<uint8_t> with_evlr(const std::string& user, uint16_t id, uint64_t declared, size_t payload) {
  std::vector<uint8_t> b = raw_header(4, 375, 6, 30);
  put<uint64_t>(b, 235, 375);  // start of first EVLR
  put<uint32_t>(b, 243, 1);
  std::vector<uint8_t> e(60 + payload, 0);
  std::memcpy(e.data() + 2, user.data(), user.size());
  put<uint16_t>(e, 18, id);
  put<uint64_t>(e, 20, declared);
  b.insert(b.end(), e.begin(), e.end());
  return b;
}

TEST(LasHeaderRead, EvlrSizesAreCheckedBeforeReading) {
  auto h = read(with_evlr("copc", 1000, 123456789, 0));
  ASSERT_TRUE(h.ok()) << h.error();
  ASSERT_EQ(h->evlrs.size(), 1u);
  EXPECT_TRUE(h->evlrs[0].data.empty());
  expect_error(read(with_evlr("big", 1, 4294967297ull, 0)), Error::Kind::InvalidData, "EVLR of 4294967297 bytes");
  // 2^32 passes the size rule but not the file: a short read, nothing allocated.
  auto r = read(with_evlr("big", 1, 4294967296ull, 10));
  ASSERT_FALSE(r.ok());
  ASSERT_NE(r.error().io(), nullptr);
  EXPECT_EQ(r.error().io()->kind(), kxbase::IoErrorKind::UnexpectedEof);
  h = read(with_evlr("mine", 9, 3, 3));
  ASSERT_TRUE(h.ok());
  EXPECT_EQ(h->evlrs[0].data.size(), 3u);
}

TEST(LasHeaderWrite, SizeFollowsTheVersion) {
  for (auto [minor, size] : {std::pair{0, 227}, std::pair{2, 227}, std::pair{3, 235}, std::pair{4, 375}}) {
    LasHeader h;
    h.version = {1, static_cast<uint8_t>(minor)};
    h.header_size = 999;
    h.point_format = 3;
    h.point_record_length = 34;
    h.offset_to_point_data = static_cast<uint32_t>(h.data_offset());
    std::vector<uint8_t> out;
    ASSERT_TRUE(h.write(out).ok());
    EXPECT_EQ(out.size(), static_cast<size_t>(size));
    uint16_t written;
    std::memcpy(&written, out.data() + 94, 2);
    EXPECT_EQ(written, size);
    Source s = Source::memory(out);
    auto back = LasHeader::read(s);
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(back->version[1], minor);
  }
}

TEST(LasHeaderWrite, LegacyCountsZeroBeyond32Bits) {
  LasHeader h;
  h.version = {1, 4};
  h.point_format = 3;
  h.point_record_length = 34;
  h.point_count = 5000000000ull;
  h.points_by_return = {5000000000ull, 1};
  std::vector<uint8_t> out;
  ASSERT_TRUE(h.write(out).ok());
  uint32_t legacy[6];
  std::memcpy(legacy, out.data() + 107, sizeof legacy);
  for (uint32_t v : legacy) EXPECT_EQ(v, 0u);
  uint64_t count;
  std::memcpy(&count, out.data() + 247, 8);
  EXPECT_EQ(count, 5000000000ull);
}

TEST(LasHeaderWrite, OversizedVlrOnlyAsEvlr) {
  Vlr v = Vlr::make("LASF_Projection", 2112, "OGC WKT", std::vector<uint8_t>(70000, 'a'));
  std::vector<uint8_t> out;
  auto r = v.write(out, false);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), Error::Kind::InvalidArgument);
  EXPECT_EQ(r.error().text(), "VLR LASF_Projection/2112 is too large for a VLR");
  out.clear();
  ASSERT_TRUE(v.write(out, true).ok());
  EXPECT_EQ(out.size(), 60u + 70000u);
}

TEST(LasText, GuidForms) {
  for (const char* text : {"6F9619FF-8B86-D011-B42D-00C04FC964FF", "{6F9619FF-8B86-D011-B42D-00C04FC964FF}"}) {
    const auto bytes = las::parse_guid(text);
    EXPECT_EQ(bytes[0], 0xFF);
    EXPECT_EQ(bytes[4], 0x86);
    EXPECT_EQ(las::format_guid(bytes), "6f9619ff-8b86-d011-b42d-00c04fc964ff");
  }
  EXPECT_EQ(las::format_guid(las::parse_guid("6F9619FF-8B86-D011-B42D-00C04FC964F")),
            "00000000-0000-0000-0000-000000000000");
}

TEST(LasText, FixedFields) {
  const auto f = las::fixed_str("LASF_Spec", 16);
  EXPECT_EQ(f, (std::vector<uint8_t>{'L', 'A', 'S', 'F', '_', 'S', 'p', 'e', 'c', 0, 0, 0, 0, 0, 0, 0}));
  const std::string forty(40, 'q');
  const auto full = las::fixed_str(forty, 32);
  EXPECT_EQ(full.size(), 32u);
  EXPECT_EQ(las::c_str(full), std::string(32, 'q'));
  const uint8_t bad[] = {'a', 0xFF, 'b', 0, 'c'};
  EXPECT_EQ(las::c_str(bad), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(las::c_str({}), "");
  EXPECT_EQ(las::fixed_str("", 4), std::vector<uint8_t>(4, 0));
}

TEST(LasHeader, JsonFormWritesNonFiniteAsNull) {
  LasHeader h;
  h.min[0] = std::nan("");
  h.vlrs.push_back(Vlr::make("u", 1, "d", {1, 2}));
  const std::string j = h.to_json();
  EXPECT_NE(j.find("\"version\":[1,4]"), std::string::npos) << j;
  EXPECT_NE(j.find("\"min\":[null,0.0,0.0]"), std::string::npos) << j;
  EXPECT_NE(j.find("\"vlrs\":[{\"user_id\":\"u\",\"record_id\":1,\"description\":\"d\"}]"), std::string::npos) << j;
}

}  // namespace
}  // namespace gorvex::pointcloud
