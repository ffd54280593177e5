// Parquet files written by our writer and read back by our reader, and
// damaged files refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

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

Array strings(const std::vector<std::string>& v, std::vector<bool> valid, arrow::TypePtr type = arrow::utf8()) {
  std::vector<int32_t> offs{0};
  std::string data;
  for (const auto& s : v) {
    data += s;
    offs.push_back(static_cast<int32_t>(data.size()));
  }
  int64_t nulls = 0;
  Buffer vb = arrow::validity_buffer(valid, &nulls);
  return arrow::binary_array(type, static_cast<int64_t>(v.size()), Buffer::from_vector(offs),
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

// Bounds of a double column: NaN is skipped wherever it stands (all NaN
// gives no bounds), a zero bound is written as -0.0 (min) or +0.0 (max)
// whatever zeros the column holds, and infinities count. Columns of 1 to 9
// values put the extremes at every place of the lanes the bounds are taken
// in and of the rest after them.
TEST(ParquetFile, DoubleStatisticsSkipNaNAndSignZeroBounds) {
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  struct Case {
    std::vector<double> values;
    std::optional<std::pair<double, double>> bounds;
  };
  std::vector<Case> cases = {
      {{nan}, std::nullopt},
      {{nan, nan, nan, nan, nan}, std::nullopt},
      {{0.0}, std::pair(-0.0, 0.0)},
      {{-0.0, -0.0}, std::pair(-0.0, 0.0)},
      {{1.0, -0.0, 0.0, 2.0}, std::pair(-0.0, 2.0)},
      {{-3.0, 0.0, -0.0, nan, nan}, std::pair(-3.0, 0.0)},
      {{nan, inf, nan, 5.0, nan, nan}, std::pair(5.0, inf)},
      {{-inf, nan, nan, nan, nan, nan, nan, nan, 1.5}, std::pair(-inf, 1.5)},
  };
  for (size_t n = 1; n <= 9; ++n)
    for (size_t at = 0; at < n; ++at) {
      std::vector<double> v(n, 4.0);
      v[at] = -7.5;
      v[n - 1 - at] = v[n - 1 - at] == -7.5 ? -7.5 : 9.25;
      if (n > 2) v[(at + 1) % n] = nan;
      double lo = inf, hi = -inf;
      for (double x : v)
        if (!std::isnan(x)) lo = std::min(lo, x), hi = std::max(hi, x);
      cases.push_back({v, std::pair(lo, hi)});
    }
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.values));
    auto schema = std::make_shared<arrow::Schema>();
    schema->fields = {arrow::Field("d", arrow::float64(), false)};
    arrow::ArrowTable t;
    t.schema = schema;
    arrow::RecordBatch b;
    b.schema = schema;
    b.length = static_cast<int64_t>(c.values.size());
    b.columns = {doubles(c.values)};
    t.batches.push_back(std::move(b));
    auto bytes = write_table(t, {});
    ASSERT_TRUE(bytes.ok()) << bytes.error();
    auto file = FileReader::open(memory_source(std::move(bytes).value()));
    ASSERT_TRUE(file.ok()) << file.error();
    const auto& st = file->metadata().row_groups[0].columns[0].statistics;
    ASSERT_TRUE(st.has_value());
    ASSERT_EQ(st->min.has_value(), c.bounds.has_value());
    if (!c.bounds) continue;
    ASSERT_TRUE(st->max.has_value());
    EXPECT_EQ(*st->min, std::string(reinterpret_cast<const char*>(&c.bounds->first), 8));
    EXPECT_EQ(*st->max, std::string(reinterpret_cast<const char*>(&c.bounds->second), 8));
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

// Numbers that repeat are written through a dictionary page and read back
// bit for bit (zeros of both signs and NaN payloads kept apart), with the
// same statistics as plain pages; numbers that do not repeat stay plain.
TEST(ParquetFile, RepeatedNumbersTakeADictionaryAndReadBackExactly) {
  const size_t n = 5000;
  std::vector<double> d(n);
  std::vector<int64_t> code(n), id(n);
  std::vector<bool> valid(n);
  const double nan_a = std::bit_cast<double>(uint64_t{0x7FF8000000000001}),
               nan_b = std::bit_cast<double>(uint64_t{0x7FF8000000000002});
  const double cycle[] = {0.25, -0.0, 0.0, nan_a, nan_b, -7.5, 1e300};
  for (size_t i = 0; i < n; ++i) {
    d[i] = cycle[i % 7];
    code[i] = static_cast<int64_t>(i % 40) - 20;
    id[i] = static_cast<int64_t>(i) * 3;
    valid[i] = i % 11 != 4;
  }
  auto schema = std::make_shared<arrow::Schema>();
  schema->fields = {arrow::Field("d", arrow::float64()), arrow::Field("code", arrow::int64()),
                    arrow::Field("id", arrow::int64())};
  arrow::ArrowTable t;
  t.schema = schema;
  arrow::RecordBatch b;
  b.schema = schema;
  b.length = static_cast<int64_t>(n);
  b.columns = {doubles(d), int64s(code, valid), int64s(id)};
  t.batches.push_back(b);
  WriteOptions opt;
  opt.page_bytes = 4096;  // several data pages after the dictionary page
  auto bytes = write_table(t, {}, opt);
  ASSERT_TRUE(bytes.ok()) << bytes.error();
  auto file = FileReader::open(memory_source(std::move(bytes).value()));
  ASSERT_TRUE(file.ok()) << file.error();
  const auto& cols = file->metadata().row_groups[0].columns;
  EXPECT_TRUE(cols[0].dictionary_page_offset.has_value());
  EXPECT_TRUE(cols[1].dictionary_page_offset.has_value());
  EXPECT_FALSE(cols[2].dictionary_page_offset.has_value());
  // Statistics as over the values: NaN left out, zero bounds signed.
  ASSERT_TRUE(cols[0].statistics && cols[0].statistics->min && cols[0].statistics->max);
  EXPECT_EQ(*cols[0].statistics->min, std::string(reinterpret_cast<const char*>(&cycle[5]), 8));
  EXPECT_EQ(*cols[0].statistics->max, std::string(reinterpret_cast<const char*>(&cycle[6]), 8));
  int64_t lo, hi;
  std::memcpy(&lo, cols[1].statistics->min->data(), 8);
  std::memcpy(&hi, cols[1].statistics->max->data(), 8);
  EXPECT_EQ(lo, -20);
  EXPECT_EQ(hi, 19);
  EXPECT_EQ(cols[1].statistics->null_count, static_cast<int64_t>(std::count(valid.begin(), valid.end(), false)));
  auto back = file->read_all();
  ASSERT_TRUE(back.ok()) << back.error();
  size_t row = 0;
  for (const auto& batch : back->batches)
    for (int64_t r = 0; r < batch.length; ++r, ++row) {
      ASSERT_EQ(std::bit_cast<uint64_t>(batch.columns[0]->value<double>(r)), std::bit_cast<uint64_t>(d[row])) << row;
      ASSERT_EQ(batch.columns[1]->is_null(r), !valid[row]) << row;
      if (valid[row]) ASSERT_EQ(batch.columns[1]->value<int64_t>(r), code[row]) << row;
      ASSERT_EQ(batch.columns[2]->value<int64_t>(r), id[row]) << row;
    }
  EXPECT_EQ(row, n);
}

// A file handed to a sink piece by piece is the file made in memory, with
// or without row groups, and a sink's failure ends the write with its error.
TEST(ParquetFile, SinkReceivesTheSameBytesAndItsFailureEndsTheWrite) {
  arrow::ArrowTable empty = sample();
  empty.batches.clear();
  for (const arrow::ArrowTable& t : {sample(), empty}) {
    auto whole = write_table(t, {{"k", "v"}});
    ASSERT_TRUE(whole.ok()) << whole.error();
    std::vector<uint8_t> got;
    size_t calls = 0;
    WriteOptions opt;
    opt.sink = [&](std::span<const uint8_t> b) -> Result<void> {
      got.insert(got.end(), b.begin(), b.end());
      ++calls;
      return {};
    };
    auto w = FileWriter::make(t.schema, {{"k", "v"}}, opt);
    ASSERT_TRUE(w.ok());
    for (const auto& b : t.batches) ASSERT_TRUE(w->write_row_group(b).ok());
    auto rest = w->finish();
    ASSERT_TRUE(rest.ok());
    EXPECT_TRUE(rest->empty());
    EXPECT_GE(calls, 2u);
    EXPECT_EQ(got, whole.value());
  }
  WriteOptions failing;
  failing.sink = [](std::span<const uint8_t>) -> Result<void> { return kxbase::Err(Error::invalid_argument("disk full")); };
  auto w = FileWriter::make(sample().schema, {}, failing);
  ASSERT_TRUE(w.ok());
  auto r = w->write_row_group(sample().batches[0]);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().text().find("disk full"), std::string::npos);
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

arrow::ArrowTable one_batch(std::vector<arrow::Field> fields, std::vector<Array> columns) {
  auto schema = std::make_shared<arrow::Schema>();
  schema->fields = std::move(fields);
  arrow::ArrowTable t;
  t.schema = schema;
  arrow::RecordBatch b;
  b.schema = schema;
  b.length = columns.empty() ? 0 : columns[0]->length;
  b.columns = std::move(columns);
  t.batches.push_back(std::move(b));
  return t;
}

// Integers within a short span are looked up by value rather than hashed:
// at both widths, both signs and the ends of their ranges, in runs and
// cycles, they take a dictionary and read back exactly.
TEST(ParquetFile, IntegersOfAShortSpanTakeADictionaryAndReadBackExactly) {
  struct Case {
    const char* what;
    arrow::TypePtr type;
    int64_t first;  // values first .. first + 4
    bool runs;      // in runs of 100 equal values rather than cycled
  };
  const std::vector<Case> cases = {
      {"int32 lowest", arrow::int32(), std::numeric_limits<int32_t>::min(), false},
      {"int32 highest", arrow::int32(), std::numeric_limits<int32_t>::max() - 4, false},
      {"int32 about zero, runs", arrow::int32(), -2, true},
      {"date32 before 1970", arrow::date32(), -3, false},
      {"int64 lowest", arrow::int64(), std::numeric_limits<int64_t>::min(), false},
      {"int64 highest, runs", arrow::int64(), std::numeric_limits<int64_t>::max() - 4, true},
  };
  const size_t n = 3000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<int64_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = c.first + static_cast<int64_t>(c.runs ? (i / 100) % 5 : (i * 3) % 5);
    Array col;
    if (c.type->id == arrow::TypeId::Int64) {
      col = int64s(v);
    } else {
      std::vector<int32_t> narrow(v.begin(), v.end());
      col = arrow::primitive_array(c.type, static_cast<int64_t>(n), Buffer::from_vector(narrow));
    }
    WriteOptions opt;
    opt.page_bytes = 1024;
    auto bytes = write_table(one_batch({arrow::Field("v", c.type)}, {col}), {}, opt);
    ASSERT_TRUE(bytes.ok()) << bytes.error();
    auto file = FileReader::open(memory_source(std::move(bytes).value()));
    ASSERT_TRUE(file.ok()) << file.error();
    EXPECT_TRUE(file->metadata().row_groups[0].columns[0].dictionary_page_offset.has_value());
    auto back = file->read_all();
    ASSERT_TRUE(back.ok()) << back.error();
    size_t row = 0;
    for (const auto& b : back->batches)
      for (int64_t r = 0; r < b.length; ++r, ++row) {
        const int64_t got = c.type->id == arrow::TypeId::Int64 ? b.columns[0]->value<int64_t>(r)
                                                                : b.columns[0]->value<int32_t>(r);
        ASSERT_EQ(got, v[row]) << row;
      }
    EXPECT_EQ(row, n);
  }
}

