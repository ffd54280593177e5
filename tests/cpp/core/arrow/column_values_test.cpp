#include "core/arrow/column_values.h"
#include "core/arrow/layer_to_arrow.h"
#include "core/vector_columns.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>


namespace {

namespace ga = gorvex::arrow;
namespace gp = gorvex::geoparquet;
using kxvector::FieldType;
using kxvector::FieldValue;

template <class T>
ga::Array prim(ga::TypePtr t, std::vector<T> v, std::vector<bool> valid = {}) {
  const int64_t n = static_cast<int64_t>(v.size());
  int64_t nulls = 0;
  ga::Buffer validity;
  if (!valid.empty()) validity = ga::validity_buffer(valid, &nulls);
  return ga::primitive_array(std::move(t), n, ga::Buffer::from_vector(std::move(v)), validity, nulls);
}

// A Utf8 array; null entries keep their bytes in the data buffer, as a
// producer may leave them.
ga::Array strings(std::vector<std::string> v, std::vector<bool> valid = {}) {
  std::vector<int32_t> off = {0};
  std::string data;
  for (const auto& s : v) {
    data += s;
    off.push_back(static_cast<int32_t>(data.size()));
  }
  int64_t nulls = 0;
  ga::Buffer validity;
  if (!valid.empty()) validity = ga::validity_buffer(valid, &nulls);
  return ga::binary_array(ga::utf8(), static_cast<int64_t>(v.size()), ga::Buffer::from_vector(std::move(off)),
                          ga::Buffer::from_vector(std::vector<char>(data.begin(), data.end())), validity, nulls);
}

TEST(ArrowValues, CellsAsFieldValues) {
  struct Case {
    ga::Array array;
    FieldType type;
    FieldValue want;
  };
  auto ns = prim<int64_t>(ga::timestamp(ga::TimeUnit::Nano), {-1});
  auto zoned = prim<int64_t>(ga::timestamp(ga::TimeUnit::Second, "Europe/Paris"), {1});
  auto big = prim<uint64_t>(ga::uint64(), {uint64_t{1} << 63});
  auto nan = prim<double>(ga::float64(), {NAN});
  auto half = prim<uint16_t>(ga::make_type(ga::TypeId::Float16), {0x3C00});
  auto dec = prim<__int128>(ga::decimal128(10, 2), {static_cast<__int128>(-12345)});
  auto dates64 = prim<int64_t>(ga::date64(), {-1});
  auto list = ga::list_array(ga::list(ga::Field("item", ga::int64())), 1,
                             ga::Buffer::from_vector(std::vector<int32_t>{0, 2}), prim<int64_t>(ga::int64(), {1, 2}));
  auto keys = prim<int32_t>(ga::int32(), {7, 8, 7});
  auto vals = strings({"a", "b", "c"});
  auto entries = ga::struct_array(ga::map(ga::Field("key", ga::int32()), ga::Field("value", ga::utf8()))->children[0].type,
                                  3, {keys, vals});
  auto map = ga::list_array(ga::map(ga::Field("key", ga::int32()), ga::Field("value", ga::utf8())), 1,
                            ga::Buffer::from_vector(std::vector<int32_t>{0, 3}), entries);
  auto dict = std::make_shared<ga::ArrayData>(*prim<int8_t>(ga::dictionary(ga::int8(), ga::utf8()), {1}));
  dict->dictionary = strings({"zero", "one"});
  auto blob = ga::binary_array(ga::binary(), 1, ga::Buffer::from_vector(std::vector<int32_t>{0, 2}),
                               ga::Buffer::from_vector(std::vector<uint8_t>{0xAB, 0x01}));
  const std::vector<Case> cases = {
      {ns, FieldType::DateTime, FieldValue::date_time("1969-12-31T23:59:59.999")},
      {zoned, FieldType::DateTime, FieldValue::date_time("1970-01-01T00:00:01Z")},
      // UInt64 fields are Text; no Integer holds 2^63.
      {big, FieldType::Text, FieldValue::text("9223372036854775808")},
      {big, FieldType::Integer, FieldValue::null()},
      {prim<int32_t>(ga::make_type(ga::TypeId::Time32), {3723004}), FieldType::Text, FieldValue::text("01:02:03.004")},
      {half, FieldType::Float, FieldValue::real(1.0)},
      {dec, FieldType::Float, FieldValue::real(-123.45)},
      {dates64, FieldType::Date, FieldValue::date("1969-12-31")},
      {list, FieldType::Json, FieldValue::text("[1,2]")},
      {strings({"x"}), FieldType::Json, FieldValue::text("x")},
      {map, FieldType::Json, FieldValue::text("{\"7\":\"c\",\"8\":\"b\"}")},
      {dict, FieldType::Text, FieldValue::text("one")},
      {blob, FieldType::Blob, FieldValue::blob({0xAB, 0x01})},
      {blob, FieldType::Text, FieldValue::text("AB01")},
      {strings({"5"}), FieldType::Integer, FieldValue::null()},
      {strings({"a\xFF" "b"}), FieldType::Text, FieldValue::text("a\xEF\xBF\xBD" "b")},
      {prim<double>(ga::float64(), {2.5}), FieldType::Text, FieldValue::text("2.5")},
      {prim<double>(ga::float64(), {2.0}), FieldType::Integer, FieldValue::null()},
      {prim<int32_t>(ga::int32(), {2}), FieldType::Float, FieldValue::real(2.0)},
      {prim<uint8_t>(ga::boolean(), {1}), FieldType::Text, FieldValue::text("true")},
      {prim<int64_t>(ga::int64(), {4}, {false}), FieldType::Integer, FieldValue::null()},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(gp::value(*cases[i].array, 0, cases[i].type), cases[i].want);
  }
  EXPECT_TRUE(std::isnan(gp::float_value(*nan, 0)));
  // A NaN is a value, not a null: only the validity bitmap makes a null.
  const FieldValue nan_cell = gp::value(*nan, 0, FieldType::Float);
  ASSERT_NE(nan_cell.if_float(), nullptr);
  EXPECT_TRUE(std::isnan(*nan_cell.if_float()));
}

TEST(ArrowValues, StructColumnsFlattenIntoDottedFields) {
  auto inner = ga::struct_({ga::Field("c", ga::large_utf8())});
  auto outer = ga::struct_({ga::Field("b", ga::int16()), ga::Field("n", inner)});
  kxvector::Layer l;
  std::vector<gp::Column> cols;
  gp::add_columns(l, cols, {3}, "a", *outer);
  gp::add_columns(l, cols, {4}, "d", *ga::dictionary(ga::int32(), ga::binary()));
  gp::add_columns(l, cols, {5}, "m", *ga::map(ga::Field("k", ga::utf8()), ga::Field("v", ga::int64())));
  ASSERT_EQ(l.schema.size(), 4u);
  EXPECT_EQ(l.schema.field(0).name, "a.b");
  EXPECT_EQ(l.schema.field(0).field_type, FieldType::Integer);
  EXPECT_EQ(l.schema.field(1).name, "a.n.c");
  EXPECT_EQ(l.schema.field(1).field_type, FieldType::Text);
  EXPECT_EQ(l.schema.field(2).field_type, FieldType::Blob);
  EXPECT_EQ(l.schema.field(3).field_type, FieldType::Json);
  EXPECT_EQ(cols[1].path, (std::vector<size_t>{3, 1, 0}));
}

TEST(ArrowValues, DeclaredTypeOfSeenTypes) {
  using G = kxvector::GeometryType;
  EXPECT_EQ(gp::declared_type({"Point"}), G::Point);
  EXPECT_EQ(gp::declared_type({"MultiPoint", "Point", "Point"}), G::MultiPoint);
  EXPECT_EQ(gp::declared_type({"Polygon", "MultiPolygon"}), G::MultiPolygon);
  EXPECT_EQ(gp::declared_type({"Point", "LineString"}), std::nullopt);
  EXPECT_EQ(gp::declared_type({}), std::nullopt);
  EXPECT_EQ(gp::declared_type({"Box"}), std::nullopt);
}

}  // namespace

