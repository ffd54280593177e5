#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "vector_lib/dbase/dbf.h"

namespace {

using namespace kxvector::dbase;
using kxvector::FieldDef;
using kxvector::FieldType;
using kxvector::FieldValue;

struct Col {
  std::string name;
  char letter;
  uint8_t length;
  uint8_t decimals = 0;
};

// A dBase file of the given columns and raw records (each record's bytes
// without the deletion byte; a leading '*' in `deleted` marks it deleted).
std::vector<uint8_t> make_dbf(const std::vector<Col>& cols, const std::vector<std::string>& records,
                              const std::vector<bool>& deleted = {}) {
  size_t rec_len = 1;
  for (const auto& c : cols) rec_len += c.length;
  const size_t header = 32 + 32 * cols.size() + 1;
  std::vector<uint8_t> b(header, 0);
  b[0] = 3;
  const uint32_t n = static_cast<uint32_t>(records.size());
  std::memcpy(&b[4], &n, 4);
  b[8] = uint8_t(header), b[9] = uint8_t(header >> 8);
  b[10] = uint8_t(rec_len), b[11] = uint8_t(rec_len >> 8);
  for (size_t i = 0; i < cols.size(); ++i) {
    uint8_t* d = &b[32 + 32 * i];
    std::memcpy(d, cols[i].name.data(), std::min<size_t>(cols[i].name.size(), 11));
    d[11] = uint8_t(cols[i].letter);
    d[16] = cols[i].length;
    d[17] = cols[i].decimals;
  }
  b[header - 1] = 0x0D;
  for (size_t r = 0; r < records.size(); ++r) {
    b.push_back(r < deleted.size() && deleted[r] ? '*' : ' ');
    std::string rec = records[r];
    rec.resize(rec_len - 1, ' ');
    b.insert(b.end(), rec.begin(), rec.end());
  }
  b.push_back(0x1A);
  return b;
}

DbfTable parse(const std::vector<uint8_t>& file, const TextDecoder& d = TextDecoder()) {
  auto r = parse_dbf(file, d);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().text());
  return r.ok() ? std::move(r).value() : DbfTable{};
}

struct ValueCase {
  const char* what;
  Col col;
  std::string bytes;
  FieldValue expected;
};

class DbfValue : public ::testing::TestWithParam<ValueCase> {};

TEST_P(DbfValue, ParsesAsExpected) {
  const auto& c = GetParam();
  auto t = parse(make_dbf({c.col}, {c.bytes}));
  ASSERT_EQ(t.rows.size(), 1u);
  ASSERT_EQ(t.rows[0].size(), 1u);
  EXPECT_EQ(t.rows[0][0], c.expected) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DbfValue,
    ::testing::Values(
        ValueCase{"asterisks", {"n", 'N', 5}, "*****", FieldValue::null()},
        ValueCase{"blanks", {"n", 'N', 5}, "     ", FieldValue::null()},
        ValueCase{"padded negative", {"n", 'N', 5}, " -12 ", FieldValue::integer(-12)},
        ValueCase{"plus sign", {"n", 'N', 5}, "  +7 ", FieldValue::integer(7)},
        ValueCase{"garbage integer", {"n", 'N', 5}, " 1x2 ", FieldValue::null()},
        ValueCase{"integer out of range", {"i", 'I', 20}, "99999999999999999999", FieldValue::null()},
        ValueCase{"exponent float", {"f", 'F', 6}, "  1e3 ", FieldValue::real(1000.0)},
        ValueCase{"decimal N is float", {"f", 'N', 10, 2}, "     -2.50", FieldValue::real(-2.5)},
        ValueCase{"binary I", {"i", 'I', 4}, std::string("\xff\xff\xff\xff", 4), FieldValue::integer(-1)},
        ValueCase{"text I of other length", {"i", 'I', 3}, " 42", FieldValue::integer(42)},
        ValueCase{"logical question mark", {"l", 'L', 1}, "?", FieldValue::null()},
        ValueCase{"logical lower y", {"l", 'L', 1}, "y", FieldValue::boolean(true)},
        ValueCase{"logical N", {"l", 'L', 1}, "N", FieldValue::boolean(false)},
        ValueCase{"date unchecked", {"d", 'D', 8}, "20240230", FieldValue::date("2024-02-30")},
        ValueCase{"date zeros", {"d", 'D', 8}, "00000000", FieldValue::null()},
        ValueCase{"date with dashes", {"d", 'D', 10}, "2024-02-03", FieldValue::null()},
        ValueCase{"text keeps leading blanks", {"c", 'C', 7}, "  abc  ", FieldValue::text("  abc")},
        ValueCase{"text of blanks", {"c", 'C', 4}, "    ", FieldValue::null()},
        ValueCase{"text trailing zero bytes", {"c", 'C', 4}, std::string("ab\0\0", 4), FieldValue::text("ab")}));

