#include "core/drivers/zarr/array.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "support/temp_dir.h"

namespace gorvex::drivers::zarr {
namespace {

using kxraster::DataType;

class ZarrMetadata : public ::testing::Test {
 protected:
  gorvex_test::TempDir dir_{"zarr-meta"};
  int n_ = 0;
  // An array directory holding the given documents.
  std::string array(const std::string& zarray, const std::string& zarr_json = "", const std::string& zattrs = "") {
    const std::string d = dir_.file("a" + std::to_string(n_++));
    std::filesystem::create_directories(d);
    if (!zarray.empty()) std::ofstream(d + "/.zarray") << zarray;
    if (!zarr_json.empty()) std::ofstream(d + "/zarr.json") << zarr_json;
    if (!zattrs.empty()) std::ofstream(d + "/.zattrs") << zattrs;
    return d;
  }
  std::string v2(const std::string& members) {
    return array(R"({"shape":[4,4],"chunks":[2,2],"dtype":"<u1","compressor":null)" + members + "}");
  }
  std::string v3(const std::string& members) {
    return array("", R"({"node_type":"array","shape":[4,4],"data_type":"uint8")" + members + "}");
  }
};

TEST_F(ZarrMetadata, ReadsVersion2Documents) {
  auto a = read_array(array(R"({"dtype":"<i2","compressor":null,"order":"C","fill_value":-9999,
                               "shape":[100,-1,"5",200.5,7],"chunks":[10,10]})"));
  ASSERT_TRUE(a.ok()) << a.error();
  EXPECT_EQ(a->data_type, DataType::I16);
  EXPECT_TRUE(a->pipeline.little_endian);
  EXPECT_TRUE(a->pipeline.codecs.empty());
  EXPECT_FALSE(a->pipeline.transpose);
  EXPECT_EQ(a->fill_value, -9999.0);
  EXPECT_EQ(a->shape, (std::vector<uint64_t>{100, 7}));
  EXPECT_EQ(a->separator, ".");
  EXPECT_EQ(a->chunk_key_prefix, "");

  auto f = read_array(array(R"({"dtype":">f4","order":"F","shape":[2,3,4],"chunks":[1,1,1],
                               "compressor":{"id":"blosc","cname":"lz4"}})",
                            "", R"({"_ARRAY_DIMENSIONS":["y",null,"x"]})"));
  ASSERT_TRUE(f.ok()) << f.error();
  EXPECT_EQ(f->data_type, DataType::F32);
  EXPECT_FALSE(f->pipeline.little_endian);
  EXPECT_EQ(f->pipeline.transpose, (std::vector<size_t>{2, 1, 0}));
  EXPECT_EQ(f->pipeline.codecs, (std::vector<BytesCodec>{BytesCodec::Blosc}));
  EXPECT_EQ(f->dimension_names, (std::vector<std::string>{"y", "x"}));
}

TEST_F(ZarrMetadata, VersionTwoWinsAndBrokenDocumentsCountAsAbsent) {
  const std::string v3doc = R"({"node_type":"array","shape":[2,2],"data_type":"int64"})";
  EXPECT_EQ(read_array(array(R"({"dtype":"|u1","shape":[1,1],"chunks":[1,1]})", v3doc))->data_type, DataType::U8);
  EXPECT_EQ(read_array(array("{not json", v3doc))->data_type, DataType::I64);
  auto none = read_array(array("", "[1"));
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().text(), "Zarr: " + dir_.file("a2") + " is not a Zarr array");
}

TEST_F(ZarrMetadata, RefusalsNameTheRefusedValue) {
  struct Case {
    std::string dir;
    Error::Kind kind;
    std::string text;
  };
  const Case cases[] = {
      {array(R"({"dtype":5,"shape":[1],"chunks":[1]})"), Error::Kind::InvalidData, "Zarr: no dtype"},
      {array(R"({"dtype":"<f2"})"), Error::Kind::Unsupported, "Zarr data type 'f2' is not supported"},
      {array(R"({"dtype":"|O"})"), Error::Kind::Unsupported, "Zarr data type 'O' is not supported"},
      {array(R"({"dtype":"u1"})"), Error::Kind::Unsupported, "Zarr data type '1' is not supported"},
      {v2(R"(,"filters":[{"id":"delta"}])"), Error::Kind::Unsupported, "Zarr filters are not supported"},
      {v2(R"(,"compressor":{"id":"bz2"})"), Error::Kind::Unsupported, "Zarr compressor 'bz2' is not supported"},
      {v2(R"(,"compressor":{"level":1})"), Error::Kind::Unsupported, "Zarr compressor '' is not supported"},
      {v2(R"(,"dimension_separator":"/../")"), Error::Kind::Unsupported,
       "Zarr chunk key separator '/../' is not supported"},
      {array("", R"({"node_type":"group"})"), Error::Kind::InvalidData, ""},
      {v3(R"(,"data_type":"complex64")"), Error::Kind::Unsupported, "Zarr data type 'complex64' is not supported"},
      {v3(R"(,"data_type":{"name":"r16"})"), Error::Kind::Unsupported, "Zarr data type '' is not supported"},
      {v3(R"(,"codecs":[{"name":"vlen-utf8"}])"), Error::Kind::Unsupported, "Zarr codec 'vlen-utf8' is not supported"},
      {v3(R"(,"codecs":[{"name":"transpose"}])"), Error::Kind::InvalidData, "Zarr: transpose without an order"},
      {v3(R"(,"codecs":[{"name":"transpose","configuration":{"order":[0,0]}}])"), Error::Kind::InvalidData,
       "Zarr: invalid transpose order [0, 0]"},
      {v3(R"(,"codecs":[{"name":"sharding_indexed","configuration":{"chunk_shape":[0,64]}}])"),
       Error::Kind::InvalidData, "Zarr: sharding: invalid inner chunk shape"},
      {v3(R"(,"codecs":[{"name":"sharding_indexed","configuration":{"chunk_shape":[2,2],
             "index_codecs":[{"name":"bytes","configuration":{"endian":"big"}}]}}])"),
       Error::Kind::Unsupported, "big-endian shard indexes are not supported"},
      {v3(R"(,"codecs":[{"name":"sharding_indexed","configuration":{"chunk_shape":[2,2],
             "index_codecs":[{"name":"endian"}]}}])"),
       Error::Kind::Unsupported, "shard index codec 'endian' is not supported"},
      {v3(R"(,"chunk_key_encoding":{"name":"default","configuration":{"separator":"\\"}})"), Error::Kind::Unsupported,
       "Zarr chunk key separator '\\' is not supported"},
  };
  for (const auto& c : cases) {
    auto a = read_array(c.dir);
    ASSERT_FALSE(a.ok()) << c.text;
    EXPECT_EQ(a.error().kind(), c.kind) << c.text;
    if (!c.text.empty()) EXPECT_EQ(a.error().text(), c.text);
  }
}