// The run fill gives the very column the per-cell values give, appended
// after rows of any kind (slots that appear late) and over a slice.
TEST(ArrowValues, RunFillMatchesCellValues) {
  using gorvex::vector::ValueColumn;
  auto ints = prim<int32_t>(ga::int32(), {5, -7, 0, 9}, {true, false, true, true});
  auto small = prim<int16_t>(ga::int16(), {-3, 4});
  auto floats = prim<double>(ga::float64(), {1.5, NAN, INFINITY, -0.0, 2.0}, {true, true, true, true, false});
  auto none = prim<int64_t>(ga::int64(), {1, 2}, {false, false});
  auto days = prim<int32_t>(ga::date32(), {0, -719529, 2932897, 19000}, {true, true, true, false});
  // Days within a month and across its end, before 1970, and a year of three digits.
  auto month = prim<int32_t>(ga::date32(), {0, 1, 27, 28, 30, 31, 59, 58, -1, -1084300, -1084299});
  // Without nulls: taken as they are, unless a value is not finite.
  auto longs = prim<int64_t>(ga::int64(), {INT64_MIN, -1, 0, INT64_MAX});
  auto tiny = prim<int8_t>(ga::int8(), {-128, 127, 0});
  auto finite = prim<double>(ga::float64(), {1.5, -0.0, 1e308, -2.5});
  auto not_finite = prim<double>(ga::float64(), {1.0, NAN, 2.0, -INFINITY});
  auto texts = strings({"a", "", "b\xff", "\xc3\xa9t\xc3\xa9"});
  auto sliced = ga::slice(texts, 1, 3);
  // Well-formed throughout (taken in one copy); a run that is well-formed
  // only as a whole (a character cut between two values); bytes under nulls.
  auto accented = strings({"\xc3\xa9t\xc3\xa9", "", "a text of more than thirty-two ASCII bytes", "\xe2\x82\xac"});
  auto cut = strings({"a\xc3", "\xa9" "b", "c"});
  auto hidden = strings({"x", "hidden", "\xff", "y"}, {true, false, false, true});
  struct Case {
    ga::Array array;
    FieldType type;
  };
  const std::vector<Case> cases = {
      {ints, FieldType::Integer},   {small, FieldType::Integer}, {floats, FieldType::Float},
      {none, FieldType::Integer},   {days, FieldType::Date},     {days, FieldType::DateTime},
      {days, FieldType::Text},      {texts, FieldType::Text},    {texts, FieldType::Date},
      {sliced, FieldType::Text},    {accented, FieldType::Text}, {ga::slice(accented, 1, 3), FieldType::Text},
      {cut, FieldType::Text},       {hidden, FieldType::Text},   {month, FieldType::Date},
      {longs, FieldType::Integer},  {tiny, FieldType::Integer},  {finite, FieldType::Float},
      {not_finite, FieldType::Float}, {month, FieldType::Text},
  };
  // What the column held before: nothing, a null, a number, a text.
  const std::vector<std::vector<FieldValue>> befores = {
      {}, {FieldValue::null()}, {FieldValue::integer(3)}, {FieldValue::text("xy"), FieldValue::null()}};
  for (size_t c = 0; c < cases.size(); ++c)
    for (size_t b = 0; b < befores.size(); ++b)
      for (int64_t first : {int64_t{0}, int64_t{1}}) {
        SCOPED_TRACE("case " + std::to_string(c) + ", before " + std::to_string(b) + ", first " + std::to_string(first));
        const ga::ArrayData& a = *cases[c].array;
        const size_t n = static_cast<size_t>(a.length - first);
        ValueColumn want, got;
        for (const FieldValue& v : befores[b]) want.append(v), got.append(v);
        for (size_t i = 0; i < n; ++i) want.append(gp::value(a, first + static_cast<int64_t>(i), cases[c].type));
        ASSERT_TRUE(gp::append_values(a, first, n, cases[c].type, got));
        EXPECT_EQ(got.kinds, want.kinds);
        EXPECT_EQ(got.numbers, want.numbers);
        EXPECT_EQ(got.ends, want.ends);
        EXPECT_EQ(got.bytes, want.bytes);
        if (got.has_days()) {
          ValueColumn texts_only = got;
          texts_only.days.clear();
          for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got.get(i), texts_only.get(i)) << i;
        }
      }
  // Columns the fill does not cover are left alone.
  ValueColumn untouched;
  EXPECT_FALSE(gp::append_values(*ints, 0, 4, FieldType::Text, untouched));
  EXPECT_FALSE(gp::append_values(*prim<uint8_t>(ga::boolean(), {1}), 0, 1, FieldType::Boolean, untouched));
  EXPECT_EQ(untouched.size(), 0u);
}

