// OSM PBF decoding over hand-encoded files: coordinates of the default and of
// other granularities, blob codecs, tag order, file order across many blobs,
// and every refusal of bad input with its "OSM PBF: " message.
#include <gtest/gtest.h>
#include <libdeflate.h>
#include <lz4.h>
#include <zstd.h>

#include <chrono>
#include <cstring>
#include <protozero/pbf_writer.hpp>
#include <string>
#include <vector>

#include "core/drivers/vector/osm/osm.h"
#include "core/drivers/vector/osm/pbf.h"

namespace {

namespace osm = gorvex::drivers::osm;
using kxvector::Coord;
using kxvector::Geometry;
using kxvector::Layer;

// --- encoding helpers -----------------------------------------------------------

struct DenseNode {
  int64_t id, lat, lon;
  std::vector<std::pair<int32_t, int32_t>> tags;  // string indexes
};
struct PlainWay {
  int64_t id;
  std::vector<int64_t> refs;
  std::vector<uint32_t> keys, vals;
};

struct BlockSpec {
  std::vector<std::string> strings = {""};
  std::vector<DenseNode> dense;
  std::vector<PlainWay> ways;
  std::optional<int32_t> granularity;
  std::optional<int64_t> lat_offset, lon_offset;
  bool dense_missing_lon = false;
};

std::string encode_block(const BlockSpec& s) {
  std::string out;
  protozero::pbf_writer block(out);
  {
    protozero::pbf_writer st(block, 1);
    for (const auto& str : s.strings) st.add_bytes(1, str);
  }
  if (!s.dense.empty()) {
    protozero::pbf_writer group(block, 2);
    protozero::pbf_writer dense(group, 2);
    std::vector<int64_t> ids, lats, lons;
    std::vector<int32_t> kv;
    int64_t pid = 0, plat = 0, plon = 0;
    for (const auto& n : s.dense) {
      ids.push_back(n.id - pid);
      lats.push_back(n.lat - plat);
      lons.push_back(n.lon - plon);
      pid = n.id, plat = n.lat, plon = n.lon;
      for (auto [k, v] : n.tags) kv.insert(kv.end(), {k, v});
      kv.push_back(0);
    }
    if (s.dense_missing_lon) lons.pop_back();
    dense.add_packed_sint64(1, ids.begin(), ids.end());
    dense.add_packed_sint64(8, lats.begin(), lats.end());
    dense.add_packed_sint64(9, lons.begin(), lons.end());
    dense.add_packed_int32(10, kv.begin(), kv.end());
  }
  if (!s.ways.empty()) {
    protozero::pbf_writer group(block, 2);
    for (const auto& w : s.ways) {
      protozero::pbf_writer way(group, 3);
      way.add_int64(1, w.id);
      way.add_packed_uint32(2, w.keys.begin(), w.keys.end());
      way.add_packed_uint32(3, w.vals.begin(), w.vals.end());
      std::vector<int64_t> d;
      int64_t prev = 0;
      for (int64_t r : w.refs) d.push_back(r - prev), prev = r;
      way.add_packed_sint64(8, d.begin(), d.end());
    }
  }
  // Granularity and offsets after the groups: a decoder must not assume order.
  if (s.granularity) block.add_int32(17, *s.granularity);
  if (s.lat_offset) block.add_int64(19, *s.lat_offset);
  if (s.lon_offset) block.add_int64(20, *s.lon_offset);
  return out;
}

std::string header_block(std::vector<std::string> required = {"OsmSchema-V0.6", "DenseNodes"}) {
  std::string out;
  protozero::pbf_writer h(out);
  for (const auto& f : required) h.add_string(4, f);
  h.add_string(16, "test");
  return out;
}

enum class Codec { Raw, Zlib, Zstd, Lz4, Lzma };

std::string blob(const std::string& data, Codec codec, std::optional<int32_t> raw_size_override = std::nullopt) {
  std::string out;
  protozero::pbf_writer b(out);
  const int32_t raw_size = raw_size_override.value_or(static_cast<int32_t>(data.size()));
  switch (codec) {
    case Codec::Raw: b.add_bytes(1, data); break;
    case Codec::Zlib: {
      auto* c = libdeflate_alloc_compressor(6);
      std::string z(libdeflate_zlib_compress_bound(c, data.size()), '\0');
      z.resize(libdeflate_zlib_compress(c, data.data(), data.size(), z.data(), z.size()));
      libdeflate_free_compressor(c);
      b.add_int32(2, raw_size);
      b.add_bytes(3, z);
      break;
    }
    case Codec::Zstd: {
      std::string z(ZSTD_compressBound(data.size()), '\0');
      z.resize(ZSTD_compress(z.data(), z.size(), data.data(), data.size(), 3));
      b.add_int32(2, raw_size);
      b.add_bytes(7, z);
      break;
    }
    case Codec::Lz4: {
      std::string z(LZ4_compressBound(static_cast<int>(data.size())), '\0');
      z.resize(LZ4_compress_default(data.data(), z.data(), static_cast<int>(data.size()), static_cast<int>(z.size())));
      b.add_int32(2, raw_size);
      b.add_bytes(6, z);
      break;
    }
    case Codec::Lzma:
      b.add_int32(2, raw_size);
      b.add_bytes(4, "not really lzma");
      break;
  }
  return out;
}

void append_frame(std::string& file, const std::string& type, const std::string& blob_bytes) {
  std::string header;
  protozero::pbf_writer h(header);
  h.add_string(1, type);
  h.add_int32(3, static_cast<int32_t>(blob_bytes.size()));
  const uint32_t n = static_cast<uint32_t>(header.size());
  const char len[4] = {char(n >> 24), char(n >> 16), char(n >> 8), char(n)};
  file.append(len, 4);
  file += header;
  file += blob_bytes;
}

std::string file_of(const std::vector<BlockSpec>& blocks, Codec codec = Codec::Zlib) {
  std::string f;
  append_frame(f, "OSMHeader", blob(header_block(), codec));
  for (const auto& b : blocks) append_frame(f, "OSMData", blob(encode_block(b), codec));
  return f;
}

gorvex::Result<std::vector<Layer>> parse(const std::string& file) {
  return osm::parse_pbf(std::span(reinterpret_cast<const uint8_t*>(file.data()), file.size()));
}

std::vector<Layer> parse_ok(const std::string& file) {
  auto r = parse(file);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().text());
  return r.ok() ? std::move(r).value() : std::vector<Layer>(5);
}

