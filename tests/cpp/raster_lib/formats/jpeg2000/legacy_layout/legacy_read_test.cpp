// Reading the codec's own single-block layout: payload framing (one stream,
// length prefixes, streams back to back), joined tile-parts, the bit-plane
// count, level shifts and the layout mark that selects this reader.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "legacy_fixture.h"
#include "raster_lib/formats/jpeg2000_core/reader/decode_component.h"

namespace j2k = kxraster::formats::jpeg2000_core;
using legacy_fixture::Bytes;
using legacy_fixture::Framing;
using legacy_fixture::Spec;

namespace {

// Decodes every component of a codestream built from `s` with `planes`.
std::vector<j2k::Jp2Result<std::vector<int32_t>>> decode_all(const Spec& s, const Bytes& cs) {
  std::vector<j2k::Jp2Result<std::vector<int32_t>>> out;
  auto g = legacy_fixture::open(cs);
  EXPECT_TRUE(g.ok()) << (g.ok() ? "" : g.error().text());
  if (!g.ok()) return out;
  EXPECT_TRUE(g->legacy_layout);
  const j2k::EnvSnapshot env;
  for (uint16_t c = 0; c < s.components; ++c) out.push_back(j2k::decode_component_with_env(*g, c, env));
  return out;
}

}  // namespace

TEST(LegacyLayout, ComponentsReadBackExactly) {
  auto spec = [](auto f) {
    Spec s;
    f(s);
    return s;
  };
  const struct {
    const char* name;
    Spec spec;
  } cases[] = {
      {"one u8 component", spec([](Spec&) {})},
      {"two u8 components, length-prefixed", spec([](Spec& s) { s.components = 2; })},
      {"three u16 components, 3 levels", spec([](Spec& s) { s.components = 3, s.bits = 16, s.levels = 3; })},
      {"u12, no levels", spec([](Spec& s) { s.bits = 12, s.levels = 0; })},
      // Signed samples are stored unshifted and come back unshifted, 16-bit included.
      {"signed 16", spec([](Spec& s) { s.bits = 16, s.is_signed = true; })},
      {"signed 12, two components", spec([](Spec& s) { s.bits = 12, s.is_signed = true, s.components = 2; })},
      {"signed 8", spec([](Spec& s) { s.is_signed = true; })},
      {"two tile-parts joined", spec([](Spec& s) { s.components = 2, s.tile_parts = 2; })},
      {"three tile-parts, one component", spec([](Spec& s) { s.tile_parts = 3; })},
      {"1 x 1 image", spec([](Spec& s) { s.width = s.height = 1, s.levels = 0; })},
      {"odd sizes, 4 levels", spec([](Spec& s) { s.width = 37, s.height = 19, s.levels = 4; })},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto planes = legacy_fixture::make_planes(c.spec);
    const auto results = decode_all(c.spec, legacy_fixture::codestream(c.spec, legacy_fixture::payload(c.spec, planes)));
    ASSERT_EQ(results.size(), planes.size());
    for (size_t k = 0; k < planes.size(); ++k) {
      ASSERT_TRUE(results[k].ok()) << results[k].error().text();
      EXPECT_EQ(*results[k], planes[k]) << "component " << k;
    }
  }
}

// Streams written back to back without prefixes: the first four bytes read
// as a length point beyond the payload, so the reader walks the streams by
// what the block decoder consumed.
TEST(LegacyLayout, BackToBackStreamsWhenPrefixesDoNotFit) {
  for (uint16_t n : {2, 3}) {
    Spec s;
    s.components = n;
    s.framing = Framing::BackToBack;
    const auto planes = legacy_fixture::make_planes(s);
    const Bytes data = legacy_fixture::payload(s, planes);
    ASSERT_GT(j2k::load_be32(data.data()) + 4ull, data.size()) << "the fixture's first bytes must not look like a length";
    const auto results = decode_all(s, legacy_fixture::codestream(s, data));
    ASSERT_EQ(results.size(), planes.size());
    for (size_t k = 0; k < planes.size(); ++k) {
      ASSERT_TRUE(results[k].ok()) << results[k].error().text();
      EXPECT_EQ(*results[k], planes[k]) << n << " components, component " << k;
    }
  }
}

