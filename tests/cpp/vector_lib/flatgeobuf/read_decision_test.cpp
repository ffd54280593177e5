#include "vector_lib/flatgeobuf/read_decision.h"

#include <flatbuffers/flatbuffers.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "support/temp_dir.h"
#include "vector_lib/flatgeobuf/probes.h"

namespace kxvector::flatgeobuf {
namespace {

namespace fs = std::filesystem;

// A FlatGeobuf file image: magic, version, header length, a header table
// with one column and a CRS, then a few feature bytes. Absent fields are
// left out of the table; present ones are written even when equal to the
// schema default.
std::vector<uint8_t> fgb_file(std::optional<uint16_t> node_size, std::optional<uint64_t> count, uint8_t version = 0) {
  flatbuffers::FlatBufferBuilder b;
  b.ForceDefaults(true);
  const auto col_name = b.CreateString("id");
  const auto col = b.StartTable();
  b.AddOffset(4, col_name);
  b.AddElement<uint8_t>(6, 5, 0);
  const flatbuffers::Offset<void> column(b.EndTable(col));
  const auto columns = b.CreateVector(std::vector<flatbuffers::Offset<void>>{column});
  const auto wkt = b.CreateString("GEOGCS[]");
  const auto crs_start = b.StartTable();
  b.AddElement<int32_t>(6, 4326, 0);
  b.AddOffset(12, wkt);
  const flatbuffers::Offset<void> crs(b.EndTable(crs_start));
  const auto name = b.CreateString("layer");
  const auto start = b.StartTable();
  b.AddOffset(4, name);
  b.AddElement<uint8_t>(8, 1, 0);
  b.AddOffset(18, columns);
  if (count) b.AddElement<uint64_t>(20, *count, 0);
  if (node_size) b.AddElement<uint16_t>(22, *node_size, 16);
  b.AddOffset(24, crs);
  const flatbuffers::Offset<void> header(b.EndTable(start));
  b.Finish(header);
  std::vector<uint8_t> out = {0x66, 0x67, 0x62, 0x03, 0x66, 0x67, 0x62, version};
  const uint32_t len = b.GetSize();
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(len >> (8 * i)));
  out.insert(out.end(), b.GetBufferPointer(), b.GetBufferPointer() + len);
  out.insert(out.end(), {1, 2, 3, 4});
  return out;
}

TEST(FlatGeobufHeader, ReadsNodeSizeAndCountFromValidHeadersOnly) {
  struct Row {
    std::vector<uint8_t> bytes;
    std::optional<uint16_t> node;
    std::optional<uint64_t> count;
  };
  std::vector<uint8_t> truncated = fgb_file(16, 5);
  truncated.resize(truncated.size() - 10);
  std::vector<uint8_t> bad_vtable = fgb_file(16, 5);
  const uint32_t root = bad_vtable[12] | bad_vtable[13] << 8;
  bad_vtable[12 + root] = 0xF0;  // the vtable offset now points outside the buffer
  bad_vtable[12 + root + 3] = 0x7F;
  std::vector<uint8_t> huge_len = fgb_file(16, 5);
  huge_len[11] = 0xFF;
  const Row rows[] = {
      {fgb_file(std::nullopt, std::nullopt), 16, 0},
      {fgb_file(0, 42), 0, 42},
      {fgb_file(16, 10), 16, 10},
      {fgb_file(2, 0xFFFFFFFFFFull), 2, 0xFFFFFFFFFFull},
      {fgb_file(16, 5, 1), 16, 5},
      {fgb_file(16, 5, 2), std::nullopt, std::nullopt},  // version 2 is not known
      {truncated, std::nullopt, std::nullopt},
      {bad_vtable, std::nullopt, std::nullopt},
      {huge_len, std::nullopt, std::nullopt},
      {{0x66, 0x67, 0x62, 0x03, 0x66, 0x67, 0x62}, std::nullopt, std::nullopt},
      {{}, std::nullopt, std::nullopt},
  };
  int i = 0;
  for (const Row& r : rows) {
    EXPECT_EQ(header_index_node_size(r.bytes), r.node) << "row " << i;
    EXPECT_EQ(header_features_count(r.bytes), r.count) << "row " << i;
    ++i;
  }
  std::vector<uint8_t> wrong_magic = fgb_file(16, 5);
  wrong_magic[3] = 0x04;
  EXPECT_EQ(header_index_node_size(wrong_magic), std::nullopt);
}

// Hostile headers must never be read outside their bytes; run under
// AddressSanitizer this catches any field read before it is verified.
TEST(FlatGeobufHeader, SurvivesTruncationsAndMutations) {
  const std::vector<uint8_t> good = fgb_file(16, 7);
  for (size_t n = 0; n < good.size(); ++n) {
    std::vector<uint8_t> cut(good.begin(), good.begin() + static_cast<long>(n));
    (void)header_index_node_size(cut);
    for (uint8_t flip : {0x01, 0x80, 0xFF}) {
      std::vector<uint8_t> bad = good;
      bad[n] ^= flip;
      (void)header_features_count(bad);
    }
  }
  std::mt19937 rng(7);
  for (int i = 0; i < 20000; ++i) {
    std::vector<uint8_t> bad = good;
    for (int k = 1 + static_cast<int>(rng() % 4); k > 0; --k) bad[8 + rng() % (bad.size() - 8)] = static_cast<uint8_t>(rng());
    if (rng() % 3 == 0) bad.resize(rng() % bad.size());
    (void)header_index_node_size(bad);
  }
}

Layer layer_of(size_t n) {
  Layer l("fgb");
  for (size_t i = 0; i < n; ++i) {
    Feature f;
    f.geometry = Geometry::point(double(i), 0);
    f.fid = i;
    l.push(std::move(f));
  }
  return l;
}

// Steps whose outcomes a table row sets: a count of features, or an error
// (none).
struct Fake {
  std::optional<size_t> indexed, native, override_parse;
  std::optional<uint64_t> ogr;
  int indexed_calls = 0, ogr_calls = 0;

