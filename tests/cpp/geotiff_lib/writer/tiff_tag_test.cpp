#include "geotiff_lib/writer/tiff_tag.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using kxgeotiff::TiffTag;

template <class T>
T read_le(const std::vector<uint8_t>& b, size_t at) {
  T v;
  std::memcpy(&v, b.data() + at, sizeof v);
  return v;
}

std::vector<TiffTag> sample_tags(bool bigtiff) {
  std::vector<TiffTag> tags;
  const uint16_t one[] = {1};
  const uint16_t three[] = {8, 8, 8};
  const uint64_t offsets[] = {100, 200};
  kxgeotiff::push_shorts(tags, 258, three);                 // 6 bytes
  kxgeotiff::push_ascii(tags, 305, "tarnwick");             // 9 bytes: odd, padded
  kxgeotiff::push_shorts(tags, 262, one);                   // inline
  kxgeotiff::push_offsets(tags, 324, offsets, bigtiff);     // 8 or 16 bytes
  kxgeotiff::push_rational(tags, 282);                      // 8 bytes
  kxgeotiff::sort_tags(tags);
  return tags;
}

TEST(TiffDirectory, LaysOutEntriesValuesAndPadsAsTheFormatRequires) {
  struct Case {
    bool bigtiff;
    size_t entry, count_size, slot, head;
  };
  for (const Case c : {Case{false, 12, 4, 4, 2}, Case{true, 20, 8, 8, 8}}) {
    SCOPED_TRACE(c.bigtiff ? "BigTIFF" : "classic");
    std::vector<TiffTag> tags = sample_tags(c.bigtiff);
    const uint64_t at = 16;
    std::vector<uint8_t> out(at, 0xAA);
    kxgeotiff::assemble_ifd(out, tags, at, 0x1234, c.bigtiff);
    ASSERT_EQ(out.size() - at, kxgeotiff::ifd_size(tags, c.bigtiff));
    EXPECT_EQ(out.size() % 2, 0u);
    // Sorted: 258, 262, 282, 305, 324.
    const uint16_t codes[] = {258, 262, 282, 305, 324};
    const uint64_t values_at = at + c.head + 5 * c.entry + c.slot;
    uint64_t expect_pos = values_at;
    for (size_t i = 0; i < 5; ++i) {
      const size_t e = at + c.head + i * c.entry;
      EXPECT_EQ(read_le<uint16_t>(out, e), codes[i]);
      const TiffTag& t = tags[i];
      const size_t slot_at = e + 4 + c.count_size;
      if (t.value.size() <= c.slot) {
        EXPECT_EQ(t.offset, 0u);
        EXPECT_EQ(0, std::memcmp(out.data() + slot_at, t.value.data(), t.value.size()));
        for (size_t k = t.value.size(); k < c.slot; ++k) EXPECT_EQ(out[slot_at + k], 0) << "zero fill";
      } else {
        const uint64_t where = c.bigtiff ? read_le<uint64_t>(out, slot_at) : read_le<uint32_t>(out, slot_at);
        EXPECT_EQ(where, expect_pos) << "value of tag " << t.code;
        EXPECT_EQ(where % 2, 0u);
        EXPECT_EQ(t.offset, where);
        EXPECT_EQ(0, std::memcmp(out.data() + where, t.value.data(), t.value.size()));
        expect_pos += t.value.size() + (t.value.size() & 1);
      }
    }
    const size_t next_at = at + c.head + 5 * c.entry;
    EXPECT_EQ(c.bigtiff ? read_le<uint64_t>(out, next_at) : read_le<uint32_t>(out, next_at), 0x1234u);
    // The Software text's pad byte follows it.
    EXPECT_EQ(out[tags[3].offset + 9], 0);
  }
}

TEST(TiffDirectory, OffsetTagsAreLongInClassicAndLong8InBigTiff) {
  const uint64_t v[] = {0x1'0000'0005ull};
  std::vector<TiffTag> tags;
  kxgeotiff::push_offsets(tags, 273, v, false);
  kxgeotiff::push_offsets(tags, 273, v, true);
  EXPECT_EQ(tags[0].field_type, kxgeotiff::kLong);
  EXPECT_EQ(tags[0].value, (std::vector<uint8_t>{5, 0, 0, 0}));
  EXPECT_EQ(tags[1].field_type, kxgeotiff::kLong8);
  EXPECT_EQ(tags[1].value, (std::vector<uint8_t>{5, 0, 0, 0, 1, 0, 0, 0}));
}

TEST(TiffDirectory, HeadersOfBothForms) {
  std::vector<uint8_t> classic, big;
  kxgeotiff::append_header(classic, 8, false);
  kxgeotiff::append_header(big, 16, true);
  EXPECT_EQ(classic, (std::vector<uint8_t>{'I', 'I', 42, 0, 8, 0, 0, 0}));
  EXPECT_EQ(big, (std::vector<uint8_t>{'I', 'I', 43, 0, 8, 0, 0, 0, 16, 0, 0, 0, 0, 0, 0, 0}));
}

}  // namespace
