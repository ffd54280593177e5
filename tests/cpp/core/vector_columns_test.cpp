#include "core/vector_columns.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/dates.h"
#include "core/column_runs.h"
#include "vector_lib/wkb.h"

namespace {

using namespace kxvector;
namespace cv = gorvex::vector;

std::vector<FieldValue> every_kind() {
  return {FieldValue::integer(-5), FieldValue::real(-0.0), FieldValue::real(std::numeric_limits<double>::infinity()),
          FieldValue::text(""), FieldValue::text("a longer text that leaves the small-string buffer"),
          FieldValue::boolean(true), FieldValue::boolean(false), FieldValue::blob({0, 255, 0}),
          FieldValue::date("2024-02-30"), FieldValue::date_time("2024-01-01T00:00:00Z"), FieldValue::null()};
}

TEST(ValueColumn, GivesBackEveryKindExactly) {
  cv::ValueColumn c;
  for (const FieldValue& v : every_kind()) c.append(v);
  const auto values = every_kind();
  ASSERT_EQ(c.size(), values.size());
  for (size_t i = 0; i < values.size(); ++i) EXPECT_EQ(c.get(i), values[i]) << i;
  EXPECT_TRUE(std::signbit(*c.get(1).if_float()));
}

// The cell appends a reader uses in place of values leave the column as
// append(value) does, whichever slot (number, bytes) appears first.
TEST(ValueColumn, CellAppendsMatchValueAppends) {
  const auto cell = [](cv::ValueColumn& c, const FieldValue& v) {
    switch (v.kind()) {
      case FieldValueKind::Null: return c.append_null();
      case FieldValueKind::Integer: return c.append_number(v.kind(), *v.if_integer());
      case FieldValueKind::Float: return c.append_number(v.kind(), std::bit_cast<int64_t>(*v.if_float()));
      case FieldValueKind::Boolean: return c.append_number(v.kind(), *v.if_boolean() ? 1 : 0);
      case FieldValueKind::Text: return c.append_bytes(v.kind(), *v.if_text());
      case FieldValueKind::Date: return c.append_bytes(v.kind(), v.if_date()->text);
      case FieldValueKind::DateTime: return c.append_bytes(v.kind(), v.if_date_time()->text);
      case FieldValueKind::Blob:
        return c.append_bytes(v.kind(), std::string_view(reinterpret_cast<const char*>(v.if_blob()->data()),
                                                         v.if_blob()->size()));
    }
  };
  std::vector<FieldValue> kinds = every_kind();
  std::vector<FieldValue> reversed(kinds.rbegin(), kinds.rend());
  const std::vector<std::vector<FieldValue>> orders = {
      kinds, reversed, {FieldValue::null(), FieldValue::null(), FieldValue::text("x"), FieldValue::integer(3)},
      {FieldValue::null(), FieldValue::real(1.5), FieldValue::null(), FieldValue::date("2020-01-02")}, {}};
  for (size_t o = 0; o < orders.size(); ++o) {
    cv::ValueColumn want, got;
    for (const FieldValue& v : orders[o]) {
      want.append(v);
      cell(got, v);
    }
    EXPECT_EQ(got.kinds, want.kinds) << o;
    EXPECT_EQ(got.numbers, want.numbers) << o;
    EXPECT_EQ(got.ends, want.ends) << o;
    EXPECT_EQ(got.bytes, want.bytes) << o;
  }
}

TEST(LayerColumns, PartsJoinInOrderAndMaterialiseAsFeatures) {
  const std::vector<Geometry> geoms = {Point{Coord::xy(1, 2)}, LineString{{Coord::xyz(0, 0, 1), Coord::xyz(1, 1, 2)}},
                                       Polygon{{Coord::xy(0, 0), Coord::xy(1, 0), Coord::xy(1, 1)}, {}}};
  std::vector<cv::LayerColumns> parts(3);
  Layer want("t");
  want.add_field(FieldDef("v", FieldType::Text));
  want.add_field(FieldDef("n", FieldType::Integer));
  uint64_t fid = 10;
  for (size_t p = 0; p < parts.size(); ++p) {
    for (size_t r = 0; r < p + 1; ++r, ++fid) {  // parts of 1, 2 and 3 rows, one without geometry
      Feature f;
      f.fid = fid;
      f.attributes = {FieldValue::text("row " + std::to_string(fid)), FieldValue::integer(static_cast<int64_t>(r))};
      std::vector<uint8_t> wkb;
      if (fid != 12) {
        f.geometry = geoms[fid % geoms.size()];
        geometry::wkb_write(wkb, *f.geometry);
      }
      parts[p].append_row(f.fid, f.attributes, f.geometry ? &wkb : nullptr);
      want.push(f);
    }
  }
  cv::LayerColumns all;
  all.header = Layer(want.name);
  all.header.schema = want.schema;
  all.values.resize(2);
  all.append_parts(parts);
  EXPECT_TRUE(parts.empty());
  ASSERT_EQ(all.size(), 6u);
  EXPECT_EQ(all.values[0].text(5), "row 15");
  const Layer got = cv::materialise(all);
  EXPECT_EQ(got.name, "t");
  EXPECT_EQ(got.schema, want.schema);
  EXPECT_EQ(got.features, want.features);
}

TEST(LayerColumns, WkbStandsOnlyForGeometriesItKeeps) {
  EXPECT_TRUE(cv::wkb_exact(Point{Coord::xyz(1, 2, 3)}));
  EXPECT_TRUE(cv::wkb_exact(MultiPoint{{Coord::xy(1, 2), Coord::xy(3, 4)}}));
  EXPECT_FALSE(cv::wkb_exact(Point{Coord::xym(1, 2, 3)}));
  EXPECT_FALSE(cv::wkb_exact(LineString{{Coord::xyz(0, 0, 1), Coord::xy(1, 1)}}));
}

}  // namespace