// Children of a struct that share their buffers (a box of points: its max
// corner is its min corner) are encoded once into the bytes their copies
// give; one array in two columns of different nullability is not.
TEST(ParquetFile, LeavesSharingTheirValuesGiveTheBytesOfCopies) {
  const size_t n = 4000;
  std::vector<double> x(n), y(n);
  std::vector<bool> valid(n);
  for (size_t i = 0; i < n; ++i) {
    x[i] = double(i % 100) * 0.25;
    y[i] = double(i / 100) * 0.25;
    valid[i] = i % 9 != 2;
  }
  auto box = arrow::struct_({arrow::Field("xmin", arrow::float64(), false), arrow::Field("ymin", arrow::float64(), false),
                             arrow::Field("xmax", arrow::float64(), false), arrow::Field("ymax", arrow::float64(), false)});
  int64_t nulls = 0;
  const Buffer vb = arrow::validity_buffer(valid, &nulls);
  const Array xs = doubles(x), ys = doubles(y);
  const Array shared = arrow::struct_array(box, static_cast<int64_t>(n), {xs, ys, xs, ys}, vb, nulls);
  const Array copied = arrow::struct_array(box, static_cast<int64_t>(n), {doubles(x), doubles(y), doubles(x), doubles(y)},
                                           arrow::validity_buffer(valid, &nulls), nulls);
  const std::vector<arrow::Field> fields = {arrow::Field("box", box), arrow::Field("a", arrow::float64(), false),
                                            arrow::Field("b", arrow::float64(), true)};
  WriteOptions opt;
  opt.page_bytes = 4096;
  auto one = write_table(one_batch(fields, {shared, xs, xs}), {}, opt);
  auto two = write_table(one_batch(fields, {copied, doubles(x), doubles(x)}), {}, opt);
  ASSERT_TRUE(one.ok() && two.ok());
  EXPECT_TRUE(*one == *two);
  auto file = FileReader::open(memory_source(std::move(one).value()));
  ASSERT_TRUE(file.ok()) << file.error();
  auto back = file->read_all();
  ASSERT_TRUE(back.ok()) << back.error();
  size_t row = 0;
  for (const auto& b : back->batches)
    for (int64_t r = 0; r < b.length; ++r, ++row) {
      ASSERT_EQ(b.columns[0]->is_valid(r), bool(valid[row])) << row;
      if (valid[row]) {
        ASSERT_EQ(arrow::struct_field(*b.columns[0], 2)->value<double>(r), x[row]) << row;
        ASSERT_EQ(arrow::struct_field(*b.columns[0], 3)->value<double>(r), y[row]) << row;
      }
      ASSERT_EQ(b.columns[1]->value<double>(r), x[row]) << row;
      ASSERT_EQ(b.columns[2]->value<double>(r), x[row]) << row;
    }
  EXPECT_EQ(row, n);
}

