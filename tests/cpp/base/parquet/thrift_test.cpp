#include "base/parquet/thrift.h"

#include <gtest/gtest.h>

#include <vector>

namespace kxbase::parquet::thrift {
namespace {

TEST(ThriftCompact, WriterOutputReadsBackWithFieldDeltasAndLongJumps) {
  Writer w;
  w.begin_struct();
  w.field_i32(1, -7);
  w.field_i64(3, int64_t{1} << 40);
  w.field_binary(4, "name");
  w.field_bool(5, true);
  w.field_bool(6, false);
  w.field_list(40, Type::I32, 20);  // a jump over 15 ids and a long list header
  for (int i = 0; i < 20; ++i) w.element_i32(i - 10);
  w.field_struct(41);
  w.field_byte(1, -3);
  w.end_struct();
  w.end_struct();
  size_t used = 0;
  auto v = read_struct(w.bytes(), &used);
  ASSERT_TRUE(v.ok()) << v.error();
  EXPECT_EQ(used, w.bytes().size());
  EXPECT_EQ(v->int_or(1, 0), -7);
  EXPECT_EQ(v->int_or(3, 0), int64_t{1} << 40);
  EXPECT_EQ(v->field(4)->bin, "name");
  EXPECT_EQ(v->int_or(5, 9), 1);
  EXPECT_EQ(v->int_or(6, 9), 0);
  ASSERT_EQ(v->field(40)->list.size(), 20u);
  EXPECT_EQ(v->field(40)->list[19].i, 9);
  EXPECT_EQ(v->field(41)->int_or(1, 0), -3);
}

TEST(ThriftCompact, RejectsHostileInput) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  std::vector<uint8_t> deep;
  for (int i = 0; i < 200; ++i) deep.push_back(0x1C);  // field +1, struct, nested again and again
  const std::vector<Case> cases = {
      {"truncated", {0x15}},
      {"string longer than buffer", {0x18, 0x7F, 'a'}},
      {"list count beyond buffer", {0x19, 0xF5, 0xFF, 0xFF, 0xFF, 0x0F}},
      {"nesting", deep},
      {"unknown type", {0x1E, 0x00}},
  };
  for (const Case& c : cases) {
    auto v = read_struct(c.bytes, nullptr);
    ASSERT_FALSE(v.ok()) << c.what;
    EXPECT_EQ(v.error().kind(), Error::Kind::InvalidData) << c.what;
    EXPECT_EQ(v.error().text().rfind("Parquet: ", 0), 0u) << v.error().text();
  }
}

}  // namespace
}  // namespace kxbase::parquet::thrift
