#include "core/pointcloud/laz/chunk_codec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "base/thread_pool.h"
#include "core/pointcloud/laz/chunk_table.h"
#include "core/pointcloud/laz_codec.h"

namespace gorvex::pointcloud::laz {
namespace {

uint64_t total(const std::vector<LaszipItem>& items) {
  uint64_t n = 0;
  for (const LaszipItem& i : items) n += i.size;
  return n;
}

// Records that exercise the coders: coordinates drifting with jumps, runs of
// equal attribute bytes, GPS times in interleaved sequences with big jumps,
// scanner channels switching (layered formats).
std::vector<uint8_t> survey_records(uint8_t format, uint64_t len, uint64_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> out(n * len);
  int32_t x = 1000, y = -5000, z = 7;
  double t[3] = {1000.0, 5e8, -3.0};
  for (uint64_t i = 0; i < n; ++i) {
    uint8_t* r = out.data() + i * len;
    if (i > 0 && rng() % 4 != 0) std::memcpy(r, r - len, len);  // mostly repeats of the previous record
    else for (uint64_t k = 0; k < len; ++k) r[k] = static_cast<uint8_t>(rng());
    // Coordinates wrap around like the stored 32-bit integers do.
    x = static_cast<int32_t>(static_cast<uint32_t>(x) + static_cast<uint32_t>(rng() % 200) - 50u +
                             (rng() % 1000 == 0 ? 1u << 28 : 0u));
    y = static_cast<int32_t>(static_cast<uint32_t>(y) + static_cast<uint32_t>(rng() % 20));
    z = rng() % 3 ? z + static_cast<int32_t>(rng() % 7) - 3 : static_cast<int32_t>(rng());
    std::memcpy(r, &x, 4);
    std::memcpy(r + 4, &y, 4);
    std::memcpy(r + 8, &z, 4);
    const size_t gps_at = format >= 6 ? 22 : (format == 1 || format >= 3 ? 20 : 0);
    if (gps_at) {
      const int s = static_cast<int>(rng() % 3);
      if (rng() % 5) t[s] += (rng() % 3) * 1e-5;
      if (rng() % 2000 == 0) t[s] = -t[s] * 1e5;
      std::memcpy(r + gps_at, &t[s], 8);
    }
    if (format >= 6 && rng() % 50 != 0) r[15] = static_cast<uint8_t>((r[15] & 0xCF) | ((i / 97 % 4) << 4));
  }
  return out;
}

struct FormatCase {
  uint8_t format;
  uint16_t extra;
};

class ChunkRoundTrip : public ::testing::TestWithParam<FormatCase> {};

TEST_P(ChunkRoundTrip, EveryRecordComesBackExactly) {
  const auto [format, extra] = GetParam();
  const std::vector<LaszipItem> items = standard_items(format, extra);
  const bool layered = format >= 6;
  const uint64_t len = total(items);
  for (const uint64_t n : {uint64_t{1}, uint64_t{2}, uint64_t{5000}}) {
    const std::vector<uint8_t> records = survey_records(format, len, n, format * 31 + extra + static_cast<uint32_t>(n));
    auto enc = ChunkEncoder::make(items, layered);
    ASSERT_TRUE(enc.ok()) << enc.error().text();
    std::vector<uint8_t> chunk;
    enc.value()->encode(records.data(), n, len, chunk);
    auto dec = ChunkDecoder::make(items, layered);
    ASSERT_TRUE(dec.ok());
    dec.value()->start(chunk, n);
    std::vector<uint8_t> got(len);
    for (uint64_t i = 0; i < n; ++i) {
      ASSERT_TRUE(dec.value()->next(got.data()).ok()) << "record " << i;
      ASSERT_EQ(0, std::memcmp(got.data(), records.data() + i * len, len)) << "format " << int(format) << " record " << i;
    }
    // Cut short, the same chunk fails instead of inventing records.
    if (n == 5000) {
      std::vector<uint8_t> cut(chunk.begin(), chunk.begin() + chunk.size() / 2);
      dec.value()->start(cut, n);
      bool failed = false;
      for (uint64_t i = 0; i < n && !failed; ++i) failed = !dec.value()->next(got.data()).ok();
      EXPECT_TRUE(failed);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, ChunkRoundTrip,
                         ::testing::Values(FormatCase{0, 0}, FormatCase{1, 3}, FormatCase{2, 0}, FormatCase{3, 0},
                                           FormatCase{4, 0}, FormatCase{5, 7}, FormatCase{6, 0}, FormatCase{7, 2},
                                           FormatCase{8, 0}, FormatCase{9, 0}, FormatCase{10, 5}));

// A chunk coded in parts on a pool is the chunk coded whole, byte for byte,
// and the same encoder goes on coding later chunks (split or not) alike.
TEST(ChunkEncoder, SplitChunksAreTheWholeChunksBytes) {
  kxbase::ThreadPool pool(4);
  for (const auto [format, extra] : {FormatCase{6, 0}, FormatCase{7, 2}, FormatCase{8, 0}, FormatCase{9, 0},
                                     FormatCase{10, 5}}) {
    const std::vector<LaszipItem> items = standard_items(format, extra);
    const uint64_t len = total(items);
    auto whole = ChunkEncoder::make(items, true);
    auto split = ChunkEncoder::make(items, true);
    ASSERT_TRUE(whole.ok() && split.ok());
    for (const uint64_t n : {uint64_t{20000}, uint64_t{1}, uint64_t{2}, uint64_t{7001}}) {
      const std::vector<uint8_t> records = survey_records(format, len, n, format * 7 + static_cast<uint32_t>(n));
      std::vector<uint8_t> a, b = {0xAB};  // appended after what the buffer holds
      whole.value()->encode(records.data(), n, len, a);
      split.value()->encode_split(pool, records.data(), n, len, b);
      ASSERT_EQ(b.size(), a.size() + 1) << "format " << int(format) << ", " << n << " records";
      EXPECT_TRUE(std::equal(a.begin(), a.end(), b.begin() + 1)) << "format " << int(format) << ", " << n << " records";
    }
  }
}

TEST(LaszipItems, RefusalsNameTheItem) {
  auto unsupported = check_items(2, {{kPoint10, 20, 1}});
  ASSERT_FALSE(unsupported.ok());
  EXPECT_NE(unsupported.error().text().find("POINT10 version 1"), std::string::npos);
  auto wrong_family = check_items(3, {{kPoint10, 20, 2}});
  ASSERT_FALSE(wrong_family.ok());
  EXPECT_NE(wrong_family.error().text().find("POINT10 version 2"), std::string::npos);
  auto empty = check_items(2, {{kByte, 0, 2}});
  ASSERT_FALSE(empty.ok());
  EXPECT_NE(empty.error().text().find("0 bytes"), std::string::npos);
  // An Extra Bytes item of no bytes beside a point item: nothing to code.
  for (auto [compressor, items] : {std::pair{2, std::vector<LaszipItem>{{kPoint10, 20, 2}, {kByte, 0, 2}}},
                                   std::pair{3, std::vector<LaszipItem>{{kPoint14, 30, 3}, {kByte14, 0, 3}}}}) {
    auto r = check_items(compressor, items);
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().text().find("has 0 bytes"), std::string::npos) << r.error().text();
  }
  EXPECT_FALSE(check_items(2, {}).ok());
  EXPECT_FALSE(check_items(3, {{kPoint14, 29, 3}}).ok());
  EXPECT_FALSE(check_items(9, {{kPoint10, 20, 2}}).ok());
}

TEST(ChunkTable, RoundTripsAndRefusesWhatTheFileCannotHold) {
  std::vector<ChunkEntry> entries = {{50000, 1234}, {50000, 999}, {17, 40}};
  for (const bool variable : {false, true}) {
    std::vector<uint8_t> file(100, 0);
    const uint64_t data_start = 10;
    uint64_t table_at = data_start + 8;
    for (const ChunkEntry& e : entries) table_at += e.bytes;
    file.resize(table_at, 0x55);
    std::memcpy(file.data() + data_start, &table_at, 8);
    const std::vector<uint8_t> table = chunk_table_bytes(entries, variable);
    file.insert(file.end(), table.begin(), table.end());
    auto src = memory_source(file);
    auto got = read_chunk_table(*src, data_start, variable ? kVariableChunks : 50000);
    ASSERT_TRUE(got.ok()) << got.error().text();
    ASSERT_EQ(got.value().size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(got.value()[i].bytes, entries[i].bytes);
      EXPECT_EQ(got.value()[i].points, variable ? entries[i].points : 50000u);
    }
    // An offset past the end, and a table claiming more chunks than bytes.
    std::vector<uint8_t> bad = file;
    const uint64_t far = bad.size() + 100;
    std::memcpy(bad.data() + data_start, &far, 8);
    EXPECT_FALSE(read_chunk_table(*memory_source(bad), data_start, 50000).ok());
    bad = file;
    const uint32_t many = 0xFFFFFFF0u;
    std::memcpy(bad.data() + table_at + 4, &many, 4);
    auto refused = read_chunk_table(*memory_source(bad), data_start, 50000);
    ASSERT_FALSE(refused.ok());
    EXPECT_NE(refused.error().text().find("chunks"), std::string::npos);
  }
}

TEST(LazFile, CompressedPointsDecodeThroughTheFileDecompressor) {
  const uint8_t format = 3;
  const std::vector<LaszipItem> items = standard_items(format, 0);
  const uint64_t len = total(items), n = 123457;
  const std::vector<uint8_t> records = survey_records(format, len, n, 5);
  const uint64_t data_start = 100;
  auto packed = compress_points(items, 50000, records.data(), n, len, data_start);
  ASSERT_TRUE(packed.ok());
  std::vector<uint8_t> file(data_start, 0);
  file.insert(file.end(), packed.value().begin(), packed.value().end());
  Source source = Source::memory(file);
  ASSERT_TRUE(source.seek_to(data_start).ok());
  LaszipRecord record;
  record.compressor = 2;
  record.chunk_size = 50000;
  record.items = items;
  auto dec = open_decompressor(source, record, n);
  ASSERT_TRUE(dec.ok()) << dec.error().text();
  std::vector<uint8_t> got(n * len);
  ASSERT_TRUE(dec.value()->next_many(got.data(), n).ok());
  EXPECT_EQ(got, records);
  // Asking for more than the file holds is an error, not a hang.
  std::vector<uint8_t> one(len);
  EXPECT_FALSE(dec.value()->next(one).ok());
}

// Chunks encoded by reused encoders on pools of any size come out as the
// bytes of a fresh encoder per chunk, written one after another.
TEST(LazFile, CompressedPointsAreTheSameBytesOnAnyPool) {
  for (const FormatCase fc : {FormatCase{3, 0}, FormatCase{8, 3}, FormatCase{5, 0}}) {
    const std::vector<LaszipItem> items = standard_items(fc.format, fc.extra);
    const bool layered = fc.format >= 6;
    const uint64_t len = total(items), n = 10501, chunk = 1000;
    const std::vector<uint8_t> records = survey_records(fc.format, len, n, 11 + fc.format);
    std::vector<uint8_t> want(8);
    std::vector<ChunkEntry> entries;
    for (uint64_t first = 0; first < n; first += chunk) {
      auto enc = ChunkEncoder::make(items, layered);
      ASSERT_TRUE(enc.ok());
      const uint64_t m = std::min(chunk, n - first);
      const size_t before = want.size();
      enc.value()->encode(records.data() + first * len, m, len, want);
      entries.push_back({m, want.size() - before});
    }
    const int64_t table_at = static_cast<int64_t>(40 + want.size());
    std::memcpy(want.data(), &table_at, 8);
    const std::vector<uint8_t> table = chunk_table_bytes(entries, false);
    want.insert(want.end(), table.begin(), table.end());
    for (const size_t threads : {1, 3, 8}) {
      kxbase::ThreadPool pool(threads);
      auto packed = compress_points(pool, items, chunk, records.data(), n, len, 40);
      ASSERT_TRUE(packed.ok()) << packed.error().text();
      EXPECT_EQ(packed.value(), want) << "format " << int(fc.format) << ", " << threads << " threads";
    }
  }
}

// The lowest failing chunk's error wins, whether the records or the sink
// failed, and nothing after it reaches the sink.
TEST(LazFile, CompressChunksStopsAtTheFirstFailure) {
  const std::vector<LaszipItem> items = standard_items(6, 0);
  const uint64_t len = total(items), n = 20000, chunk = 1000;
  const std::vector<uint8_t> records = survey_records(6, len, n, 3);
  struct Case {
    std::vector<size_t> bad_records, bad_sink;
    size_t first_failure;
  };
  for (const Case& k : {Case{{5, 12}, {}, 5}, Case{{}, {7, 9}, 7}, Case{{13}, {4}, 4}, Case{{3}, {8}, 3}}) {
    for (const size_t threads : {1, 4}) {
      kxbase::ThreadPool pool(threads);
      std::vector<size_t> sunk;
      auto got = compress_chunks(
          pool, items, chunk, n, len,
          [&](size_t c, uint64_t first, uint64_t, std::vector<uint8_t>&) -> Result<const uint8_t*> {
            if (std::find(k.bad_records.begin(), k.bad_records.end(), c) != k.bad_records.end()) {
              return kxbase::Err(Error::invalid_argument("records " + std::to_string(c)));
            }
            return records.data() + first * len;
          },
          [&](size_t c, std::vector<uint8_t>&) -> Result<void> {
            sunk.push_back(c);
            if (std::find(k.bad_sink.begin(), k.bad_sink.end(), c) != k.bad_sink.end()) {
              return kxbase::Err(Error::invalid_argument("sink " + std::to_string(c)));
            }
            return {};
          });
      ASSERT_FALSE(got.ok());
      EXPECT_NE(got.error().text().find(" " + std::to_string(k.first_failure)), std::string::npos) << got.error().text();
      // The sink saw the chunks in order, none past the failure.
      for (size_t i = 0; i < sunk.size(); ++i) EXPECT_EQ(sunk[i], i);
      EXPECT_LE(sunk.size(), k.first_failure + 1);
    }
  }
}

}  // namespace
}  // namespace gorvex::pointcloud::laz