// A Date column filled from day numbers keeps them, and the export takes
// them in place of its texts: the table is the one the texts alone give,
// for days at both ends of years 0 to 9999, past them, and nulls.
TEST(ArrowValues, KeptDaysExportAsTheirTexts) {
  using gorvex::vector::LayerColumns;
  using gorvex::vector::ValueColumn;
  const std::vector<std::vector<int32_t>> runs = {
      {-719528, 2932896, 0, 19000},  // 0000-01-01, 9999-12-31
      {-719529, 5, 6, 7},            // the day before year 0: texts only
      {1, 2932897, 3, 4},            // 10000-01-01
  };
  for (size_t r = 0; r < runs.size(); ++r) {
    SCOPED_TRACE("run " + std::to_string(r));
    auto days = prim<int32_t>(ga::date32(), runs[r], {true, true, true, false});
    ValueColumn kept, texts;
    // Two batches, as a reader appends them.
    ASSERT_TRUE(gp::append_values(*days, 0, 2, FieldType::Date, kept));
    ASSERT_TRUE(gp::append_values(*days, 2, 2, FieldType::Date, kept));
    for (int64_t i = 0; i < 4; ++i) texts.append(gp::value(*days, i, FieldType::Date));
    EXPECT_EQ(kept.has_days(), r == 0);
    EXPECT_EQ(kept.bytes, texts.bytes);
    std::vector<std::vector<std::string>> tables;
    for (ValueColumn* c : {&kept, &texts}) {
      auto cols = std::make_shared<LayerColumns>();
      cols->header = kxvector::Layer("l");
      cols->header.add_field(kxvector::FieldDef("day", FieldType::Date, 0, 0, true));
      cols->fids = {1, 2, 3, 4};
      cols->has_geometry.assign(4, 0);
      cols->wkb_ends.assign(4, 0);
      cols->values.push_back(*c);
      ga::ArrowWriteOptions options;
      options.batch_size = 3;
      auto table = ga::columns_to_arrow(cols, options);
      ASSERT_TRUE(table.ok());
      std::vector<std::string> cells{std::to_string(static_cast<int>(table->schema->fields[0].type->id))};
      for (const auto& b : table->batches)
        for (int64_t i = 0; i < b.length; ++i) cells.push_back(gp::json_value(*b.columns[0], i).dump());
      tables.push_back(cells);
    }
    EXPECT_EQ(tables[0], tables[1]);
    if (r == 0) EXPECT_EQ(tables[0][1], "\"0000-01-01\"");
  }
}

