// The core's FlatGeobuf driver and the vector library's reader share the
// schema and the index arithmetic but map a file differently: the library
// keeps no m values and reads unknown column types as text columns whose
// values it cannot decode.
#include <gtest/gtest.h>

#include "core/drivers/vector/flatgeobuf/flatgeobuf.h"
#include "vector_lib/flatgeobuf/flatgeobuf.h"
#include "vector_lib/flatgeobuf/flatgeobuf_generated.h"

namespace gorvex::drivers::flatgeobuf {
namespace {

std::vector<uint8_t> file_with_m_and_unknown_column() {
  flatbuffers::FlatBufferBuilder hb;
  const auto col_name = hb.CreateString("future");
  std::vector<flatbuffers::Offset<fgb::Column>> cols{
      fgb::CreateColumn(hb, col_name, static_cast<fgb::ColumnType>(15))};
  const auto columns = hb.CreateVector(cols);
  const auto name = hb.CreateString("both");
  hb.FinishSizePrefixed(fgb::CreateHeader(hb, name, 0, fgb::GeometryType::Point, false, /*has_m=*/true, false, false,
                                          columns, 1, 0));
  std::vector<uint8_t> out = {0x66, 0x67, 0x62, 0x03, 0x66, 0x67, 0x62, 0x00};
  out.insert(out.end(), hb.GetBufferPointer(), hb.GetBufferPointer() + hb.GetSize());
  flatbuffers::FlatBufferBuilder fb;
  const auto xy = fb.CreateVector(std::vector<double>{1, 2});
  const auto m = fb.CreateVector(std::vector<double>{7});
  const auto g = fgb::CreateGeometry(fb, 0, xy, 0, m, 0, 0, fgb::GeometryType::Point);
  const auto props = fb.CreateVector(std::vector<uint8_t>{0, 0, 4, 0, 0, 0, 'a', 'b', 'c', 'd'});
  fb.FinishSizePrefixed(fgb::CreateFeature(fb, g, props));
  out.insert(out.end(), fb.GetBufferPointer(), fb.GetBufferPointer() + fb.GetSize());
  return out;
}

TEST(FlatGeobufTwoReaders, SameFileDifferentMapping) {
  const std::vector<uint8_t> bytes = file_with_m_and_unknown_column();
  auto core = parse(bytes);
  ASSERT_TRUE(core.ok()) << core.error().text();
  auto lib = kxvector::flatgeobuf::from_bytes(bytes);
  ASSERT_TRUE(lib.ok()) << lib.error().text();
  ASSERT_EQ(core.value().features.size(), 1u);
  ASSERT_EQ(lib.value().features.size(), 1u);
  // The core keeps the measure; the library drops it.
  EXPECT_EQ(*core.value().features[0].geometry, kxvector::Geometry::point(kxvector::Coord::xym(1, 2, 7)));
  EXPECT_EQ(*lib.value().features[0].geometry, kxvector::Geometry::point(1, 2));
  // A column type from a later schema revision.
  EXPECT_EQ(core.value().schema.field(0).field_type, kxvector::FieldType::Integer);
  EXPECT_EQ(lib.value().schema.field(0).field_type, kxvector::FieldType::Text);
  // The core reads its value as text; the library cannot know its width and stops there.
  EXPECT_EQ(core.value().features[0].attributes[0], kxvector::FieldValue::text("abcd"));
  EXPECT_TRUE(lib.value().features[0].attributes[0].is_null());
}

}  // namespace
}  // namespace gorvex::drivers::flatgeobuf