// A single component's payload is one stream even when its first bytes
// would read as a length prefix that fits.
TEST(LegacyLayout, OneComponentPayloadIsNeverLengthPrefixed) {
  Spec s;
  const auto planes = legacy_fixture::make_planes(s);
  Bytes data = legacy_fixture::payload(s, planes);
  // The same stream with a plausible prefix in front decodes to something
  // else, so the reader must not strip those bytes.
  Bytes prefixed;
  j2k::append_be32(prefixed, uint32_t(data.size()));
  prefixed.insert(prefixed.end(), data.begin(), data.end());
  const auto plain = decode_all(s, legacy_fixture::codestream(s, data));
  const auto with_prefix = decode_all(s, legacy_fixture::codestream(s, prefixed));
  ASSERT_TRUE(plain[0].ok() && with_prefix[0].ok());
  EXPECT_EQ(*plain[0], planes[0]);
  EXPECT_NE(*with_prefix[0], planes[0]);
}

TEST(LegacyLayout, LossyStreamWithinQuantisationError) {
  Spec s;
  s.lossless = false;
  s.components = 2;
  s.levels = 3;
  const auto planes = legacy_fixture::make_planes(s);
  const auto results = decode_all(s, legacy_fixture::codestream(s, legacy_fixture::payload(s, planes)));
  ASSERT_EQ(results.size(), 2u);
  for (size_t k = 0; k < 2; ++k) {
    ASSERT_TRUE(results[k].ok()) << results[k].error().text();
    ASSERT_EQ(results[k]->size(), planes[k].size());
    int worst = 0;
    for (size_t i = 0; i < planes[k].size(); ++i) worst = std::max(worst, std::abs((*results[k])[i] - planes[k][i]));
    // Unit steps: the truncation of each coefficient costs at most a grey level or two.
    EXPECT_LE(worst, 2) << "component " << k;
  }
}

TEST(LegacyLayout, BrokenPayloadsFailWithTheirOffsets) {
  Spec one;
  Spec two;
  two.components = 2;
  const auto planes = legacy_fixture::make_planes(one);
  Spec tile3 = one;
  tile3.tile = 3;
  const struct {
    const char* name;
    Spec spec;
    Bytes payload;
    uint16_t component;
    std::string message;
    uint64_t offset;
  } cases[] = {
      {"only tile 3", tile3, legacy_fixture::payload(one, planes), 0, "Tile 0 not found in codestream", 0},
      {"empty payload, two components", two, {}, 1,
       "Truncated multicomponent tile payload while decoding component streams", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto g = legacy_fixture::open(legacy_fixture::codestream(c.spec, c.payload));
    ASSERT_TRUE(g.ok()) << g.error().text();
    auto r = j2k::decode_component_with_env(*g, c.component, j2k::EnvSnapshot{});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), j2k::Jp2Error::Kind::InvalidCodestream);
    EXPECT_EQ(r.error().message(), c.message);
    EXPECT_EQ(r.error().offset(), c.offset);
  }
}

TEST(LegacyLayout, BitPlaneCount) {
  const struct {
    uint32_t bits;
    uint8_t levels;
    uint32_t planes;
  } cases[] = {{8, 5, 13}, {30, 5, 31}, {16, 0, 16}, {32, 5, 31}, {16, 250, 10}};
  for (const auto& c : cases)
    EXPECT_EQ(j2k::legacy_bit_planes(c.bits, c.levels), c.planes) << c.bits << " bits, " << int(c.levels) << " levels";
}

