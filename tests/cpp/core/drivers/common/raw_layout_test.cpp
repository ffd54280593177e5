#include "core/drivers/common/raw_layout.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <span>
#include <vector>

namespace gorvex::drivers::common {
namespace {

using kxraster::DataType;
using kxraster::Raster;
using kxraster::RasterData;

Raster raster_of(size_t cols, size_t rows, size_t bands, RasterData data) {
  Raster r;
  r.cols = cols;
  r.rows = rows;
  r.bands = bands;
  r.data_type = data.data_type();
  r.data = std::move(data);
  return r;
}

TEST(RawLayout, BigEndianSamplesReadAndWriteInFileByteOrder) {
  RawLayout l{.columns = 2, .rows = 2, .bands = 1, .data_type = DataType::U16, .little_endian = false};
  const std::vector<uint8_t> file = {0x01, 0x02, 0x00, 0x01, 0xFF, 0xFE, 0x80, 0x00};
  auto r = decode(file, l);
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(*r->get_if<uint16_t>(), (std::vector<uint16_t>{258, 1, 0xFFFE, 0x8000}));
  EXPECT_EQ(encode(raster_of(2, 2, 1, std::move(*r)), l), file);
}

// A 3-column, 2-row, 2-band Byte raster whose sample value encodes its
// position: band × 100 + row × 10 + column.
RasterData positional() {
  std::vector<uint8_t> v;
  for (int b = 0; b < 2; ++b)
    for (int r = 0; r < 2; ++r)
      for (int c = 0; c < 3; ++c) v.push_back(static_cast<uint8_t>(b * 100 + r * 10 + c));
  return RasterData(std::move(v));
}

struct OrderCase {
  Interleave interleave;
  bool bottom_up;
  std::vector<uint8_t> file;  // samples in stored order
};

class RawLayoutOrder : public ::testing::TestWithParam<OrderCase> {};

TEST_P(RawLayoutOrder, DecodesAndEncodesStoredOrder) {
  const OrderCase& c = GetParam();
  RawLayout l{.columns = 3, .rows = 2, .bands = 2, .header_offset = 4, .data_type = DataType::U8,
              .interleave = c.interleave, .bottom_up = c.bottom_up};
  std::vector<uint8_t> file(4, 0);
  file.insert(file.end(), c.file.begin(), c.file.end());
  auto r = decode(file, l);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, positional());
  EXPECT_EQ(encode(raster_of(3, 2, 2, positional()), l), file);
}

INSTANTIATE_TEST_SUITE_P(
    Orders, RawLayoutOrder,
    ::testing::Values(OrderCase{Interleave::Bsq, false, {0, 1, 2, 10, 11, 12, 100, 101, 102, 110, 111, 112}},
                      OrderCase{Interleave::Bil, false, {0, 1, 2, 100, 101, 102, 10, 11, 12, 110, 111, 112}},
                      OrderCase{Interleave::Bip, false, {0, 100, 1, 101, 2, 102, 10, 110, 11, 111, 12, 112}},
                      OrderCase{Interleave::Bsq, true, {10, 11, 12, 0, 1, 2, 110, 111, 112, 100, 101, 102}},
                      OrderCase{Interleave::Bip, true, {10, 110, 11, 111, 12, 112, 0, 100, 1, 101, 2, 102}}));

TEST(RawLayout, StoredInterleaveValuesAboveOneReadAsBip) {
  EXPECT_EQ(interleave_from_value(0), Interleave::Bsq);
  EXPECT_EQ(interleave_from_value(1), Interleave::Bil);
  EXPECT_EQ(interleave_from_value(2), Interleave::Bip);
  EXPECT_EQ(interleave_from_value(7), Interleave::Bip);
}

TEST(RawLayout, TooFewBytesAreRefusedExtraBytesIgnored) {
  RawLayout l{.columns = 2, .rows = 2, .bands = 1, .header_offset = 0, .data_type = DataType::F32};
  auto short_read = decode(std::vector<uint8_t>(15), l);
  ASSERT_FALSE(short_read.ok());
  EXPECT_EQ(short_read.error().kind(), Error::Kind::InvalidData);
  EXPECT_EQ(short_read.error().text(), "expected 16 bytes of pixels, found 15");
  EXPECT_TRUE(decode(std::vector<uint8_t>(100), l).ok());

  l.header_offset = 1000;
  EXPECT_EQ(decode(std::vector<uint8_t>(100), l).error().text(), "expected 16 bytes of pixels, found 0");
  // Dimensions whose byte count overflows can never be satisfied.
  l = RawLayout{.columns = 1ull << 40, .rows = 1ull << 40, .bands = 1, .data_type = DataType::F64};
  EXPECT_FALSE(decode(std::vector<uint8_t>(64), l).ok());
  // An empty layout decodes to no samples.
  l = RawLayout{.columns = 0, .rows = 5, .bands = 1, .data_type = DataType::I16};
  auto empty = decode({}, l);
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty->len(), 0u);
  EXPECT_EQ(empty->data_type(), DataType::I16);
}

