#include "base/parquet/column_chunk.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/parquet/column_writer.h"
#include "base/parquet/schema.h"

namespace kxbase::parquet {
namespace {

// A chunk of one uncompressed v1 data page of INT32 values under the given
// definition levels (maximum 2: a value in an optional group's optional
// field), each level at 2 taking the next of `values`.
struct Chunk {
  std::vector<uint8_t> bytes;
  ColumnMetaData meta;
  Leaf leaf;
};

Chunk int32_chunk(const std::vector<uint32_t>& levels, const std::vector<int32_t>& values) {
  std::vector<uint8_t> page;
  append_levels(levels, 2, page);
  for (int32_t v : values) {
    uint8_t b[4];
    std::memcpy(b, &v, 4);
    page.insert(page.end(), b, b + 4);
  }
  Chunk c;
  int64_t uncompressed = 0;
  EXPECT_TRUE(
      append_data_page(page, static_cast<int32_t>(levels.size()), Codec::Uncompressed, c.bytes, uncompressed).ok());
  c.meta.type = PhysicalType::Int32;
  c.meta.num_values = static_cast<int64_t>(levels.size());
  c.meta.total_compressed_size = static_cast<int64_t>(c.bytes.size());
  c.meta.total_uncompressed_size = uncompressed;
  c.leaf.physical = PhysicalType::Int32;
  c.leaf.max_def = 2;
  return c;
}

// The levels a page holds decide how many values it has: a page of one
// run (no nulls, or every slot null at one level) and one of mixed levels
// read their values and levels back; a level above the maximum, in a run
// or among others, is InvalidData, whole chunk or page by page.
TEST(ColumnChunk, DefinitionLevelsCountThePagesValues) {
  struct Case {
    std::vector<uint32_t> levels;
    std::vector<int32_t> values;
    bool ok;
  };
  std::vector<uint32_t> mixed;
  std::vector<int32_t> mixed_values;
  for (uint32_t i = 0; i < 300; ++i) {
    mixed.push_back(i % 3);
    if (i % 3 == 2) mixed_values.push_back(static_cast<int32_t>(i));
  }
  std::vector<uint32_t> mixed_high = mixed;
  mixed_high[150] = 3;
  const std::vector<Case> cases = {
      {std::vector<uint32_t>(1000, 2), std::vector<int32_t>(1000, 7), true},
      {std::vector<uint32_t>(1000, 1), {}, true},
      {mixed, mixed_values, true},
      {std::vector<uint32_t>(1000, 3), {}, false},
      {mixed_high, mixed_values, false},
  };
  for (const Case& c : cases) {
    const Chunk chunk = int32_chunk(c.levels, c.values);
    Result<LeafData> whole = read_column_chunk(chunk.bytes, chunk.meta, chunk.leaf);
    ASSERT_EQ(whole.ok(), c.ok) << c.levels.size();
    size_t pages = 0;
    const Result<void> paged = for_each_page(chunk.bytes, chunk.meta, chunk.leaf, [&](LeafData& d) -> Result<void> {
      ++pages;
      EXPECT_EQ(d.values.size(), c.values.size());
      return {};
    });
    EXPECT_EQ(paged.ok(), c.ok);
    if (!c.ok) {
      EXPECT_NE(whole.error().text().find("level above the column's maximum"), std::string::npos)
          << whole.error().text();
      continue;
    }
    EXPECT_EQ(pages, 1u);
    const LeafData& d = whole.value();
    ASSERT_EQ(d.def.size(), c.levels.size());
    for (size_t i = 0; i < c.levels.size(); ++i) ASSERT_EQ(d.def[i], c.levels[i]) << i;
    ASSERT_EQ(d.values.size(), c.values.size());
    for (size_t i = 0; i < c.values.size(); ++i) {
      int32_t v;
      std::memcpy(&v, d.values.fixed.data() + 4 * i, 4);
      ASSERT_EQ(v, c.values[i]) << i;
    }
  }
}

}  // namespace
}  // namespace kxbase::parquet