// A column chunk of many MB (the geometry of a row group of polygons) has
// its pages encoded on the pool: the bytes do not depend on the thread
// count, a sink gets them too, and the values read back.
TEST(ParquetFile, LargeChunksReadBackWhateverThePool) {
  const size_t n = 3000;
  std::vector<std::string> values(n);
  std::vector<bool> valid(n);
  for (size_t i = 0; i < n; ++i) {
    valid[i] = i % 7 != 3;
    values[i] = valid[i] ? std::string(1500 + i % 1000, char('a' + i % 26)) + std::to_string(i) : "";
  }
  auto t = one_batch({arrow::Field("s", arrow::binary())}, {strings(values, valid, arrow::binary())});
  for (Codec codec : {Codec::Snappy, Codec::Zstd, Codec::Uncompressed}) {
    SCOPED_TRACE(static_cast<int>(codec));
    std::vector<std::vector<uint8_t>> files;
    for (size_t threads : {1, 4}) {
      kxbase::ThreadPool pool(threads);
      WriteOptions opt;
      opt.codec = codec;
      opt.pool = &pool;
      opt.page_bytes = 64 << 10;
      auto bytes = write_table(t, {}, opt);
      ASSERT_TRUE(bytes.ok()) << bytes.error();
      files.push_back(std::move(bytes).value());
      std::vector<uint8_t> got;
      opt.sink = [&](std::span<const uint8_t> b) -> Result<void> {
        got.insert(got.end(), b.begin(), b.end());
        return {};
      };
      auto w = FileWriter::make(t.schema, {}, opt);
      ASSERT_TRUE(w.ok());
      ASSERT_TRUE(w->write_row_group(t.batches[0]).ok());
      ASSERT_TRUE(w->finish().ok());
      EXPECT_EQ(got, files.back());
    }
    EXPECT_EQ(files[0], files[1]);
    auto file = FileReader::open(memory_source(files[0]));
    ASSERT_TRUE(file.ok()) << file.error();
    auto back = file->read_all();
    ASSERT_TRUE(back.ok()) << back.error();
    size_t row = 0;
    for (const auto& b : back->batches)
      for (int64_t r = 0; r < b.length; ++r, ++row) {
        ASSERT_EQ(b.columns[0]->is_valid(r), bool(valid[row])) << row;
        if (valid[row]) ASSERT_EQ(b.columns[0]->bytes(r), values[row]) << row;
      }
    EXPECT_EQ(row, n);
  }
}