TEST_F(ZarrMetadata, Version3PipelinesComposeInCodecOrder) {
  auto a = read_array(v3(R"(,"codecs":[{"name":"transpose","configuration":{"order":[1,0]}},
      {"name":"bytes","configuration":{"endian":"big"}},{"name":"gzip"},{"name":"crc32c"}],
      "dimension_names":["y",null,"x"])"));
  ASSERT_TRUE(a.ok()) << a.error();
  EXPECT_EQ(a->pipeline.codecs, (std::vector<BytesCodec>{BytesCodec::Crc32c, BytesCodec::Gzip}));
  EXPECT_EQ(a->pipeline.transpose, (std::vector<size_t>{1, 0}));
  EXPECT_FALSE(a->pipeline.little_endian);
  EXPECT_EQ(a->chunk_key_prefix, "c/");
  EXPECT_EQ(a->separator, "/");
  EXPECT_EQ(a->dimension_names, (std::vector<std::string>{"y", "", "x"}));

  auto t = v3_pipeline(Json::parse(R"([{"name":"transpose","configuration":{"order":[1,2,0]}},
                                       {"name":"transpose","configuration":{"order":[2,0,1]}}])"), 3);
  EXPECT_EQ(t->transpose, (std::vector<size_t>{0, 1, 2}));
  auto rank = v3_pipeline(Json::parse(R"([{"name":"transpose","configuration":{"order":[0,1]}}])"), 3);
  EXPECT_EQ(rank.error().text(), "Zarr: invalid transpose order [0, 1]");

  auto s = v3_pipeline(Json::parse(R"([{"name":"sharding_indexed","configuration":{"chunk_shape":[2,2],
      "index_codecs":[{"name":"bytes"},{"name":"crc32c"}],"index_location":"start",
      "codecs":[{"name":"sharding_indexed","configuration":{"chunk_shape":[1,1]}}]}}])"), 2);
  ASSERT_TRUE(s.ok()) << s.error();
  ASSERT_TRUE(s->shard);
  EXPECT_TRUE(s->shard->index_crc32c);
  EXPECT_TRUE(s->shard->index_at_start);
  ASSERT_TRUE(s->shard->pipeline.shard);
  EXPECT_FALSE(s->shard->pipeline.shard->index_at_start);

  struct Keys {
    std::string encoding, prefix, separator;
  };
  for (const Keys& k : {Keys{"", "c/", "/"}, Keys{R"(,"chunk_key_encoding":{"name":"v2"})", "", "."},
                        Keys{R"(,"chunk_key_encoding":{"name":"default","configuration":{"separator":"."}})", "c.", "."}}) {
    auto b = read_array(v3(k.encoding));
    EXPECT_EQ(b->chunk_key_prefix, k.prefix) << k.encoding;
    EXPECT_EQ(b->separator, k.separator) << k.encoding;
  }
}

TEST(ZarrParseFill, ReadsNumbersWordsAndDecimalTexts) {
  EXPECT_TRUE(std::isnan(*parse_fill("NaN")));
  EXPECT_TRUE(std::isnan(*parse_fill("nan")));
  EXPECT_EQ(*parse_fill("Infinity"), INFINITY);
  EXPECT_EQ(*parse_fill("-Infinity"), -INFINITY);
  EXPECT_EQ(*parse_fill("1e3"), 1000.0);
  EXPECT_EQ(*parse_fill("12.5"), 12.5);
  EXPECT_EQ(*parse_fill(true), 1.0);
  EXPECT_EQ(*parse_fill(Json(18446744073709551615ull)), 18446744073709551616.0);
  for (const Json& none : {Json("abc"), Json(" 1"), Json(nullptr), Json::array()}) EXPECT_FALSE(parse_fill(none)) << none;
}

}  // namespace
}  // namespace gorvex::drivers::zarr