TEST(RawLayout, EveryTypeRoundTripsBitForBitInBothByteOrders) {
  for (uint8_t t = 0; t < DataType::kCount; ++t) {
    const DataType type = *DataType::from_index(t);
    RasterData data = RasterData::from_f64_vec(type, {1, -2, 3.5, 250, NAN, -1e9});
    const Raster r = raster_of(3, 2, 1, data);
    for (bool le : {true, false}) {
      RawLayout l{.columns = 3, .rows = 2, .bands = 1, .header_offset = 3, .data_type = type, .little_endian = le};
      const std::vector<uint8_t> bytes = encode(r, l);
      ASSERT_EQ(bytes.size(), 3 + 6 * type.size_bytes());
      auto back = decode(bytes, l);
      ASSERT_TRUE(back.ok());
      EXPECT_EQ(std::memcmp(back->bytes(), data.bytes(), data.byte_len()), 0) << type.name() << " le=" << le;
    }
  }
}

TEST(RawLayout, EncodeOfMismatchedStorageIsZeroFilled) {
  Raster r = raster_of(2, 1, 1, RasterData(std::vector<uint8_t>{1, 2}));
  r.data_type = DataType::U16;  // declared type differs from the storage
  EXPECT_EQ(encode(r, RawLayout{.header_offset = 2}), std::vector<uint8_t>(6, 0));
}

// Writers store the raster's own samples when stored_as_is offers them, so
// those bytes must be exactly what encode would write, and offered only then.
TEST(RawLayout, SamplesStoredAsIsOnlyWhenEncodeWouldWriteThem) {
  const bool host_le = std::endian::native == std::endian::little;
  struct Case {
    size_t bands;
    RawLayout layout;
    bool as_is;
  } cases[] = {
      {2, {.data_type = DataType::U16}, true},
      {1, {.data_type = DataType::U16, .interleave = Interleave::Bil}, true},
      {1, {.data_type = DataType::U16, .interleave = Interleave::Bip}, true},
      {2, {.data_type = DataType::U16, .interleave = Interleave::Bil}, false},
      {2, {.data_type = DataType::U16, .interleave = Interleave::Bip}, false},
      {1, {.data_type = DataType::U16, .little_endian = !host_le}, false},
      {1, {.data_type = DataType::U16, .bottom_up = true}, false},
      {1, {.header_offset = 4, .data_type = DataType::U16}, false},
  };
  for (const Case& c : cases) {
    std::vector<uint16_t> v(3 * 2 * c.bands);
    for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<uint16_t>(0x0102 * (i + 1));
    const Raster r = raster_of(3, 2, c.bands, RasterData(std::move(v)));
    const std::span<const uint8_t> own = stored_as_is(r, c.layout);
    EXPECT_EQ(!own.empty(), c.as_is) << "bands " << c.bands << " interleave " << int(c.layout.interleave);
    if (!own.empty()) EXPECT_EQ(std::vector<uint8_t>(own.begin(), own.end()), encode(r, c.layout));
  }
  Raster mismatched = raster_of(2, 1, 1, RasterData(std::vector<uint8_t>{1, 2}));
  mismatched.data_type = DataType::U16;
  EXPECT_TRUE(stored_as_is(mismatched, RawLayout{.data_type = DataType::U16}).empty());
  EXPECT_TRUE(stored_as_is(raster_of(0, 0, 1, RasterData(std::vector<uint8_t>{})), RawLayout{}).empty());
}

TEST(RawConvert, RoundsHalfAwayAndSaturates) {
  Raster r = raster_of(4, 1, 1, RasterData(std::vector<float>{2.5f, -2.5f, 300.7f, NAN}));
  r.nodata = -9999;
  Raster b = convert(r, DataType::U8);
  EXPECT_EQ(*b.data.get_if<uint8_t>(), (std::vector<uint8_t>{3, 0, 255, 0}));
  EXPECT_EQ(b.data_type, DataType::U8);
  EXPECT_EQ(b.nodata, -9999);
  Raster s = convert(r, DataType::I16);
  EXPECT_EQ(*s.data.get_if<int16_t>(), (std::vector<int16_t>{3, -3, 301, 0}));
  Raster same = convert(r, DataType::F32);
  EXPECT_EQ(std::memcmp(same.data.bytes(), r.data.bytes(), r.data.byte_len()), 0);
  EXPECT_EQ(same.cols, r.cols);
}

}  // namespace
}  // namespace gorvex::drivers::common