std::string text(const Layer& l, size_t feature, const std::string& field) {
  const auto* t = l.features.at(feature).get(*l.schema.field_index(field)).if_text();
  return t ? *t : "<not text>";
}

// A node tagged amenity=cafe at (lon, lat) raw units, and a way through it.
BlockSpec cafe_and_road(int64_t lat, int64_t lon) {
  BlockSpec s;
  s.strings = {"", "amenity", "cafe", "highway", "road"};
  s.dense = {{1, lat, lon, {{1, 2}}}, {2, lat + 10, lon + 10, {}}};
  s.ways = {{5, {1, 2}, {3}, {4}}};
  return s;
}

// --- coordinates ------------------------------------------------------------------

TEST(OsmPbf, DefaultGranularityPointIsTheDoubleProductAndWaysUseSevenDecimals) {
  const auto layers = parse_ok(file_of({cafe_and_road(515072220, -1275000)}));
  ASSERT_EQ(layers[0].features.size(), 1u);
  const auto& p = layers[0].features[0].geometry->as<kxvector::Point>().coord;
  EXPECT_EQ(p.y, 51.507222000000006);
  EXPECT_EQ(p.x, static_cast<double>(int64_t{-1275000} * 100) * 1e-9);
  ASSERT_EQ(layers[1].features.size(), 1u);
  const auto& line = layers[1].features[0].geometry->as<kxvector::LineString>().coords;
  EXPECT_EQ(line[0].y, 51.507222);
  EXPECT_EQ(line[0].x, -0.1275);
  EXPECT_EQ(line[1].y, 51.507223);
}

TEST(OsmPbf, OtherGranularityAndOffsetsLandAtTheRightPlace) {
  // 1000 nanodegrees per unit, offsets in nanodegrees: lat 52.5 = 2.5e9 + 1000 * 5e7,
  // lon 13.4 = 4e8 + 1000 * 1.3e7.
  BlockSpec s = cafe_and_road(50'000'000, 13'000'000);
  s.granularity = 1000;
  s.lat_offset = 2'500'000'000;
  s.lon_offset = 400'000'000;
  const auto layers = parse_ok(file_of({s}));
  const auto& p = layers[0].features.at(0).geometry->as<kxvector::Point>().coord;
  EXPECT_DOUBLE_EQ(p.y, 52.5);
  EXPECT_DOUBLE_EQ(p.x, 13.4);
  const auto& line = layers[1].features.at(0).geometry->as<kxvector::LineString>().coords;
  EXPECT_EQ(line[0].y, 52.5);
  EXPECT_EQ(line[0].x, 13.4);
  EXPECT_EQ(line[1].y, 52.50001);  // +10 units of 1000 nanodegrees
  EXPECT_EQ(line[1].x, 13.40001);
}