  ReadSteps steps() {
    ReadSteps s;
    auto result = [](std::optional<size_t> n, const char* what) -> GeoResult<Layer> {
      if (!n) return kxbase::Err(GeoError::invalid_fgb_feature(0, what));
      return layer_of(*n);
    };
    s.indexed_exact = [this, result](std::span<const uint8_t>, uint64_t) {
      ++indexed_calls;
      return result(indexed, "index");
    };
    s.native = [this, result](std::span<const uint8_t>) { return result(native, "native"); };
    s.with_expected_count = [this, result](std::span<const uint8_t>, std::optional<uint64_t>) {
      return result(override_parse, "override");
    };
    s.outside_count = [this](const std::string&) {
      ++ogr_calls;
      return ogr;
    };
    return s;
  }
};

class TelemetryOn : public ::testing::Test {
 protected:
  void SetUp() override { setenv("KXQ_FGB_TELEMETRY", " Yes ", 1); }
  void TearDown() override { unsetenv("KXQ_FGB_TELEMETRY"); }
};

using FlatGeobufDecision = TelemetryOn;

TEST_F(FlatGeobufDecision, TableOfOutcomesCountersAndLoggedDecisions) {
  struct Row {
    const char* what;
    std::optional<uint16_t> node;  // header index node size (0: no index)
    uint64_t header_count;
    Fake fake;
    std::optional<size_t> result;  // features returned; none: an error
    int accepted, rejected;
    std::vector<std::string> lines;  // the decisions, in order, as "prefix" of each line
  };
  const Row rows[] = {
      {"no index", 0, 5, {.native = 5}, 5, 0, 0, {}},
      {"no index, native error", 0, 5, {.native = std::nullopt}, std::nullopt, 0, 0, {}},
      {"index agrees with header", 16, 10, {.indexed = 10, .native = 10}, 10, 1, 0,
       {"decision=indexed-direct-accepted path=P expected_count=10 parsed_count=10"}},
      {"index short, native complete", 16, 10, {.indexed = 9, .native = 10}, 10, 1, 0,
       {"indexed-direct-rejected path=P expected_count=10 parsed_count=9",
        "decision=native-accepted path=P expected_count=10 parsed_count=10"}},
      {"both short of the header", 16, 10, {.indexed = std::nullopt, .native = 9}, std::nullopt, 0, 1,
       {"indexed-direct-error path=P expected_count=10 error=Invalid FlatGeobuf feature 0: index",
        "decision=native-rejected path=P expected_count=10 parsed_count=9"}},
      {"native beyond the header", 16, 10, {.indexed = 9, .native = 12}, 12, 0, 1,
       {"indexed-direct-rejected path=P expected_count=10 parsed_count=9",
        "decision=native-rejected path=P expected_count=10 parsed_count=12"}},
      {"header 0, no ogrinfo", 16, 0, {.native = 3}, 3, 0, 1,
       {"decision=native-rejected path=P expected_count=0 parsed_count=3"}},
      {"header 0, ogrinfo count read through the index", 16, 0, {.indexed = 4, .native = 3, .ogr = 4}, 4, 1, 0,
       {"decision=indexed-direct-accepted path=P expected_count=4 parsed_count=4"}},
      {"header 0, override reaches ogrinfo's count", 16, 0,
       {.indexed = std::nullopt, .native = 3, .override_parse = 4, .ogr = 4}, 4, 1, 1,
       {"indexed-direct-error path=P expected_count=4 error=Invalid FlatGeobuf feature 0: index",
        "decision=native-rejected path=P expected_count=0 parsed_count=3",
        "decision=native-accepted-via-override path=P expected_count=4 parsed_count=4"}},
      {"header 0, override falls short", 16, 0, {.indexed = 1, .native = 3, .override_parse = 2, .ogr = 4}, 3, 0, 1,
       {"indexed-direct-rejected path=P expected_count=4 parsed_count=1",
        "decision=native-rejected path=P expected_count=0 parsed_count=3"}},
      {"header 0, ogrinfo agrees with native", 16, 0, {.indexed = 2, .native = 3, .ogr = 3}, 3, 1, 1,
       {"indexed-direct-rejected path=P expected_count=3 parsed_count=2",
        "decision=native-rejected path=P expected_count=0 parsed_count=3",
        "decision=native-accepted-via-ogrinfo path=P expected_count=3 parsed_count=3"}},
      {"native error, header count", 16, 7, {.indexed = std::nullopt, .native = std::nullopt}, std::nullopt, 0, 1,
       {"indexed-direct-error path=P expected_count=7 error=Invalid FlatGeobuf feature 0: index",
        "decision=native-error path=P expected_count=7 parsed_count=0",
        "native-error-detail path=P error=Invalid FlatGeobuf feature 0: native"}},
      {"native error rescued by override", 16, 0,
       {.indexed = std::nullopt, .native = std::nullopt, .override_parse = 5, .ogr = 5}, 5, 1, 1,
       {"indexed-direct-error path=P expected_count=5 error=Invalid FlatGeobuf feature 0: index",
        "decision=native-error path=P expected_count=0 parsed_count=0",
        "native-error-detail path=P error=Invalid FlatGeobuf feature 0: native",
        "decision=native-accepted-via-override path=P expected_count=5 parsed_count=5"}},
      {"native error, no ogrinfo", 16, 0, {.native = std::nullopt}, std::nullopt, 0, 1,
       {"decision=native-error path=P expected_count=0 parsed_count=0",
        "native-error-detail path=P error=Invalid FlatGeobuf feature 0: native"}},
  };
  for (const Row& r : rows) {
    Fake fake = r.fake;
    const std::vector<uint8_t> bytes = fgb_file(r.node, r.header_count);
    const uint64_t acc0 = FGB_INDEXED_NATIVE_ACCEPTED.load(), rej0 = FGB_INDEXED_NATIVE_REJECTED.load();
    ::testing::internal::CaptureStderr();
    GeoResult<Layer> got = read_guarded("P", bytes, fake.steps());
    const std::string err = ::testing::internal::GetCapturedStderr();
    if (r.result) {
      ASSERT_TRUE(got.ok()) << r.what << ": " << got.error().text();
      EXPECT_EQ(got.value().features.size(), *r.result) << r.what;
    } else {
      EXPECT_FALSE(got.ok()) << r.what;
    }
    EXPECT_EQ(FGB_INDEXED_NATIVE_ACCEPTED.load() - acc0, uint64_t(r.accepted)) << r.what;
    EXPECT_EQ(FGB_INDEXED_NATIVE_REJECTED.load() - rej0, uint64_t(r.rejected)) << r.what;
    std::vector<std::string> lines;
    std::istringstream in(err);
    for (std::string line; std::getline(in, line);) {
      ASSERT_TRUE(line.starts_with("flatgeobuf indexed read: ")) << line;
      lines.push_back(line.substr(25));
    }
    ASSERT_EQ(lines.size(), r.lines.size()) << r.what << "\n" << err;
    for (size_t i = 0; i < lines.size(); ++i) EXPECT_TRUE(lines[i].starts_with(r.lines[i])) << r.what << ": " << lines[i];
    if (r.node && *r.node == 0) EXPECT_EQ(fake.indexed_calls + fake.ogr_calls, 0) << r.what;
  }
}

TEST_F(FlatGeobufDecision, DecisionLineShowsBothCountersAfterTheIncrement) {
  Fake fake{.indexed = 2, .native = 2};
  const std::vector<uint8_t> bytes = fgb_file(16, 2);
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(read_guarded("/data/x.fgb", bytes, fake.steps()).ok());
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "flatgeobuf indexed read: decision=indexed-direct-accepted path=/data/x.fgb expected_count=2 "
                 "parsed_count=2 counters={native_accepted:" +
                     std::to_string(FGB_INDEXED_NATIVE_ACCEPTED.load()) +
                     ", native_rejected:" + std::to_string(FGB_INDEXED_NATIVE_REJECTED.load()) + "}\n");
}

