#include "raster_lib/io_utils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

namespace {

namespace io = kxraster::io_utils;

TEST(IoUtils, FormatFloatTable) {
  struct Case {
    double v;
    unsigned decimals;
    const char* text;
  };
  const Case cases[] = {
      {1.5, 3, "1.5"},   {2.0, 6, "2"},     {100.0, 0, "100"}, {-0.0001, 3, "-0"},
      {0.125, 2, "0.12"}, {std::nan(""), 4, "NaN"}, {std::nan(""), 0, "NaN"},
      {std::numeric_limits<double>::infinity(), 2, "inf"},
      {-std::numeric_limits<double>::infinity(), 2, "-inf"},
      {1e22, 2, "10000000000000000000000"}, {0.1, 20, "0.10000000000000000555"},
      {-2.5, 1, "-2.5"},
  };
  for (const auto& c : cases) EXPECT_EQ(io::format_float(c.v, c.decimals), c.text) << c.v;
}

TEST(IoUtils, StripCommentTable) {
  const std::pair<const char*, const char*> cases[] = {
      {"ncols 10 # columns", "ncols 10"},
      {"# only a comment", ""},
      {"value#1 # note", "value#1 # note"},
      {"nrows 5 // rows", "nrows 5"},
      {"a//b # c", "a"},
      {"  key\t#tab comment", "key"},
      {"\u00a0 x = 1 \u2003", "x = 1"},  // Unicode blanks trimmed
      {"", ""},
  };
  for (const auto& [line, want] : cases) EXPECT_EQ(io::strip_comment(line), want) << line;
}

TEST(IoUtils, ParseKeyValueTable) {
  struct Case {
    const char* line;
    bool present;
    const char* key;
    const char* value;
  };
  const Case cases[] = {
      {"NCOLS   100", true, "ncols", "100"},
      {"samples = 512", true, "samples", "512"},
      {"x = = 5", true, "x", "5"},
      {"byte order = 0", true, "byte", "order = 0"},
      {"flag=", true, "flag", ""},
      {"=5", true, "", "5"},
      {"ncols", false, "", ""},
      {"Description = {A B}", true, "description", "{A B}"},
      {"cellsize 30 # metres", true, "cellsize", "30"},
      {"# nothing", false, "", ""},
  };
  for (const auto& c : cases) {
    const auto kv = io::parse_key_value(c.line);
    ASSERT_EQ(kv.has_value(), c.present) << c.line;
    if (!kv) continue;
    EXPECT_EQ(kv->first, c.key) << c.line;
    EXPECT_EQ(kv->second, c.value) << c.line;
  }
}

TEST(IoUtils, PathExtensions) {
  const std::pair<const char*, const char*> lower[] = {
      {"/data/DEM.ASC", "asc"}, {"/data/.hidden", ""}, {"/data/file.", ""},
      {"/data/archive.tar.GZ", "gz"}, {"dem", ""}, {"/data/dem.tif/", "tif"},
      {"/", ""}, {"", ""}, {"/data/..", ""}, {"/a.b/c", ""},
  };
  for (const auto& [path, want] : lower) EXPECT_EQ(io::extension_lower(path), want) << path;

  const std::pair<const char*, const char*> with_hdr[] = {
      {"/data/dem.bil", "/data/dem.hdr"},
      {"/data/dem", "/data/dem.hdr"},
      {"/data/archive.tar.gz", "/data/archive.tar.hdr"},
      {"/data/.hidden", "/data/.hidden.hdr"},
      {"/data/file.", "/data/file.hdr"},
      {"/a.b/c", "/a.b/c.hdr"},
      {"/", "/"},
      {"", ""},
      {"/data/..", "/data/.."},
  };
  for (const auto& [path, want] : with_hdr) EXPECT_EQ(io::with_extension(path, "hdr"), want) << path;
  EXPECT_EQ(io::with_extension("/data/dem.bil", ""), "/data/dem");
  // Invalid UTF-8 becomes U+FFFD, one per maximal ill-formed subpart.
  EXPECT_EQ(io::with_extension("/d/\xff\xe2\x82x.bil", "hdr"), "/d/\uFFFD\uFFFDx.hdr");
  EXPECT_EQ(io::extension_lower("/d/a.\xC3\x28"), "\uFFFD(");
}

TEST(IoUtils, Utf8LossyReplacesMaximalSubparts) {
  EXPECT_EQ(io::utf8_lossy("ok \u00e9\u4e2d\U0001F600"), "ok \u00e9\u4e2d\U0001F600");
  EXPECT_EQ(io::utf8_lossy("\xed\xa0\x80"), "\uFFFD\uFFFD\uFFFD");  // surrogate: 3 subparts
  EXPECT_EQ(io::utf8_lossy("\xf0\x9f\x98"), "\uFFFD");               // truncated 4-byte
  EXPECT_EQ(io::utf8_lossy("\xc0\xaf"), "\uFFFD\uFFFD");             // overlong
}

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

File file_with(const std::string& bytes) {
  File f(std::tmpfile());
  std::fwrite(bytes.data(), 1, bytes.size(), f.get());
  std::rewind(f.get());
  return f;
}

TEST(IoUtils, BinaryReadersTakeBytesInTheirOrder) {
  File f = file_with(std::string("\x3f\x80\x00\x00" "\x00\x00\x80\x3f" "\x40\x09\x21\xfb\x54\x44\x2d\x18"
                                 "\x18\x2d\x44\x54\xfb\x21\x09\x40" "\xff\xfe" "\xfe\xff" "\x01\x00\x00\x80"
                                 "\x7f\xc0\x00\x01", 36));
  EXPECT_EQ(*io::read_f32_be_stream(f.get()), 1.0f);
  EXPECT_EQ(*io::read_f32_le_stream(f.get()), 1.0f);
  EXPECT_EQ(*io::read_f64_be_stream(f.get()), 3.141592653589793);
  EXPECT_EQ(*io::read_f64_le_stream(f.get()), 3.141592653589793);
  EXPECT_EQ(*io::read_i16_be_stream(f.get()), -2);
  EXPECT_EQ(*io::read_i16_le_stream(f.get()), -2);
  EXPECT_EQ(*io::read_i32_le_stream(f.get()), -2147483647);
  // A NaN keeps its payload bit for bit.
  const float nan = *io::read_f32_be_stream(f.get());
  uint32_t bits;
  std::memcpy(&bits, &nan, 4);
  EXPECT_EQ(bits, 0x7fc00001u);
}

TEST(IoUtils, BinaryReaderAtEndConsumesWhatIsLeft) {
  File f = file_with("\x01");
  auto r = io::read_i16_be_stream(f.get());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), kxbase::IoErrorKind::UnexpectedEof);
  EXPECT_EQ(std::ftell(f.get()), 1);  // the one byte was consumed
  auto again = io::read_f64_le_stream(f.get());
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().kind(), kxbase::IoErrorKind::UnexpectedEof);
}

}  // namespace