// Only the exact mark, as Latin text in the main header, marks the layout.
TEST(LegacyLayout, MarkDetection) {
  Spec s;
  s.mark = false;
  const Bytes data = legacy_fixture::payload(s, legacy_fixture::make_planes(s));
  const Bytes plain = legacy_fixture::codestream(s, data);
  // Splices a COM body (Rcme then text) into the main header right after
  // the QCD, or into the first tile-part header.
  auto with_com = [&](uint16_t rcme, const std::string& text, bool in_tile_header) {
    Bytes com;
    j2k::append_be16(com, 0xFF64);
    j2k::append_be16(com, uint16_t(text.size() + 4));
    j2k::append_be16(com, rcme);
    com.insert(com.end(), text.begin(), text.end());
    Bytes out = plain;
    size_t at = 2;  // after SOC: walk the segments up to the first SOT
    while (!(out[at] == 0xFF && out[at + 1] == 0x90)) at += 2 + j2k::load_be16(out.data() + at + 2);
    if (in_tile_header) {
      at += 12;
      // Psot grows by the inserted segment.
      const uint32_t psot = j2k::load_be32(out.data() + at - 8) + uint32_t(com.size());
      for (int i = 0; i < 4; ++i) out[at - 8 + i] = uint8_t(psot >> (24 - 8 * i));
    }
    out.insert(out.begin() + std::ptrdiff_t(at), com.begin(), com.end());
    return out;
  };
  const std::string mark(j2k::kLegacyLayoutMark);
  const struct {
    const char* name;
    Bytes cs;
    bool marked;
  } cases[] = {
      {"no comment", plain, false},
      {"mark", with_com(1, mark, false), true},
      {"mark as binary comment", with_com(0, mark, false), false},
      {"mark with a trailing space", with_com(1, mark + " ", false), false},
      {"mark cut short", with_com(1, mark.substr(0, mark.size() - 1), false), false},
      {"mark in the tile-part header", with_com(1, mark, true), false},
  };
  for (const auto& c : cases) {
    auto g = legacy_fixture::open(c.cs);
    ASSERT_TRUE(g.ok()) << c.name << ": " << g.error().text();
    EXPECT_EQ(g->legacy_layout, c.marked) << c.name;
    EXPECT_EQ(j2k::choose_decode_path(*g), c.marked ? j2k::DecodePath::SingleBlock : j2k::DecodePath::Standard)
        << c.name;
  }
}

TEST(LegacyLayout, DequantTraceLine) {
  Spec s;
  auto g = legacy_fixture::open(legacy_fixture::codestream(s, legacy_fixture::payload(s, legacy_fixture::make_planes(s))));
  ASSERT_TRUE(g.ok());
  j2k::EnvSnapshot env;
  env.debug_dequant = true;
  testing::internal::CaptureStderr();
  auto r = j2k::decode_component_with_env(*g, 0, env);
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r.ok());
  // The path lines come with the component trace, not this one.
  EXPECT_EQ(err, "[decode_component] num_layers=1 nl=2 cb=64x64 scod=0x00 precincts_len=0 precincts=[]\n");
}

// Damaged single-block files (bytes replaced, the file cut short) read or
// fail with an error; a read gives the full interleaved image.
TEST(LegacyLayout, DamagedFilesReadOrFailCleanly) {
  Spec s;
  s.components = 3;
  s.mct = 1;
  s.tile_parts = 2;
  const Bytes whole = legacy_fixture::codestream(s, legacy_fixture::payload(s, legacy_fixture::make_planes(s)));
  std::mt19937 rng(17);
  testing::internal::CaptureStderr();
  for (int round = 0; round < 300; ++round) {
    Bytes bytes = whole;
    for (int k = 0; k < 1 + round % 4; ++k) bytes[rng() % bytes.size()] = static_cast<uint8_t>(rng());
    if (round % 5 == 0) bytes.resize(rng() % bytes.size());
    auto g = legacy_fixture::open(bytes);
    if (!g.ok()) continue;
    auto r = g->read_all_components();
    if (r.ok()) EXPECT_EQ(r->size(), uint64_t{g->width} * g->height * g->components);
  }
  testing::internal::GetCapturedStderr();
}
