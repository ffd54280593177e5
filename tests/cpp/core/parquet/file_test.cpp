// Parquet files written by our writer and read back by our reader, and
// damaged files refused.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "core/byte_source.h"
#include "core/parquet/reader.h"
#include "core/parquet/writer.h"

namespace gorvex::parquet {
namespace {

using arrow::Array;
using arrow::Buffer;

Array int64s(const std::vector<int64_t>& v, std::vector<bool> valid = {}) {
  int64_t nulls = 0;
  Buffer vb = valid.empty() ? Buffer() : arrow::validity_buffer(valid, &nulls);
  return arrow::primitive_array(arrow::int64(), static_cast<int64_t>(v.size()), Buffer::from_vector(v), vb, nulls);
}

Array doubles(const std::vector<double>& v) {
  return arrow::primitive_array(arrow::float64(), static_cast<int64_t>(v.size()), Buffer::from_vector(v));
}

Array strings(const std::vector<std::string>& v, std::vector<bool> valid) {
  std::vector<int32_t> offs{0};
  std::string data;
  for (const auto& s : v) {
    data += s;
    offs.push_back(static_cast<int32_t>(data.size()));
  }
  int64_t nulls = 0;
  Buffer vb = arrow::validity_buffer(valid, &nulls);
  return arrow::binary_array(arrow::utf8(), static_cast<int64_t>(v.size()), Buffer::from_vector(offs),
                             Buffer::from_vector(std::vector<uint8_t>(data.begin(), data.end())), vb, nulls);
}

// Two row groups of a table with a nullable int, a string, and a nullable
// struct of two required doubles.
arrow::ArrowTable sample() {
  auto box = arrow::struct_({arrow::Field("lo", arrow::float64(), false), arrow::Field("hi", arrow::float64(), false)});
  auto schema = std::make_shared<arrow::Schema>();
  schema->fields = {arrow::Field("n", arrow::int64()), arrow::Field("s", arrow::utf8()), arrow::Field("box", box)};
  arrow::ArrowTable t;
  t.schema = schema;
  for (int g = 0; g < 2; ++g) {
    arrow::RecordBatch b;
    b.schema = schema;
    b.length = 3;
    int64_t nulls = 0;
    Buffer valid = arrow::validity_buffer({true, false, true}, &nulls);
    b.columns = {int64s({g * 10 + 1, 0, g * 10 + 3}, {true, false, true}),
                 strings({"a", "", "ccc"}, {true, false, true}),
                 arrow::struct_array(box, 3, {doubles({1, 0, -5.0 - g}), doubles({2, 0, 7.0 + g})}, valid, nulls)};
    t.batches.push_back(std::move(b));
  }
  return t;
}

TEST(ParquetFile, WrittenTableReadsBackWithNullsStructsAndStatistics) {
  for (Codec codec : {Codec::Snappy, Codec::Zstd, Codec::Gzip, Codec::Uncompressed}) {
    WriteOptions opt;
    opt.codec = codec;
    auto bytes = write_table(sample(), {{"k", "v"}}, opt);
    ASSERT_TRUE(bytes.ok()) << bytes.error();
    auto file = FileReader::open(memory_source(std::move(bytes).value()));
    ASSERT_TRUE(file.ok()) << file.error();
    EXPECT_EQ(file->num_row_groups(), 2u);
    EXPECT_EQ(file->key_value("k"), "v");
    EXPECT_TRUE(file->key_value("ARROW:schema").has_value());
    // Statistics of the struct's children: row group 1 spans -6 .. 8.
    const auto& lo = file->metadata().row_groups[1].columns[2];
    ASSERT_TRUE(lo.statistics && lo.statistics->min);
    double mn;
    std::memcpy(&mn, lo.statistics->min->data(), 8);
    EXPECT_EQ(mn, -6.0);
    EXPECT_EQ(lo.statistics->null_count, 1);
    auto t = file->read({1}, {});
    ASSERT_TRUE(t.ok()) << t.error();
    ASSERT_EQ(t->batches.size(), 1u);
    const auto& b = t->batches[0];
    ASSERT_EQ(b.length, 3);
    EXPECT_EQ(b.columns[0]->value<int64_t>(2), 13);
    EXPECT_TRUE(b.columns[0]->is_null(1));
    EXPECT_EQ(b.columns[1]->bytes(2), "ccc");
    EXPECT_TRUE(b.columns[1]->is_null(1));
    const auto& s = *b.columns[2];
    EXPECT_TRUE(s.is_null(1));
    EXPECT_EQ(arrow::struct_field(s, 1)->value<double>(2), 8.0);
    // Projection: the struct column alone.
    auto p = file->read({0, 1}, {2});
    ASSERT_TRUE(p.ok());
    ASSERT_EQ(p->schema->fields.size(), 1u);
    EXPECT_EQ(p->schema->fields[0].name, "box");
    EXPECT_EQ(p->num_rows(), 6u);
  }
}

// Row groups and columns are encoded in parallel; the file must not depend
// on how many threads did it.
TEST(ParquetFile, BytesDoNotDependOnTheThreadCount) {
  arrow::ArrowTable t = sample();
  for (int g = 0; g < 9; ++g) t.batches.push_back(t.batches[g % 2]);
  std::vector<std::vector<uint8_t>> files;
  for (size_t threads : {1, 2, 5}) {
    kxbase::ThreadPool pool(threads);
    WriteOptions opt;
    opt.pool = &pool;
    opt.page_bytes = 8;  // several pages per chunk
    auto bytes = write_table(t, {}, opt);
    ASSERT_TRUE(bytes.ok());
    files.push_back(std::move(bytes).value());
  }
  EXPECT_EQ(files[0], files[1]);
  EXPECT_EQ(files[0], files[2]);
  auto file = FileReader::open(memory_source(files[0]));
  ASSERT_TRUE(file.ok()) << file.error();
  EXPECT_EQ(file->num_row_groups(), 11u);
  auto last = file->read({10}, {});
  ASSERT_TRUE(last.ok()) << last.error();
  EXPECT_EQ(last->batches[0].columns[0]->value<int64_t>(2), 3);  // a copy of the first group
}

TEST(ParquetFile, DamagedFilesAreRefusedWithInvalidData) {
  auto good = write_table(sample(), {}, {});
  ASSERT_TRUE(good.ok());
  const std::vector<uint8_t> bytes = std::move(good).value();
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> damage;
    bool at_open;
  };
  const std::vector<Case> cases = {
      {"no tail magic", [](auto& b) { b.back() = 'X'; }, true},
      {"no head magic", [](auto& b) { b[0] = 'X'; }, true},
      {"footer longer than the file", [](auto& b) { std::memset(b.data() + b.size() - 8, 0x7F, 4); }, true},
      {"too short", [](auto& b) { b.resize(10); }, true},
      {"page bytes scrambled", [](auto& b) { for (size_t i = 4; i < 40; ++i) b[i] ^= 0x5A; }, false},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> b = bytes;
    c.damage(b);
    auto file = FileReader::open(memory_source(b));
    Result<arrow::ArrowTable> t = file.ok() ? file->read_all() : Result<arrow::ArrowTable>(kxbase::Err(file.error()));
    ASSERT_FALSE(t.ok()) << c.what;
    EXPECT_EQ(file.ok(), !c.at_open) << c.what;
    EXPECT_EQ(t.error().kind(), Error::Kind::InvalidData) << c.what;
    EXPECT_EQ(t.error().text().rfind("Parquet: ", 0), 0u) << t.error().text();
  }
}

}  // namespace
}  // namespace gorvex::parquet
