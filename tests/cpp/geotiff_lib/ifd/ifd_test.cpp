#include "geotiff_lib/ifd/ifd.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "geotiff_lib/support/tiff_builder.h"
#include "support/temp_dir.h"

namespace kxgeotiff {
namespace {

using gorvex_test::TiffBuilder;
using Kind = IfdValue::Kind;

GeoTiffResult<TiffReader> open_bytes(const std::vector<uint8_t>& bytes) {
  return TiffReader::open(memory_input(bytes));
}

GeoTiffResult<Ifd> first_ifd(const std::vector<uint8_t>& bytes) {
  KX_ASSIGN_OR_RETURN(TiffReader reader, open_bytes(bytes));
  return reader.read_ifd(reader.first_ifd_offset());
}

std::vector<uint8_t> raw(std::initializer_list<int> bytes) {
  std::vector<uint8_t> out;
  for (int b : bytes) out.push_back(static_cast<uint8_t>(b));
  return out;
}

TEST(TiffReader, RejectsBadHeadersWithTheirMessages) {
  struct Case {
    std::vector<uint8_t> bytes;
    GeoTiffError::Kind kind;
    std::string text;
  };
  const std::vector<Case> cases = {
      {raw({'I', 'M', 42, 0, 8, 0, 0, 0}), GeoTiffError::Kind::InvalidTiff,
       "Invalid TIFF file: Unknown byte order marker: [73, 77]"},
      {raw({0, 0, 42, 0}), GeoTiffError::Kind::InvalidTiff, "Invalid TIFF file: Unknown byte order marker: [0, 0]"},
      {raw({'I', 'I', 44, 0, 8, 0, 0, 0}), GeoTiffError::Kind::InvalidTiff, "Invalid TIFF file: Bad TIFF magic: 44"},
      {raw({'M', 'M', 0, 43, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 16}), GeoTiffError::Kind::InvalidTiff,
       "Invalid TIFF file: BigTIFF: expected offset size 8, got 4"},
      {raw({'I', 'I'}), GeoTiffError::Kind::Io, "I/O error: failed to fill whole buffer"},
      {raw({'I', 'I', 42, 0, 8, 0}), GeoTiffError::Kind::Io, "I/O error: failed to fill whole buffer"},
      {raw({'I', 'I', 43, 0, 8, 0, 0, 0}), GeoTiffError::Kind::Io, "I/O error: failed to fill whole buffer"},
  };
  for (const Case& c : cases) {
    auto r = open_bytes(c.bytes);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error().kind(), c.kind);
    EXPECT_EQ(r.error().text(), c.text);
  }
}

TEST(TiffReader, ReadsHeadersOfBothFormsAndByteOrders) {
  // A BigTIFF reserved word that is not 0 is accepted.
  auto big = open_bytes(raw({'M', 'M', 0, 43, 0, 8, 0xAB, 0xCD, 0, 0, 0, 0, 0, 0, 1, 2}));
  ASSERT_TRUE(big.ok()) << big.error().text();
  EXPECT_TRUE(big->big_endian());
  EXPECT_TRUE(big->is_bigtiff());
  EXPECT_EQ(big->first_ifd_offset(), 0x102u);
  auto classic = open_bytes(raw({'I', 'I', 42, 0, 0x10, 0x20, 0, 0}));
  ASSERT_TRUE(classic.ok());
  EXPECT_FALSE(classic->big_endian());
  EXPECT_FALSE(classic->is_bigtiff());
  EXPECT_EQ(classic->first_ifd_offset(), 0x2010u);
}

// One entry of every field type, with values that need the slot and values
// that need an offset in both header forms.
TiffBuilder every_type(bool big_endian, bool bigtiff) {
  TiffBuilder b(big_endian, bigtiff);
  b.entry(1, 1, 3, {1, 2, 255}, 1)                                  // BYTE
      .ascii(2, "hello")                                            // ASCII
      .shorts(3, {7, 65535})                                        // SHORT x2: slot
      .shorts(4, {1, 2, 3})                                         // SHORT x3: offset (classic)
      .shorts(5, {1, 2, 3, 4})                                      // SHORT x4: slot in BigTIFF
      .longs(6, {0xDEADBEEF})                                       // LONG
      .entry(7, 5, 2, {1, 2, 3, 0}, 4)                              // RATIONAL (1/2), (3/0)
      .entry(8, 6, 2, {0xFF, 0x80}, 1)                              // SBYTE -1, -128
      .entry(9, 7, 5, {0, 1, 2, 3, 4}, 1)                           // UNDEFINED
      .entry(10, 8, 1, {0xFFFF}, 2)                                 // SSHORT -1
      .entry(11, 9, 1, {0x80000000}, 4)                             // SLONG min
      .entry(12, 10, 1, {0xFFFFFFFF, 2}, 4)                         // SRATIONAL -1/2
      .entry(13, 11, 1, {0x3FC00000}, 4)                            // FLOAT 1.5
      .doubles(14, {6378137.0})                                     // DOUBLE x1: offset (classic)
      .long8s(15, {0x0102030405060708ull})                          // LONG8
      .entry(16, 17, 1, {0xFFFFFFFFFFFFFFFEull}, 8);                // SLONG8 -2
  return b;
}

TEST(TiffReader, DecodesEveryFieldTypeTheSameInEveryByteOrderAndForm) {
  for (bool bigtiff : {false, true}) {
    auto le = first_ifd(every_type(false, bigtiff).bytes());
    auto be = first_ifd(every_type(true, bigtiff).bytes());
    ASSERT_TRUE(le.ok()) << le.error().text();
    ASSERT_TRUE(be.ok()) << be.error().text();
    EXPECT_EQ(le->entries, be->entries) << "bigtiff=" << bigtiff;
    const Ifd& ifd = *le;
    ASSERT_EQ(ifd.entries.size(), 16u);
    EXPECT_EQ(ifd.find(1)->value.get<Kind::Byte>(), (std::vector<uint8_t>{1, 2, 255}));
    EXPECT_EQ(ifd.find(2)->value.get<Kind::Ascii>(), "hello");
    EXPECT_EQ(ifd.find(2)->count, 6u);
    EXPECT_EQ(ifd.find(3)->value.get<Kind::Short>(), (std::vector<uint16_t>{7, 65535}));
    EXPECT_EQ(ifd.find(4)->value.get<Kind::Short>(), (std::vector<uint16_t>{1, 2, 3}));
    EXPECT_EQ(ifd.find(5)->value.get<Kind::Short>(), (std::vector<uint16_t>{1, 2, 3, 4}));
    EXPECT_EQ(ifd.find(6)->value.get<Kind::Long>(), (std::vector<uint32_t>{0xDEADBEEF}));
    EXPECT_EQ(ifd.find(7)->value.get<Kind::Rational>(), (std::vector<URational>{{1, 2}, {3, 0}}));
    EXPECT_EQ(ifd.find(8)->value.get<Kind::SByte>(), (std::vector<int8_t>{-1, -128}));
    EXPECT_EQ(ifd.find(9)->value.get<Kind::Undefined>(), (std::vector<uint8_t>{0, 1, 2, 3, 4}));
    EXPECT_EQ(ifd.find(10)->value.get<Kind::SShort>(), (std::vector<int16_t>{-1}));
    EXPECT_EQ(ifd.find(11)->value.get<Kind::SLong>(), (std::vector<int32_t>{std::numeric_limits<int32_t>::min()}));
    EXPECT_EQ(ifd.find(12)->value.get<Kind::SRational>(), (std::vector<SRational>{{-1, 2}}));
    EXPECT_EQ(ifd.find(13)->value.get<Kind::Float>(), (std::vector<float>{1.5f}));
    EXPECT_EQ(ifd.find(14)->value.get<Kind::Double>(), (std::vector<double>{6378137.0}));
    EXPECT_EQ(ifd.find(15)->value.get<Kind::Long8>(), (std::vector<uint64_t>{0x0102030405060708ull}));
    EXPECT_EQ(ifd.find(16)->value.get<Kind::SLong8>(), (std::vector<int64_t>{-2}));
  }
}

TEST(TiffReader, EmptyDirectoryStillReadsItsNextOffset) {
  for (bool bigtiff : {false, true}) {
    auto ifd = first_ifd(TiffBuilder(true, bigtiff).next_ifd(1234).bytes());
    ASSERT_TRUE(ifd.ok());
    EXPECT_TRUE(ifd->entries.empty());
    EXPECT_EQ(ifd->next_ifd_offset, 1234u);
  }
}

TEST(TiffReader, DropsEntriesOfUnknownTypesAndKeepsDuplicates) {
  TiffBuilder b(false, false);
  b.shorts(256, {1}).entry(330, 13, 1, {8}, 4).entry(400, 18, 1, {8}, 8).entry(401, 0, 1, {1}, 1)
      .entry(402, 99, 1, {1}, 1).shorts(257, {2}).shorts(257, {3});
  auto ifd = first_ifd(b.bytes());
  ASSERT_TRUE(ifd.ok());
  ASSERT_EQ(ifd->entries.size(), 3u);
  EXPECT_EQ(ifd->entries[0].tag, 256);
  EXPECT_EQ(ifd->entries[1].tag, 257);
  EXPECT_EQ(ifd->entries[2].tag, 257);
  EXPECT_EQ(ifd->find(257)->value.as_u64(), 2u);  // the first of a repeated tag
}

TEST(TiffReader, AsciiValuesKeepInnerNulsAndReplaceInvalidUtf8) {
  TiffBuilder b(false, false);
  b.raw(1, 2, 5, std::string("ab|\0\0", 5))
      .raw(2, 2, 4, std::string("a\xFF" "b\0", 4))
      .raw(3, 2, 6, std::string("x\0y\0\0\0", 6));
  auto ifd = first_ifd(b.bytes());
  ASSERT_TRUE(ifd.ok());
  EXPECT_EQ(ifd->find(1)->value.get<Kind::Ascii>(), "ab|");
  EXPECT_EQ(ifd->find(2)->value.get<Kind::Ascii>(), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(ifd->find(3)->value.get<Kind::Ascii>(), std::string("x\0y", 3));
}

TEST(IfdValue, ConversionsFollowTheKind) {
  using V = IfdValue;
  const uint64_t max = std::numeric_limits<uint64_t>::max();
  struct Case {
    IfdValue value;
    std::optional<uint64_t> u64;
    std::optional<std::vector<double>> f64;
    std::optional<std::vector<uint64_t>> u64s;
  };
  const std::vector<Case> cases = {
      {V::make<Kind::Byte>(std::vector<uint8_t>{200, 1}), 200, std::nullopt, std::vector<uint64_t>{200, 1}},
      {V::make<Kind::Short>(std::vector<uint16_t>{3, 4}), 3, std::vector<double>{3, 4}, std::vector<uint64_t>{3, 4}},
      {V::make<Kind::Long>(std::vector<uint32_t>{}), std::nullopt, std::vector<double>{}, std::vector<uint64_t>{}},
      {V::make<Kind::Long8>(std::vector<uint64_t>{max}), max, std::vector<double>{1.8446744073709552e19},
       std::vector<uint64_t>{max}},
      {V::make<Kind::SShort>(std::vector<int16_t>{-1}), max, std::nullopt, std::nullopt},
      {V::make<Kind::SByte>(std::vector<int8_t>{-2}), max - 1, std::nullopt, std::nullopt},
      {V::make<Kind::SLong>(std::vector<int32_t>{5}), 5, std::nullopt, std::nullopt},
      {V::make<Kind::SLong8>(std::vector<int64_t>{-1}), max, std::nullopt, std::nullopt},
      {V::make<Kind::Rational>(std::vector<URational>{{1, 2}, {3, 0}}), std::nullopt, std::vector<double>{0.5, 0.0},
       std::nullopt},
      {V::make<Kind::SRational>(std::vector<SRational>{{1, 2}}), std::nullopt, std::nullopt, std::nullopt},
      {V::make<Kind::Float>(std::vector<float>{0.25f}), std::nullopt, std::vector<double>{0.25}, std::nullopt},
      {V::make<Kind::Double>(std::vector<double>{2.5}), std::nullopt, std::vector<double>{2.5}, std::nullopt},
      {V::make<Kind::Ascii>(std::string("12")), std::nullopt, std::nullopt, std::nullopt},
      {V::make<Kind::Undefined>(std::vector<uint8_t>{1}), std::nullopt, std::nullopt, std::nullopt},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    EXPECT_EQ(c.value.as_u64(), c.u64) << "case " << i;
    EXPECT_EQ(c.value.as_f64_vec(), c.f64) << "case " << i;
    EXPECT_EQ(c.value.as_u64_vec(), c.u64s) << "case " << i;
  }
}

TEST(Ifd, RequireU64VecAcceptsOnlyUnsignedIntegerKinds) {
  TiffBuilder b(false, false);
  b.entry(273, 9, 2, {10, 20}, 4)   // SLONG: not accepted
      .entry(279, 1, 2, {5, 6}, 1)  // BYTE: accepted
      .long8s(324, {1ull << 40});
  auto ifd = first_ifd(b.bytes());
  ASSERT_TRUE(ifd.ok());
  auto slong = ifd->require_u64_vec(273, "StripOffsets");
  ASSERT_FALSE(slong.ok());
  EXPECT_EQ(slong.error().text(), "Missing required tag: StripOffsets (273)");
  auto absent = ifd->require_u64_vec(325, "TileByteCounts");
  ASSERT_FALSE(absent.ok());
  EXPECT_EQ(absent.error().text(), "Missing required tag: TileByteCounts (325)");
  EXPECT_EQ(ifd->require_u64_vec(279, "StripByteCounts").value(), (std::vector<uint64_t>{5, 6}));
  EXPECT_EQ(ifd->require_u64_vec(324, "TileOffsets").value(), (std::vector<uint64_t>{1ull << 40}));
}

// Directories that state more than the file holds fail before anything of
// that size is allocated.
TEST(TiffReader, RefusesCountsAndOffsetsBeyondTheFile) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    GeoTiffError::Kind kind;
  };
  std::vector<Case> cases;
  {
    // Classic header pointing past the end.
    std::vector<uint8_t> f = raw({'I', 'I', 42, 0, 0xFF, 0xFF, 0xFF, 0x7F});
    cases.push_back({"IFD offset past the end", f, GeoTiffError::Kind::Io});
  }
  {
    // 65535 entries declared, none present.
    std::vector<uint8_t> f = raw({'I', 'I', 42, 0, 8, 0, 0, 0, 0xFF, 0xFF});
    cases.push_back({"entry count past the end", f, GeoTiffError::Kind::Io});
  }
  {
    // BigTIFF entry count of 2^62.
    std::vector<uint8_t> f = raw({'I', 'I', 43, 0, 8, 0, 0, 0, 16, 0, 0, 0, 0, 0, 0, 0});
    for (int i = 0; i < 7; ++i) f.push_back(0);
    f.push_back(0x40);
    cases.push_back({"BigTIFF entry count of 2^62", f, GeoTiffError::Kind::Io});
  }
  {
    // A DOUBLE entry of 2^61 values: count x 8 overflows 64 bits.
    TiffBuilder b(false, true);
    b.entry(1, 12, 1ull << 61, {16}, 8);
    cases.push_back({"BigTIFF value size overflowing 64 bits", b.bytes(), GeoTiffError::Kind::Io});
  }
  {
    TiffBuilder b(false, true);
    b.entry(1, 12, 0xFFFFFFFFFFFFFFFFull, {16}, 8);
    cases.push_back({"BigTIFF count of 2^64 - 1", b.bytes(), GeoTiffError::Kind::Io});
  }
  {
    TiffBuilder b(true, false);
    b.entry(1, 3, 100, {0x7FFFFFF0}, 4);
    cases.push_back({"value offset past the end", b.bytes(), GeoTiffError::Kind::Io});
  }
  {
    // Many entries sharing one large block: each alone fits the file, all
    // together would need far more memory than the file's size.
    TiffBuilder b(false, false);
    const uint64_t block = b.blob(std::vector<uint8_t>(1 << 20, 7));
    for (uint16_t t = 1; t <= 8; ++t) b.entry(t, 7, 1 << 20, {block}, 4);
    cases.push_back({"overlapping values beyond the budget", b.bytes(), GeoTiffError::Kind::InvalidIfdEntry});
  }
  for (const Case& c : cases) {
    auto r = first_ifd(c.bytes);
    ASSERT_FALSE(r.ok()) << c.what;
    EXPECT_EQ(r.error().kind(), c.kind) << c.what << ": " << r.error().text();
  }
}

TEST(TiffReader, ReadsTheSameFromAFileAsFromMemory) {
  gorvex_test::TempDir dir("kxgeotiff-ifd");
  ASSERT_TRUE(dir.ok());
  const std::string text = every_type(true, false).text();
  const std::string path = dir.write("a.tif", text);
  auto input = file_input(path);
  ASSERT_TRUE(input.ok());
  auto reader = TiffReader::open(std::move(*input));
  ASSERT_TRUE(reader.ok());
  auto from_file = reader->read_ifd(reader->first_ifd_offset());
  auto from_memory = first_ifd(every_type(true, false).bytes());
  ASSERT_TRUE(from_file.ok());
  EXPECT_EQ(from_file->entries, from_memory->entries);

  auto missing = file_input(dir.file("absent.tif"));
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().is_not_found());
}

}  // namespace
}  // namespace kxgeotiff