TEST(FlatGeobufTelemetry, SwitchReadAtEveryCall) {
  struct Row {
    const char* value;
    bool on;
  };
  const Row rows[] = {{"1", true},  {"on", true},   {" TRUE\t", true}, {"Yes", true},
                      {"0", false}, {"off", false}, {"", false},       {"yes please", false}};
  for (const Row& r : rows) {
    setenv("KXQ_FGB_TELEMETRY", r.value, 1);
    EXPECT_EQ(telemetry_enabled(), r.on) << r.value;
    ::testing::internal::CaptureStderr();
    maybe_log_indexed_read_decision("p", "d", 1, 2);
    EXPECT_EQ(::testing::internal::GetCapturedStderr().empty(), !r.on) << r.value;
  }
  unsetenv("KXQ_FGB_TELEMETRY");
  EXPECT_FALSE(telemetry_enabled());
}

TEST(OgrFeatureCount, LineRule) {
  struct Row {
    const char* output;
    std::optional<uint64_t> count;
  };
  const Row rows[] = {
      {"INFO: Open of `x'\nLayer name: x\nFeature Count: 12\n", 12},
      {"  FEATURE COUNT:   +7  \r\n", 7},
      {"Feature Count: abc\nfeature count: 3\n", 3},  // the first line that qualifies
      {"Feature Count: 18446744073709551615", 18446744073709551615ull},
      {"Feature Count: 18446744073709551616", std::nullopt},
      {"Feature Count: -1\nFeature Count:\n", std::nullopt},
      {"Layer Feature Count: 4", std::nullopt},
      {"\xff\xfe\nFeature Count: 9\xff", std::nullopt},
      {"\xff\nFeature Count: 9", 9},
      {"", std::nullopt},
  };
  for (const Row& r : rows) EXPECT_EQ(feature_count_from_output(r.output), r.count) << r.output;
}