// The export views a column in place after one look at its kinds: every
// row a number (or text), or null. At lengths around the sixteen rows that
// look takes at once, a null or a value of another kind at the first, a
// middle, a step's edge and the last row must give the table the features
// give.
TEST(ArrowValues, ColumnsInPlaceMatchTheFeatureExport) {
  using gorvex::vector::LayerColumns;
  using gorvex::vector::ValueColumn;
  for (const size_t n : {size_t{1}, size_t{15}, size_t{16}, size_t{17}, size_t{33}, size_t{40}}) {
    for (const size_t at : {size_t{0}, size_t{7}, size_t{15}, size_t{16}, n - 1, n}) {  // n: none
      for (const int odd : {0, 1}) {  // a null, or a value of the other kind
        SCOPED_TRACE(std::to_string(n) + " rows, row " + std::to_string(at) + (odd ? " other kind" : " null"));
        auto cols = std::make_shared<LayerColumns>();
        cols->header = kxvector::Layer("l");
        cols->header.add_field(kxvector::FieldDef("i", FieldType::Integer, 0, 0, true));
        cols->header.add_field(kxvector::FieldDef("t", FieldType::Text, 0, 0, true));
        ValueColumn ints, texts;
        for (size_t r = 0; r < n; ++r) {
          cols->fids.push_back(r);
          if (r == at) {
            ints.append(odd ? FieldValue::text("x") : FieldValue::null());
            texts.append(odd ? FieldValue::integer(5) : FieldValue::null());
          } else {
            ints.append(FieldValue::integer(static_cast<int64_t>(r) * 3 - 20));
            texts.append(FieldValue::text("t" + std::to_string(r)));
          }
        }
        cols->values = {ints, texts};
        cols->has_geometry.assign(n, 0);
        cols->wkb_ends.assign(n, 0);
        std::vector<std::vector<std::string>> tables;
        auto in_place = ga::columns_to_arrow(cols, {});
        auto features = ga::layer_to_arrow(gorvex::vector::materialise(*cols), {});
        for (auto* t : {&in_place, &features}) {
          ASSERT_TRUE(t->ok());
          std::vector<std::string> cells;
          for (const auto& f : (*t)->schema->fields) cells.push_back(std::to_string(static_cast<int>(f.type->id)));
          for (const auto& b : (*t)->batches)
            for (const auto& c : b.columns)
              for (int64_t i = 0; i < b.length; ++i) cells.push_back(gp::json_value(*c, i).dump());
          tables.push_back(cells);
        }
        EXPECT_EQ(tables[0], tables[1]);
      }
    }
  }
}