// A page check runs on the pool as the pages decode; each answer reaches
// the in-order call with its own page (pages with nulls are assembled in
// order, unchecked), and the pages come in order with every row.
TEST(ParquetFile, PageChecksReachTheirOwnPages) {
  const size_t n = 4000;
  for (const bool with_nulls : {false, true}) {
    SCOPED_TRACE(with_nulls);
    std::vector<std::string> values(n);
    std::vector<bool> valid(n);
    for (size_t i = 0; i < n; ++i) {
      valid[i] = !with_nulls || i % 900 != 5;
      values[i] = std::string(700 + i % 300, char('a' + (i / 250) % 26)) + std::to_string(i);
    }
    auto t = one_batch({arrow::Field("s", arrow::binary())}, {strings(values, valid, arrow::binary())});
    WriteOptions opt;
    opt.codec = Codec::Uncompressed;
    opt.page_bytes = 32 << 10;
    auto bytes = write_table(t, {}, opt);
    ASSERT_TRUE(bytes.ok()) << bytes.error();
    auto file = FileReader::open(memory_source(*bytes));
    ASSERT_TRUE(file.ok()) << file.error();
    // The answer: whether the page's first row is a multiple of 3, which
    // only a check that saw this very page knows.
    const auto first_row = [](const arrow::Array& a) {
      const std::string_view b = a->bytes(0);
      return std::stoul(std::string(b.substr(b.find_first_of("0123456789"))));
    };
    const FileReader::PageCheck check = [&](const arrow::Array& a) { return first_row(a) % 3 == 0; };
    size_t row = 0, pages = 0, checked = 0;
    auto r = file->read_pages(0, 0, check, [&](const arrow::Array& a, std::optional<bool> answer) -> Result<void> {
      ++pages;
      if (answer) {
        ++checked;
        EXPECT_EQ(*answer, first_row(a) % 3 == 0) << row;
      }
      for (int64_t k = 0; k < a->length; ++k, ++row)
        if (valid[row]) EXPECT_EQ(a->bytes(k), values[row]) << row;
      return {};
    });
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(*r, static_cast<int64_t>(n));
    EXPECT_EQ(row, n);
    EXPECT_GT(pages, 50u);
    if (with_nulls) {
      EXPECT_LT(checked, pages);
    } else {
      EXPECT_EQ(checked, pages);
    }
  }
}

}  // namespace
}  // namespace gorvex::parquet
