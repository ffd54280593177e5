#include "core/drivers/netcdf/stored_data.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <numeric>
#include <vector>

#include "core/drivers/netcdf/byte_swap.h"
#include "support/temp_dir.h"

namespace gorvex::drivers::netcdf {
namespace {

TEST(NetcdfByteSwap, ReversesEveryValueAcrossBlocksAndTails) {
  // Counts below, at and past the 16-byte blocks, in place and copying.
  for (const int width : {1, 2, 4, 8}) {
    for (const size_t count : {size_t{0}, size_t{1}, size_t{3}, size_t{16 / width}, size_t{16 / width + 1},
                               size_t{37}}) {
      std::vector<unsigned char> src(count * width);
      std::iota(src.begin(), src.end(), 1);
      std::vector<unsigned char> want(src.size());
      for (size_t i = 0; i < count; ++i)
        for (int b = 0; b < width; ++b) want[i * width + b] = src[i * width + (width - 1 - b)];
      std::vector<unsigned char> copied(src.size(), 0xEE);
      swap_copy(copied.data(), src.data(), count, width);
      EXPECT_EQ(copied, want) << "width " << width << " count " << count;
      swap_copy(src.data(), src.data(), count, width);
      EXPECT_EQ(src, want) << "in place, width " << width << " count " << count;
    }
  }
}

ClassicHeader header(std::vector<uint64_t> dims, std::vector<ClassicVariable> vars) {
  ClassicHeader h;
  h.dim_lengths = std::move(dims);
  h.variables = std::move(vars);
  return h;
}

Variable described(int id, int type, std::vector<uint64_t> lengths) {
  Variable v;
  v.id = id;
  v.type = type;
  for (const uint64_t len : lengths) v.dims.push_back(Dimension{"d", len});
  return v;
}

TEST(NetcdfStoredExtent, RecordStrideAndHeaderAgreement) {
  // dims: 0 = record, 1 = 3, 2 = 5
  const ClassicHeader h = header({0, 3, 5}, {ClassicVariable{kByte, {0, 1, 2}, 100},
                                             ClassicVariable{kShort, {0, 1}, 116},
                                             ClassicVariable{kFloat, {1, 2}, 40}});
  // Two record variables: 15 bytes padded to 16, 6 bytes padded to 8.
  auto a = classic_extent(h, described(0, kByte, {7, 3, 5}));
  ASSERT_TRUE(a);
  EXPECT_EQ(a->slab_bytes, 15u);
  EXPECT_EQ(a->stride, 24u);
  EXPECT_EQ(a->records, 7u);
  EXPECT_EQ(a->end, 100u + 6 * 24 + 15);
  auto c = classic_extent(h, described(2, kFloat, {3, 5}));
  ASSERT_TRUE(c);
  EXPECT_EQ(c->records, 1u);
  EXPECT_EQ(c->end, 40u + 60);
  // No records yet: nothing to read.
  auto empty = classic_extent(h, described(1, kShort, {0, 3}));
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->total_bytes(), 0u);

  // A lone record variable is stored unpadded.
  const ClassicHeader lone = header({0, 3, 5}, {ClassicVariable{kShort, {0, 1, 2}, 64}});
  auto l = classic_extent(lone, described(0, kShort, {4, 3, 5}));
  ASSERT_TRUE(l);
  EXPECT_EQ(l->stride, 30u);

  // Any disagreement with the library's description leaves the variable to it.
  EXPECT_FALSE(classic_extent(h, described(3, kByte, {3, 5})));           // no such id
  EXPECT_FALSE(classic_extent(h, described(2, kDouble, {3, 5})));         // other type
  EXPECT_FALSE(classic_extent(h, described(2, kFloat, {3, 6})));          // other length
  EXPECT_FALSE(classic_extent(h, described(2, kFloat, {3, 5, 1})));       // other rank
  const ClassicHeader late_record = header({3, 0}, {ClassicVariable{kByte, {0, 1}, 0}});
  EXPECT_FALSE(classic_extent(late_record, described(0, kByte, {3, 2})));  // record dimension not first
  const ClassicHeader huge = header({uint64_t{1} << 62, 16}, {ClassicVariable{kDouble, {0, 1}, 0}});
  EXPECT_FALSE(classic_extent(huge, described(0, kDouble, {uint64_t{1} << 62, 16})));  // size overflows
}

TEST(NetcdfClassicRead, PiecesGroupsAndShortFiles) {
  gorvex_test::TempDir dir("netcdf-classic");
  const std::string path = dir.path() + "/v.bin";
  // 40 big-endian 32-bit values from offset 8, record stride 12 bytes (2 values
  // and 4 bytes of another variable).
  std::vector<unsigned char> file(8 + 20 * 12, 0xAB);
  for (uint32_t r = 0; r < 20; ++r)
    for (uint32_t k = 0; k < 2; ++k) {
      const uint32_t v = 1000 + 2 * r + k;
      for (int b = 0; b < 4; ++b) file[8 + r * 12 + k * 4 + b] = static_cast<unsigned char>(v >> (24 - 8 * b));
    }
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), file.size());

  StoredExtent e;
  e.begin = 8;
  e.slab_bytes = 8;
  e.records = 20;
  e.stride = 12;
  e.width = 4;
  std::vector<uint32_t> got(40);
  ASSERT_TRUE(read_stored(path, e, got.data()).ok());
  for (uint32_t i = 0; i < 40; ++i) EXPECT_EQ(got[i], 1000 + i);

  // A file that shrank after its size was checked fails with a message.
  e.records = 25;
  std::vector<uint32_t> more(50);
  auto r = read_stored(path, e, more.data());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "the file ends before the variable's data");
  EXPECT_FALSE(read_stored(dir.path() + "/missing.bin", e, more.data()).ok());
}

}  // namespace
}  // namespace gorvex::drivers::netcdf
