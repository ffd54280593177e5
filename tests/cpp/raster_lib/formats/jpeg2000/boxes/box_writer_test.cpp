#include <gtest/gtest.h>

#include <vector>

#include "raster_lib/formats/jpeg2000_core/boxes/box_reader.h"
#include "raster_lib/formats/jpeg2000_core/boxes/box_types.h"
#include "raster_lib/formats/jpeg2000_core/boxes/box_writer.h"
#include "raster_lib/formats/jpeg2000_core/boxes/image_header.h"

namespace j2k = kxraster::formats::jpeg2000_core;
using Bytes = std::vector<uint8_t>;

TEST(BoxWriter, FixedBoxes) {
  Bytes out;
  j2k::write_signature(out);
  j2k::write_file_type(out);
  EXPECT_EQ(out, (Bytes{0, 0, 0, 12, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A,  //
                        0, 0, 0, 20, 'f', 't', 'y', 'p', 'j', 'p', '2', ' ', 0, 0, 0, 0, 'j', 'p', '2', ' '}));
}

TEST(BoxWriter, ExtendedLengthAboveTheCompactLimit) {
  // The header alone: a 4 GiB payload is not materialised.
  const struct { uint64_t n; Bytes header; } cases[] = {
      {0, {0, 0, 0, 8, 'j', 'p', '2', 'c'}},
      {4294967287u, {0xFF, 0xFF, 0xFF, 0xFF, 'j', 'p', '2', 'c'}},
      {4294967288u, {0, 0, 0, 1, 'j', 'p', '2', 'c', 0, 0, 0, 1, 0, 0, 0, 8}},
      {uint64_t{1} << 40, {0, 0, 0, 1, 'j', 'p', '2', 'c', 0, 0, 1, 0, 0, 0, 0, 16}},
  };
  for (const auto& c : cases) {
    Bytes out;
    j2k::write_box_header(out, j2k::box::kCodestream, c.n);
    EXPECT_EQ(out, c.header) << c.n;
  }
}

TEST(BoxWriter, Jp2HeaderForThreeByteSrgb) {
  j2k::ImageHeader ihdr;
  ihdr.height = 200;
  ihdr.width = 300;
  ihdr.components = 3;
  ihdr.bits_per_component = 7;
  Bytes out;
  j2k::write_jp2_header(out, ihdr, j2k::ColorSpace::Srgb);
  ASSERT_EQ(out.size(), 71u);
  auto top = j2k::BoxReader(out).read_all();
  ASSERT_TRUE(top.ok());
  ASSERT_EQ(top->size(), 1u);
  EXPECT_EQ(top->front().type, j2k::box::kJp2Header);
  auto kids = j2k::BoxReader::sub_boxes(top->front().payload);
  ASSERT_TRUE(kids.ok());
  ASSERT_EQ(kids->size(), 3u);
  const uint32_t types[] = {j2k::box::kImageHeader, j2k::box::kColourSpec, j2k::box::kResolution};
  const size_t lengths[] = {22, 15, 26};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ((*kids)[i].type, types[i]);
    EXPECT_EQ((*kids)[i].payload.size() + 8, lengths[i]);
  }
  EXPECT_EQ(*j2k::ImageHeader::parse((*kids)[0].payload), ihdr);
  auto colr = j2k::ColourSpec::parse((*kids)[1].payload);
  ASSERT_TRUE(colr.ok());
  EXPECT_EQ(colr->method, 1);
  EXPECT_EQ(colr->enum_cs, 16u);
  // "res " holds one "resc": 72/1 per metre both ways, exponents 0.
  auto resc = j2k::BoxReader::sub_boxes((*kids)[2].payload);
  ASSERT_TRUE(resc.ok());
  ASSERT_EQ(resc->size(), 1u);
  EXPECT_EQ(resc->front().type, j2k::box::kCaptureResolution);
  EXPECT_EQ(resc->front().payload, (Bytes{0, 72, 0, 1, 0, 72, 0, 1, 0, 0}));
}

TEST(BoxWriter, ColourSpacesRoundTripThroughEnumCs) {
  const struct { j2k::ColorSpace cs; uint32_t enum_cs; const char* name; uint16_t components; } cases[] = {
      {j2k::ColorSpace::Greyscale, 17, "Greyscale", 1},
      {j2k::ColorSpace::Srgb, 16, "Srgb", 3},
      {j2k::ColorSpace::YCbCr, 18, "YCbCr", 3},
      {j2k::ColorSpace::MultiBand, 0, "MultiBand", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(j2k::color_space_enum_cs(c.cs), c.enum_cs);
    EXPECT_EQ(j2k::color_space_from_enum_cs(c.enum_cs), c.cs);
    EXPECT_STREQ(j2k::color_space_name(c.cs), c.name);
    EXPECT_EQ(j2k::color_space_required_components(c.cs), c.components);
  }
  EXPECT_EQ(j2k::color_space_from_enum_cs(12), j2k::ColorSpace::MultiBand);
}

TEST(ImageHeaderBox, ParseRules) {
  auto short_ihdr = j2k::ImageHeader::parse(Bytes(13, 0));
  ASSERT_FALSE(short_ihdr.ok());
  EXPECT_EQ(short_ihdr.error().text(), "Invalid JP2 box 'ihdr': payload too short: 13 bytes");
  Bytes p = {0, 0, 1, 0, 0, 0, 2, 0, 0, 4, 0x8F, 7, 1, 0, 0xAA};  // extra byte ignored
  auto h = j2k::ImageHeader::parse(p);
  ASSERT_TRUE(h.ok());
  EXPECT_EQ(*h, (j2k::ImageHeader{256, 512, 4, 0x8F, 7, 1, 0}));
}

TEST(ColourSpecBox, ParseRules) {
  const struct {
    Bytes payload;
    std::optional<uint32_t> enum_cs;
    std::optional<Bytes> icc;
  } ok_cases[] = {
      {{1, 0, 0, 0, 0, 0, 16}, 16u, std::nullopt},
      {{1, 2, 1, 0, 0, 0, 18, 9, 9}, 18u, std::nullopt},  // bytes after EnumCS ignored
      {{2, 0, 0, 5, 6, 7}, std::nullopt, Bytes{5, 6, 7}},
      {{2, 0, 0}, std::nullopt, Bytes{}},
      {{3, 0, 0}, std::nullopt, std::nullopt},
  };
  for (const auto& c : ok_cases) {
    auto r = j2k::ColourSpec::parse(c.payload);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->enum_cs, c.enum_cs);
    EXPECT_EQ(r->icc_profile, c.icc);
  }
  const struct { Bytes payload; const char* text; } bad[] = {
      {{1, 0}, "Invalid JP2 box 'colr': payload too short"},
      {{1, 0, 0, 0, 0, 16}, "Invalid JP2 box 'colr': enumerated colourspace truncated"},
  };
  for (const auto& c : bad) {
    auto r = j2k::ColourSpec::parse(c.payload);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), c.text);
  }
  // The ICC form writes its profile after the three method bytes.
  j2k::ColourSpec icc;
  icc.method = 2;
  icc.icc_profile = Bytes{1, 2, 3, 4, 5};
  Bytes out;
  icc.write(out);
  auto back = j2k::ColourSpec::parse(std::span<const uint8_t>(out).subspan(8));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, icc);
}
