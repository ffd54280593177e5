#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "raster_lib/formats/jpeg2000_core/codestream/cod.h"
#include "raster_lib/formats/jpeg2000_core/codestream/comment.h"
#include "raster_lib/formats/jpeg2000_core/codestream/poc.h"
#include "raster_lib/formats/jpeg2000_core/codestream/siz.h"
#include "raster_lib/formats/jpeg2000_core/codestream/sot.h"

namespace j2k = kxraster::formats::jpeg2000_core;
using Bytes = std::vector<uint8_t>;

namespace {

std::span<const uint8_t> body_of(const Bytes& segment) { return std::span<const uint8_t>(segment).subspan(4); }
unsigned length_field(const Bytes& segment) { return (segment[2] << 8) | segment[3]; }

}  // namespace

TEST(SizSegment, WireLayoutAndRoundTrip) {
  j2k::Siz s;
  s.xsiz = 0x01020304;
  s.ysiz = 300;
  s.xosiz = 1;
  s.yosiz = 2;
  s.xtsiz = 256;
  s.ytsiz = 128;
  s.xtosiz = 0;
  s.ytosiz = 1;
  s.components = {{0x07, 1, 1}, {0x8F, 2, 1}, {0x0B, 1, 2}};
  Bytes out;
  s.write(out);
  ASSERT_EQ(out.size(), 2 + 38 + 9u);
  EXPECT_EQ(length_field(out), 47u);
  EXPECT_EQ(Bytes(out.begin() + 6, out.begin() + 10), (Bytes{1, 2, 3, 4}));
  EXPECT_EQ(Bytes(out.begin() + 38, out.begin() + 40), (Bytes{0, 3}));
  EXPECT_EQ(Bytes(out.begin() + 40, out.begin() + 43), (Bytes{0x07, 1, 1}));
  auto back = j2k::Siz::parse(body_of(out));
  ASSERT_TRUE(back.ok()) << back.error().text();
  EXPECT_EQ(*back, s);
  EXPECT_EQ(back->components[1].bit_depth(), 16);
  EXPECT_TRUE(back->components[1].is_signed());
  EXPECT_EQ(back->components[2].bit_depth(), 12);
}

TEST(SizSegment, TruncatedBodies) {
  j2k::Siz s;
  s.components.resize(2);
  Bytes out;
  s.write(out);
  const Bytes body(out.begin() + 4, out.end());
  const struct { size_t keep; const char* text; } cases[] = {
      {37, "SIZ too short"},
      {38, "SIZ component data truncated"},  // Csiz 2 needs 42
      {41, "SIZ component data truncated"},
  };
  for (const auto& c : cases) {
    auto r = j2k::Siz::parse(std::span<const uint8_t>(body).first(c.keep));
    ASSERT_FALSE(r.ok()) << c.keep;
    EXPECT_EQ(r.error().text(), std::string("Invalid codestream at offset 0: ") + c.text);
  }
  Bytes longer = body;
  longer.push_back(0xAA);  // bytes after the components are ignored
  EXPECT_TRUE(j2k::Siz::parse(longer).ok());
}

TEST(CodSegment, WireLayoutAndRoundTrip) {
  j2k::Cod c;
  c.scod = 0x06;
  c.progression = j2k::ProgressionOrder::Rpcl;
  c.layers = 0x0102;
  c.mct = 1;
  c.levels = 3;
  c.xcb = 3;
  c.ycb = 2;
  c.code_block_style = 0x08;
  c.transform = 0;
  c.precincts = {0x77, 0x88, 0x88, 0x99};
  Bytes out;
  c.write(out);
  EXPECT_EQ(out, (Bytes{0xFF, 0x52, 0, 16, 0x07, 2, 1, 2, 1, 3, 3, 2, 0x08, 0, 0x77, 0x88, 0x88, 0x99}));
  auto back = j2k::Cod::parse(body_of(out));
  ASSERT_TRUE(back.ok());
  j2k::Cod expected = c;
  expected.scod = 0x07;
  EXPECT_EQ(*back, expected);
  EXPECT_EQ(back->code_block_width_exp(), 5u);
}

TEST(CodSegment, PrecinctFlagFollowsTheList) {
  // Bit 0 set but no precincts: written cleared with Lcod 12.
  j2k::Cod c;
  c.scod = 0x01;
  Bytes out;
  c.write(out);
  EXPECT_EQ(length_field(out), 12u);
  EXPECT_EQ(out[4], 0x00);
  // A 10-byte body with bit 0 set keeps the flag but has no precinct bytes.
  const Bytes body = {0x01, 0, 0, 1, 0, 5, 4, 4, 0, 1};
  auto r = j2k::Cod::parse(body);
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->has_precinct_sizes());
  EXPECT_TRUE(r->precincts.empty());
  // Precinct bytes are ignored without the flag.
  const Bytes unflagged = {0x00, 0, 0, 1, 0, 1, 4, 4, 0, 1, 0x77, 0x77};
  EXPECT_TRUE(j2k::Cod::parse(unflagged)->precincts.empty());
}