TEST(DbfReader, MapsDescriptorsToFieldTypes) {
  auto t = parse(make_dbf({{"a", 'N', 19}, {"b", 'N', 10, 2}, {"c", 'N', 10}, {"d", 'I', 4}, {"e", 'L', 1},
                           {"f", 'D', 8}, {"g", 'F', 12, 3}, {"h", 'M', 10}, {"i", 'C', 30}},
                          {}));
  std::vector<FieldDef> want = {
      {"a", FieldType::Float, 19, 0, true},  {"b", FieldType::Float, 10, 2, true},
      {"c", FieldType::Integer, 10, 0, true}, {"d", FieldType::Integer, 4, 0, true},
      {"e", FieldType::Boolean, 1, 0, true}, {"f", FieldType::Date, 8, 0, true},
      {"g", FieldType::Float, 12, 3, true},  {"h", FieldType::Text, 10, 0, true},
      {"i", FieldType::Text, 30, 0, true}};
  EXPECT_EQ(t.fields, want);
}

TEST(DbfReader, TrustsHeaderCountsOnlyAsFarAsTheBytesReach) {
  // 32 bytes claiming 5 records of 1 byte after a 33-byte header: nothing.
  std::vector<uint8_t> tiny(32, 0);
  tiny[4] = 5, tiny[8] = 33, tiny[10] = 1;
  auto t = parse(tiny);
  EXPECT_TRUE(t.fields.empty());
  EXPECT_TRUE(t.rows.empty());

  // A count above the records present gives the complete records only.
  auto file = make_dbf({{"n", 'N', 3}}, {"  1", "  2", "  3"});
  file[4] = 200;
  file.resize(file.size() - 3);  // cut into the third record (and the end mark)
  t = parse(file);
  ASSERT_EQ(t.rows.size(), 2u);
  EXPECT_EQ(t.rows[1][0], FieldValue::integer(2));

  // A record length of 0 gives no rows at all, whatever the count says.
  file = make_dbf({{"n", 'N', 3}}, {"  1"});
  file[4] = 0xFF, file[5] = 0xFF, file[6] = 0xFF;
  file[10] = 0, file[11] = 0;
  t = parse(file);
  EXPECT_EQ(t.fields.size(), 1u);
  EXPECT_TRUE(t.rows.empty());

  auto short_file = parse_dbf(std::vector<uint8_t>(31, 0), TextDecoder());
  ASSERT_FALSE(short_file.ok());
  EXPECT_EQ(short_file.error().kind(), kxvector::GeoError::Kind::InvalidDbf);
  EXPECT_EQ(short_file.error().text(), "Invalid DBF file: file too short");
}

TEST(DbfReader, RecordsDeletionMarksAndKeepsRepeatedColumnsApart) {
  auto t = parse(make_dbf({{"dup", 'N', 2}, {"dup", 'C', 2}, {" dup ", 'C', 2}}, {" 1aabb", " 2ccdd"}, {false, true}));
  ASSERT_EQ(t.fields.size(), 3u);
  EXPECT_EQ(t.fields[0].name, "dup");
  EXPECT_EQ(t.fields[1].name, "dup_1");
  EXPECT_EQ(t.fields[2].name, "dup_2");
  EXPECT_EQ(t.deleted, (std::vector<bool>{false, true}));
  EXPECT_EQ(t.rows[1][2], FieldValue::text("dd"));
}