// A fake ogrinfo first on PATH.
class FakeOgrinfo : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tmp_.ok());
    dir_ = tmp_.path();
    old_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", (dir_ + ":" + old_path_).c_str(), 1);
  }
  void TearDown() override {
    setenv("PATH", old_path_.c_str(), 1);
  }
  void program(const std::string& body) {
    const std::string p = dir_ + "/ogrinfo";
    std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
    ::chmod(p.c_str(), 0755);
  }
  gorvex_test::TempDir tmp_{"kxvector-ogrinfo"};
  std::string dir_, old_path_;
};

TEST_F(FakeOgrinfo, RunsByArgumentListAndReadsTheCount) {
  // The arguments arrive one by one: a path with spaces and quotes stays whole.
  program(R"(echo "args:$#:$1:$2:$3:$4" >&2
[ "$#" = 4 ] && [ "$1" = -ro ] && [ "$2" = -so ] && [ "$3" = -al ] || exit 3
echo "Layer name: t"; echo "Feature Count: 21"; echo "path=$4")");
  EXPECT_EQ(ogr_feature_count("/tmp/a b'c\"; rm -rf x.fgb"), 21u);
  EXPECT_EQ(ogr_feature_count("-sql"), 21u);
}

TEST_F(FakeOgrinfo, NoneOnFailureTimeoutOrFlood) {
  program("echo 'Feature Count: 5'; exit 1");
  EXPECT_EQ(ogr_feature_count("x.fgb"), std::nullopt);
  program("sleep 30; echo 'Feature Count: 5'");
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(ogr_feature_count("x.fgb", {.time_limit = std::chrono::milliseconds(300)}), std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
  program("exec >&-; sleep 30");  // closes its output, then lingers
  const auto t1 = std::chrono::steady_clock::now();
  EXPECT_EQ(ogr_feature_count("x.fgb", {.time_limit = std::chrono::milliseconds(300)}), std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - t1, std::chrono::seconds(10));
  program("yes 'Feature Count: 5'");
  EXPECT_EQ(ogr_feature_count("x.fgb", {.output_cap = 1 << 16}), std::nullopt);
  fs::remove(dir_ + "/ogrinfo");
  setenv("PATH", dir_.c_str(), 1);
  EXPECT_EQ(ogr_feature_count("x.fgb"), std::nullopt);
}

TEST_F(FakeOgrinfo, LibraryStepsAskOgrinfoWhenTheHeaderHasNoCount) {
  program("echo 'Feature Count: 6'");
  EXPECT_EQ(library_read_steps().outside_count("x.fgb"), 6u);
}

}  // namespace
}  // namespace kxvector::flatgeobuf