TEST(CodSegment, ProgressionBytesAndShortBody) {
  for (int b : {0, 1, 2, 3, 4, 5, 6, 200, 255}) {
    const Bytes body = {0, static_cast<uint8_t>(b), 0, 1, 0, 5, 4, 4, 0, 1};
    auto r = j2k::Cod::parse(body);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(static_cast<int>(r->progression), b < 5 ? b : 0) << b;
  }
  EXPECT_STREQ(j2k::progression_order_name(j2k::ProgressionOrder::Pcrl), "Pcrl");
  auto r = j2k::Cod::parse(Bytes(9, 0));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "Invalid codestream at offset 0: COD too short");
}

TEST(PocSegment, EntrySizeFollowsComponentCount) {
  j2k::Poc poc;
  poc.changes = {{0, 1, 3, 5, 300, j2k::ProgressionOrder::Cprl}, {1, 0, 2, 6, 2, j2k::ProgressionOrder::Rlcp}};
  const struct { uint16_t components; size_t entry; } cases[] = {{3, 7}, {256, 7}, {257, 9}, {1000, 9}};
  for (const auto& c : cases) {
    Bytes out;
    poc.write(out, c.components);
    ASSERT_EQ(out.size(), 4 + 2 * c.entry) << c.components;
    auto back = j2k::Poc::parse(body_of(out), c.components);
    ASSERT_TRUE(back.ok()) << back.error().text();
    j2k::Poc expected = poc;
    if (c.entry == 7) expected.changes[0].cepoc = 300 & 0xFF;  // one byte on the wire
    EXPECT_EQ(*back, expected) << c.components;
  }
}

TEST(PocSegment, BadBodies) {
  const struct { size_t length; uint16_t components; const char* text; } cases[] = {
      {0, 3, "POC marker is empty"},
      {8, 3, "POC marker data length 8 is not a multiple of 7 (num_components=3)"},
      {14, 257, "POC marker data length 14 is not a multiple of 9 (num_components=257)"},
  };
  for (const auto& c : cases) {
    auto r = j2k::Poc::parse(Bytes(c.length, 0), c.components);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), std::string("Invalid codestream at offset 0: ") + c.text);
  }
  auto two = j2k::Poc::parse(Bytes(18, 0), 257);
  ASSERT_TRUE(two.ok());
  EXPECT_EQ(two->changes.size(), 2u);
  // An undefined progression byte reads as Lrcp.
  auto odd = j2k::Poc::parse(Bytes{0, 0, 0, 1, 1, 1, 9}, 1);
  ASSERT_TRUE(odd.ok());
  EXPECT_EQ(odd->changes[0].progression, j2k::ProgressionOrder::Lrcp);
}

TEST(SotSegment, FixedLayout) {
  Bytes out;
  j2k::Sot{0x0102, 0x03040506, 7, 8}.write(out);
  EXPECT_EQ(out, (Bytes{0xFF, 0x90, 0, 10, 1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(j2k::Sot::from_body(std::span<const uint8_t, 8>(out.data() + 4, 8)), (j2k::Sot{0x0102, 0x03040506, 7, 8}));
}

TEST(CommentSegment, LengthAgreesWithBytes) {
  Bytes out;
  const std::string text = "Created by gorvex";
  ASSERT_TRUE(j2k::write_comment(out, {reinterpret_cast<const uint8_t*>(text.data()), text.size()}).ok());
  ASSERT_EQ(out.size(), 6 + text.size());
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 6), (Bytes{0xFF, 0x64, 0, static_cast<uint8_t>(text.size() + 4), 0, 1}));
  // The longest comment fits exactly; one byte more is refused, not cut.
  Bytes max_out;
  ASSERT_TRUE(j2k::write_comment(max_out, Bytes(j2k::kMaxCommentBytes, 'a')).ok());
  EXPECT_EQ(length_field(max_out), 0xFFFFu);
  Bytes refused = {0xAB};
  auto r = j2k::write_comment(refused, Bytes(j2k::kMaxCommentBytes + 1, 'a'));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), j2k::Jp2Error::Kind::UnsupportedCodingParameter);
  EXPECT_EQ(refused, Bytes{0xAB});
}