// --- codecs, tags, order ----------------------------------------------------------------

TEST(OsmPbf, EveryCodecGivesTheSameLayers) {
  const auto want = parse_ok(file_of({cafe_and_road(10, 20)}, Codec::Raw));
  for (Codec c : {Codec::Zlib, Codec::Zstd, Codec::Lz4}) {
    const auto got = parse_ok(file_of({cafe_and_road(10, 20)}, c));
    for (size_t l = 0; l < 5; ++l) EXPECT_EQ(got[l].features, want[l].features) << static_cast<int>(c);
  }
  EXPECT_EQ(want[0].features.size(), 1u);
}

TEST(OsmPbf, TagsReachTheBuilderInKeyOrderWithOneValuePerKey) {
  BlockSpec s;
  s.strings = {"", "zeta", "a", "alpha", "b", "c", "name", "n"};
  s.dense = {{1, 0, 0, {{1, 2}, {3, 4}, {1, 5}, {6, 7}}}};
  const auto layers = parse_ok(file_of({s}));
  ASSERT_EQ(layers[0].features.size(), 1u);
  EXPECT_EQ(text(layers[0], 0, "other_tags"), R"("alpha"=>"b","zeta"=>"c")");
  EXPECT_EQ(text(layers[0], 0, "name"), "n");
}

TEST(OsmPbf, ManyBlobsKeepFileOrderAcrossThePool) {
  std::vector<BlockSpec> blocks;
  for (int b = 0; b < 40; ++b) {
    BlockSpec s;
    s.strings = {"", "ref", std::to_string(b), "highway", "x"};
    for (int i = 0; i < 50; ++i) {
      const int64_t id = b * 100 + i;
      s.dense.push_back({id, id * 1000, -id * 1000, i == 0 ? std::vector<std::pair<int32_t, int32_t>>{{1, 2}}
                                                               : std::vector<std::pair<int32_t, int32_t>>{}});
    }
    // Each block's way runs through nodes of the previous block.
    if (b > 0) s.ways = {{1000 + b, {(b - 1) * 100, b * 100}, {3}, {4}}};
    blocks.push_back(s);
  }
  const auto layers = parse_ok(file_of(blocks));
  ASSERT_EQ(layers[0].features.size(), 40u);
  for (int b = 0; b < 40; ++b) EXPECT_EQ(text(layers[0], b, "ref"), std::to_string(b));
  ASSERT_EQ(layers[1].features.size(), 39u);
  for (int b = 1; b < 40; ++b) {
    EXPECT_EQ(layers[1].features[b - 1].fid, static_cast<uint64_t>(1000 + b));
    EXPECT_EQ(layers[1].features[b - 1].geometry->as<kxvector::LineString>().coords.size(), 2u);
  }
}

TEST(OsmPbf, EmptyFileGivesFiveEmptyLayersAndUnknownBlobTypesAreSkipped) {
  auto layers = parse_ok("");
  ASSERT_EQ(layers.size(), 5u);
  for (const auto& l : layers) EXPECT_TRUE(l.features.empty());
  std::string f = file_of({cafe_and_road(1, 1)});
  append_frame(f, "SomethingElse", "\xff\xff not a blob");
  EXPECT_EQ(parse_ok(f)[0].features.size(), 1u);
}

// --- refusals ---------------------------------------------------------------------

struct Bad {
  std::string name;
  std::string file;
  std::string message;  // expected start of the error text
};

std::string with_length_prefix(uint32_t n, const std::string& rest) {
  const char len[4] = {char(n >> 24), char(n >> 16), char(n >> 8), char(n)};
  return std::string(len, 4) + rest;
}