TEST(DbfReader, DecodesTextByTheCodePage) {
  const std::string latin1_e = "caf\xe9";               // é in ISO-8859-1 / CP1252
  const std::string utf8_e = "caf\xc3\xa9";             // é in UTF-8
  const std::string cp1251 = "\xcf\xf0\xe8\xe2\xe5\xf2";  // Привет in CP1251
  auto file = make_dbf({{"t", 'C', 8}}, {latin1_e, utf8_e, cp1251, "\x80"});
  struct Case {
    std::optional<std::string> cpg;
    std::vector<std::string> expected;
  } cases[] = {
      {std::nullopt, {"café", "café", "Ïðèâåò", "\xc2\x80"}},
      {"UTF-8", {"caf\xef\xbf\xbd", "café", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd", "\xef\xbf\xbd"}},
      {" 65001\n", {"caf\xef\xbf\xbd", "café", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd", "\xef\xbf\xbd"}},
      {"1251", {"caf\xd0\xb9", "caf\xd0\x93\xc2\xa9", "Привет", "\xd0\x82"}},
      {"ANSI 1252", {"café", "cafÃ©", "Ïðèâåò", "€"}},
  };
  for (const auto& c : cases) {
    auto t = parse(file, TextDecoder::from_cpg(c.cpg));
    ASSERT_EQ(t.rows.size(), 4u);
    for (size_t i = 0; i < 4; ++i)
      EXPECT_EQ(t.rows[i][0], FieldValue::text(c.expected[i])) << (c.cpg ? *c.cpg : "no cpg") << " row " << i;
  }
  EXPECT_FALSE(TextDecoder::from_cpg("cp65001").utf8_declared());
  EXPECT_TRUE(TextDecoder::from_cpg("utf8").utf8_declared());
}

TEST(DbfReader, DecodesMultiByteCodePages) {
  // 中文 in GBK.
  auto t = parse(make_dbf({{"t", 'C', 6}}, {"\xd6\xd0\xce\xc4"}), TextDecoder::from_cpg("936"));
  EXPECT_EQ(t.rows[0][0], FieldValue::text("中文"));
}

// --- writing ---------------------------------------------------------------

kxvector::Layer layer_with(std::vector<FieldDef> defs, std::vector<std::vector<FieldValue>> rows) {
  kxvector::Layer l("t");
  for (auto& d : defs) l.add_field(d);
  for (auto& r : rows) {
    kxvector::Feature f;
    f.attributes = std::move(r);
    l.push(std::move(f));
  }
  return l;
}

std::vector<std::string> names_of(const std::vector<DbfField>& f) {
  std::vector<std::string> out;
  for (const auto& x : f) out.push_back(x.name);
  return out;
}

TEST(DbfWriter, CutsAndDeDuplicatesNames) {
  std::vector<FieldDef> defs = {{"population_total", FieldType::Integer}, {"population_density", FieldType::Float}};
  for (int i = 0; i < 9; ++i) defs.push_back({"population_x" + std::to_string(i), FieldType::Text});
  defs.push_back({"Name", FieldType::Text});
  defs.push_back({"NAME", FieldType::Text});
  defs.push_back({"abcdefghi\xc3\xa9xy", FieldType::Text});  // é straddles bytes 10 and 11
  auto names = names_of(dbf_fields(layer_with(defs, {})));
  ASSERT_EQ(names.size(), 14u);
  EXPECT_EQ(names[0], "population");
  EXPECT_EQ(names[1], "populati_1");
  EXPECT_EQ(names[2], "populati_2");
  EXPECT_EQ(names[10], "populati10");
  EXPECT_EQ(names[11], "Name");
  EXPECT_EQ(names[12], "NAME_1");
  EXPECT_EQ(names[13], "abcdefghi");
}

TEST(DbfWriter, SizesFieldsFromTypesAndValues) {
  using V = FieldValue;
  auto fields = dbf_fields(layer_with(
      {{"i9", FieldType::Integer}, {"i18", FieldType::Integer}, {"i20", FieldType::Integer}, {"f", FieldType::Float},
       {"b", FieldType::Boolean}, {"d", FieldType::Date}, {"t0", FieldType::Text}, {"t300", FieldType::Text},
       {"t5", FieldType::Text, 5, 0, true}},
      {{V::integer(-12345678), V::integer(1234567890), V::integer(INT64_MIN), V::null(), V::null(), V::null(),
        V::text(std::string(12, 'x')), V::text(std::string(300, 'y')), V::text("abcdefg")},
       {V::real(1e5), V::real(-1.5e9)}}));
  std::vector<DbfField> want = {{"i9", 'N', 9, 0},  {"i18", 'N', 18, 0}, {"i20", 'N', 20, 0},
                                {"f", 'N', 24, 15}, {"b", 'L', 1, 0},    {"d", 'D', 8, 0},
                                {"t0", 'C', 80, 0}, {"t300", 'C', 254, 0}, {"t5", 'C', 7, 0}};
  EXPECT_EQ(fields, want);
}

// The field bytes of record `r`, column `c`, of a table written by us.
std::string cell(const std::vector<uint8_t>& file, const std::vector<DbfField>& fields, size_t r, size_t c) {
  size_t header = 32 * fields.size() + 33, rec = 1, off = 1;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i < c) off += fields[i].width;
    rec += fields[i].width;
  }
  return std::string(reinterpret_cast<const char*>(file.data() + header + r * rec + off), fields[c].width);
}

TEST(DbfWriter, RendersValuesAsFixedWidthText) {
  using V = FieldValue;
  auto layer = layer_with({{"f", FieldType::Float}, {"i", FieldType::Integer}, {"b", FieldType::Boolean},
                           {"d", FieldType::Date}, {"t", FieldType::Text, 4, 0, true}, {"long", FieldType::Text}},
                          {{V::real(3.14), V::integer(42), V::boolean(true), V::date("2024-05-06"), V::text("ab"),
                            V::text(std::string(253, 'x') + "\xc3\xa9tail")},
                           {V::real(123456789.123456), V::real(-7.9), V::text("x"), V::null(), V::null()},
                           {V::real(1e30), V::null(), V::null(), V::text("20"), V::text("a\xc3\xa9\xc3\xa9xyz")},
                           {V::null(), V::text("x"), V::boolean(false), V::null(), V::integer(5)}});
  auto fields = dbf_fields(layer);
  auto r = dbf_bytes(layer, fields);
  ASSERT_TRUE(r.ok());
  const auto& f = r.value();
  EXPECT_EQ(cell(f, fields, 0, 0), "       3.140000000000000");
  EXPECT_EQ(cell(f, fields, 1, 0), "123456789.12345600128174");
  EXPECT_EQ(cell(f, fields, 2, 0), "    1.000000000000000e30");
  EXPECT_EQ(cell(f, fields, 3, 0), std::string(24, '*'));
  EXPECT_EQ(cell(f, fields, 0, 1), "       42");
  EXPECT_EQ(cell(f, fields, 1, 1), "       -7");
  EXPECT_EQ(cell(f, fields, 2, 1), "*********");
  EXPECT_EQ(cell(f, fields, 3, 1), "         ");  // a text in a numeric field is empty
  EXPECT_EQ(cell(f, fields, 0, 2), "T");
  EXPECT_EQ(cell(f, fields, 1, 2), "F");
  EXPECT_EQ(cell(f, fields, 2, 2), "?");
  EXPECT_EQ(cell(f, fields, 0, 3), "20240506");
  EXPECT_EQ(cell(f, fields, 1, 3), "00000000");
  EXPECT_EQ(cell(f, fields, 2, 3), "20000000");
  EXPECT_EQ(fields[4].width, 8u);  // the longest value, above the declared 4
  EXPECT_EQ(cell(f, fields, 2, 4), "a\xc3\xa9\xc3\xa9xyz");
  EXPECT_EQ(cell(f, fields, 1, 4), std::string(8, ' '));
  EXPECT_EQ(cell(f, fields, 3, 4), "5       ");
  // Cut to 254 bytes at a character boundary: the two-byte é would straddle it.
  EXPECT_EQ(cell(f, fields, 0, 5), std::string(253, 'x') + " ");
}

TEST(DbfWriter, WritesHeaderAndRecordFraming) {
  auto empty = dbf_bytes(layer_with({}, {}), {});
  ASSERT_TRUE(empty.ok());
  ASSERT_EQ(empty.value().size(), 34u);
  EXPECT_EQ(empty.value()[32], 0x0D);
  EXPECT_EQ(empty.value()[33], 0x1A);

  auto two = dbf_bytes(layer_with({}, {{}, {}}), {});
  ASSERT_TRUE(two.ok());
  ASSERT_EQ(two.value().size(), 36u);
  EXPECT_EQ(two.value()[4], 2);
  EXPECT_EQ(two.value()[33], ' ');
  EXPECT_EQ(two.value()[1], 125);

  std::vector<FieldDef> many;
  for (int i = 0; i < 2047; ++i) many.push_back({"f" + std::to_string(i), FieldType::Boolean});
  auto l = layer_with(many, {});
  auto r = dbf_bytes(l, dbf_fields(l));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), kxvector::GeoError::Kind::FileTooLarge);
  EXPECT_EQ(r.error().message(), "too many fields for a shapefile");

  std::vector<FieldDef> wide;
  for (int i = 0; i < 300; ++i) wide.push_back({"w" + std::to_string(i), FieldType::Text, 250, 0, true});
  l = layer_with(wide, {});
  EXPECT_FALSE(dbf_bytes(l, dbf_fields(l)).ok());
}