namespace {

TEST(LayerColumns, RunsJoinInOrderWithTheirEndsMovedAndSlotsStartAtZero) {
  // Large enough that its pages are handed back once it is copied.
  const std::string big(9 << 20, 'x');
  std::vector<std::string> runs{"ab", "", big, "cde"};
  const std::vector<size_t> first_row{0, 2, 3, 4};
  std::vector<uint64_t> ends{1, 2, 0, big.size(), 1, 3};  // counted from each run's start
  std::string joined;
  const std::vector<cv::RunJoin> one{
      cv::run_join(joined, std::span(runs), std::span<const size_t>(first_row), std::span(ends))};
  cv::join_side_by_side(one, runs.size());
  EXPECT_EQ(joined, "ab" + big + "cde");
  const uint64_t b = 2 + big.size();
  EXPECT_EQ(ends, (std::vector<uint64_t>{1, 2, 2, b, b + 1, b + 3}));
  for (const auto& r : runs) EXPECT_LE(r.capacity(), 15u);  // freed: the small-string room only

  // Two columns side by side, their runs past one group of the join (tens
  // of MiB), the runs of one of them empty in places.
  const size_t mib = size_t{1} << 20;
  std::vector<std::vector<uint8_t>> wkb;
  std::vector<std::string> texts;
  std::vector<size_t> firsts;
  std::vector<uint64_t> wkb_ends, text_ends;
  std::vector<uint8_t> want_wkb;
  std::string want_text;
  for (size_t r = 0; r < 6; ++r) {
    firsts.push_back(2 * r);
    wkb.emplace_back(9 * mib + r, static_cast<uint8_t>(r));
    texts.emplace_back(r % 2 ? std::string() : std::string(3 + r, static_cast<char>('a' + r)));
    // Two rows a run: the first holds one byte of each, the second the rest.
    wkb_ends.insert(wkb_ends.end(), {1, wkb.back().size()});
    text_ends.insert(text_ends.end(), {std::min<uint64_t>(1, texts.back().size()), texts.back().size()});
    want_wkb.insert(want_wkb.end(), wkb.back().begin(), wkb.back().end());
    want_text += texts.back();
  }
  std::vector<uint8_t> joined_wkb;
  std::string joined_text;
  const std::vector<cv::RunJoin> joins{
      cv::run_join(joined_wkb, std::span(wkb), std::span<const size_t>(firsts), std::span(wkb_ends)),
      cv::run_join(joined_text, std::span(texts), std::span<const size_t>(firsts), std::span(text_ends))};
  cv::join_side_by_side(joins, firsts.size());
  EXPECT_TRUE(joined_wkb == want_wkb);
  EXPECT_EQ(joined_text, want_text);
  uint64_t wkb_at = 0, text_at = 0;
  for (size_t r = 0; r < 6; ++r) {
    const uint64_t text_size = r % 2 ? 0 : 3 + r;
    EXPECT_EQ(wkb_ends[2 * r], wkb_at + 1);
    EXPECT_EQ(text_ends[2 * r], text_at + std::min<uint64_t>(1, text_size));
    wkb_at += 9 * mib + r;
    text_at += text_size;
    EXPECT_EQ(wkb_ends[2 * r + 1], wkb_at);
    EXPECT_EQ(text_ends[2 * r + 1], text_at);
    EXPECT_EQ(wkb[r].capacity(), 0u);
  }

  std::vector<int64_t> numbers{5, 6};
  std::vector<uint8_t> kinds(3, 9);
  cv::zeroed_slots(size_t{3} << 20, [&](const auto& f) {
    f(numbers);
    f(kinds);
  });
  EXPECT_EQ(numbers, std::vector<int64_t>(size_t{3} << 20, 0));
  EXPECT_EQ(kinds, std::vector<uint8_t>(size_t{3} << 20, 0));
}

}  // namespace