std::vector<Bad> bad_files() {
  const std::string good = file_of({cafe_and_road(1, 1)});
  std::vector<Bad> v;
  v.push_back({"truncated in a blob", good.substr(0, good.size() - 5), "OSM PBF: truncated file: Blob of"});
  v.push_back({"truncated in a length", good + std::string("\0\0", 2), "OSM PBF: truncated file: 2 bytes"});
  v.push_back({"2 GB BlobHeader", with_length_prefix(0x80000000u, "xyz"), "OSM PBF: BlobHeader of 2147483648 bytes"});
  v.push_back({"blank file", "      ", "OSM PBF: BlobHeader of 538976288 bytes"});
  {
    std::string f;
    std::string h;
    protozero::pbf_writer w(h);
    w.add_string(1, "OSMData");
    w.add_int32(3, 40 * 1024 * 1024);
    f = with_length_prefix(static_cast<uint32_t>(h.size()), h);
    v.push_back({"Blob above 32 MiB", f, "OSM PBF: Blob of 41943040 bytes"});
  }
  {
    std::string f;
    append_frame(f, "OSMData", blob(encode_block(cafe_and_road(1, 1)), Codec::Zlib, 64 * 1024 * 1024));
    v.push_back({"raw_size above 32 MiB", f, "OSM PBF: raw_size 67108864"});
  }
  {
    std::string f;
    append_frame(f, "OSMData", blob(encode_block(cafe_and_road(1, 1)), Codec::Zlib, 10));
    v.push_back({"raw_size smaller than the data", f, "OSM PBF: zlib Blob at byte 0 is corrupt or does not inflate"});
  }
  {
    std::string f;
    append_frame(f, "OSMData", blob(encode_block(cafe_and_road(1, 1)), Codec::Zstd, 100000));
    v.push_back({"raw_size larger than the data", f, "OSM PBF: zstd Blob at byte 0 is corrupt"});
  }
  {
    std::string f;
    append_frame(f, "OSMData", blob(encode_block(cafe_and_road(1, 1)), Codec::Lzma));
    v.push_back({"lzma", f, "OSM PBF: unsupported blob compression lzma"});
  }
  {
    std::string f;
    append_frame(f, "OSMHeader", blob(header_block({"OsmSchema-V0.6", "HistoricalInformation"}), Codec::Raw));
    v.push_back({"unknown required feature", f, "OSM PBF: unsupported required feature \"HistoricalInformation\""});
  }
  {
    BlockSpec s = cafe_and_road(1, 1);
    s.dense[0].tags = {{1, 9}};
    v.push_back({"string index outside the table", file_of({s}), "OSM PBF: string index 9 outside the string table of 5"});
  }
  {
    BlockSpec s = cafe_and_road(1, 1);
    s.dense_missing_lon = true;
    v.push_back({"dense arrays of unequal length", file_of({s}), "OSM PBF: dense node arrays of unequal length"});
  }
  {
    BlockSpec s = cafe_and_road(1, 1);
    s.ways[0].vals.clear();
    v.push_back({"way keys without values", file_of({s}), "OSM PBF: Way with 1 keys but 0 values"});
  }
  {
    std::string f;
    append_frame(f, "OSMData", blob("\x0a\xff\xff\xff\x0f", Codec::Raw));
    v.push_back({"garbage block", f, "OSM PBF: malformed PrimitiveBlock"});
  }
  // An error in an early blob wins over a truncation at the end.
  {
    BlockSpec s = cafe_and_road(1, 1);
    s.dense[0].tags = {{1, 9}};
    std::string f = file_of({cafe_and_road(1, 1), s, cafe_and_road(2, 2)});
    v.push_back({"first fault in file order", f + "\0\0\0", "OSM PBF: string index 9"});
  }
  return v;
}

TEST(OsmPbf, BadInputFailsWithItsMessageQuickly) {
  for (const Bad& b : bad_files()) {
    const auto t0 = std::chrono::steady_clock::now();
    auto r = parse(b.file);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    ASSERT_FALSE(r.ok()) << b.name;
    EXPECT_EQ(r.error().kind(), gorvex::Error::Kind::InvalidData) << b.name;
    EXPECT_EQ(r.error().text().rfind(b.message, 0), 0u) << b.name << ": " << r.error().text();
    EXPECT_LT(seconds, 1.0) << b.name;
  }
}

TEST(OsmPbf, ZlibBombStopsAtRawSize) {
  // 16 MiB of zeros deflate to about 16 KiB; the blob claims 1 MiB.
  const std::string zeros(16u << 20, '\0');
  std::string f;
  append_frame(f, "OSMData", blob(zeros, Codec::Zlib, 1 << 20));
  ASSERT_LT(f.size(), 2u << 20);
  const auto t0 = std::chrono::steady_clock::now();
  auto r = parse(f);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text().rfind("OSM PBF: zlib Blob at byte 0 is corrupt or does not inflate", 0), 0u)
      << r.error().text();
  EXPECT_LT(seconds, 1.0);
}

}  // namespace