TEST(DbfWriter, TableReadsBackWithTheSameValues) {
  using V = FieldValue;
  auto layer = layer_with({{"i", FieldType::Integer}, {"big", FieldType::Integer}, {"f", FieldType::Float},
                           {"b", FieldType::Boolean}, {"d", FieldType::Date}, {"t", FieldType::Text},
                           {"dt", FieldType::DateTime}, {"blob", FieldType::Blob}},
                          {{V::integer(-5), V::integer(123456789012345), V::real(-0.125), V::boolean(false),
                            V::date("1999-12-31"), V::text("Grüße"), V::date_time("2024-01-02T03:04:05Z"),
                            V::blob({0xDE, 0xAD})},
                           {V::null(), V::null(), V::null(), V::null(), V::null(), V::null(), V::null(), V::null()}});
  auto bytes = dbf_bytes(layer, dbf_fields(layer));
  ASSERT_TRUE(bytes.ok());
  auto t = parse(bytes.value(), TextDecoder::from_cpg("UTF-8"));
  ASSERT_EQ(t.rows.size(), 2u);
  std::vector<FieldValue> want = {V::integer(-5),        V::integer(123456789012345),
                                  V::real(-0.125),       V::boolean(false),
                                  V::date("1999-12-31"), V::text("Grüße"),
                                  V::text("2024-01-02T03:04:05Z"), V::text("DEAD")};
  EXPECT_EQ(t.rows[0], want);
  for (const auto& v : t.rows[1]) EXPECT_TRUE(v.is_null());
  EXPECT_EQ(t.fields[1].field_type, FieldType::Integer);
  EXPECT_EQ(t.fields[2].field_type, FieldType::Float);
  EXPECT_EQ(t.fields[2].precision, 15u);
}

}  // namespace