namespace {

// A column of `type` with the given texts (nothing for a null), as a reader
// leaves it: kinds, texts and ends, and the days of a date column.
cv::ValueColumn column(FieldType type, const std::vector<std::optional<std::string>>& texts) {
  cv::ValueColumn c;
  for (const auto& t : texts) {
    if (!t) c.append_null();
    else c.append_bytes(type == FieldType::Date ? FieldValueKind::Date : FieldValueKind::DateTime, *t);
  }
  if (type == FieldType::Date)
    for (size_t i = 0; i < texts.size(); ++i) c.days.push_back(texts[i] ? kxbase::dates::parse_date(*texts[i]).value_or(0) : 0);
  return c;
}

struct Case {
  const char* name;
  FieldType type;
  std::vector<std::optional<std::string>> texts;
  bool dropped;
};

// Columns whose texts all come back from their numbers keep the numbers
// alone; every value, and the texts made again, are those read. Other
// forms (a blank for the T, a zone other than Z, zones mixed, a zero
// fraction written out, years past 9999) keep their texts.
TEST(LayerColumns, DateTextsDroppedOnlyWhereTheyComeBack) {
  const std::vector<Case> cases = {
      {"days", FieldType::Date, {"2000-01-01", std::nullopt, "1900-02-28", "0001-12-31", "9999-12-31"}, true},
      {"plain times", FieldType::DateTime, {"2020-01-01T00:00:00", std::nullopt, "1969-12-31T23:59:59.250"}, true},
      {"UTC times", FieldType::DateTime, {"2020-01-01T10:11:12Z", "1950-06-30T00:00:00.001Z", std::nullopt}, true},
      {"all null", FieldType::DateTime, {std::nullopt, std::nullopt}, false},
      {"blank for T", FieldType::DateTime, {"2020-01-01T00:00:00", "2020-01-01 00:00:00"}, false},
      {"other zone", FieldType::DateTime, {"2020-01-01T00:00:00Z", "2020-01-01T00:00:00+02:00"}, false},
      {"zones mixed", FieldType::DateTime, {"2020-01-01T00:00:00Z", "2020-01-01T00:00:00"}, false},
      {"zero fraction", FieldType::DateTime, {"2020-01-01T00:00:00.000"}, false},
      {"short date", FieldType::Date, {"2000-01-01", "2000-1-01"}, false},
      {"date with more", FieldType::Date, {"2000-01-01T00:00:00"}, false},
  };
  for (const Case& k : cases) {
    Schema schema;
    schema.add_field(FieldDef("d", k.type));
    cv::LayerColumns columns;
    columns.values.push_back(column(k.type, k.texts));
    const cv::ValueColumn read = columns.values[0];
    cv::drop_date_texts(columns, schema);
    const cv::ValueColumn& c = columns.values[0];
    EXPECT_EQ(!c.texts_held(), k.dropped) << k.name;
    EXPECT_EQ(cv::texts_held(columns), !k.dropped) << k.name;
    if (k.dropped) EXPECT_TRUE(c.bytes.empty() && c.ends.empty()) << k.name;
    EXPECT_EQ(c.kinds, read.kinds) << k.name;
    for (size_t i = 0; i < read.size(); ++i) EXPECT_EQ(c.get(i), read.get(i)) << k.name << " row " << i;
    const cv::ValueColumn back = cv::with_texts(c);
    EXPECT_TRUE(back.texts_held()) << k.name;
    EXPECT_EQ(back.bytes, read.bytes) << k.name;
    EXPECT_EQ(back.ends, read.ends) << k.name;
    const auto shared = cv::with_texts(std::make_shared<const cv::LayerColumns>(columns));
    EXPECT_EQ(shared->values[0].bytes, read.bytes) << k.name;
  }
}

}  // namespace
