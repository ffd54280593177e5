#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "core/drivers/vector/mapinfo/map_file.h"
#include "core/drivers/vector/mapinfo/tab.h"
#include "support/temp_dir.h"

namespace {

namespace tab = gorvex::drivers::mapinfo::tab;
using kxvector::FieldType;
using kxvector::FieldValue;
using kxvector::Geometry;

std::string error_text(const gorvex::Error& e) { return e.text(); }

template <class T>
void put(std::string& b, size_t at, T v) {
  if (b.size() < at + sizeof v) b.resize(at + sizeof v, '\0');
  std::memcpy(b.data() + at, &v, sizeof v);
}

// A .dat file with the given column lengths and raw records (flag included).
std::string dat(const std::vector<uint8_t>& lengths, const std::vector<std::string>& records) {
  std::string b(32 + 32 * lengths.size() + 1, '\0');
  uint16_t record_len = 1;
  for (uint8_t l : lengths) record_len = static_cast<uint16_t>(record_len + l);
  put(b, 4, static_cast<uint32_t>(records.size()));
  put(b, 8, static_cast<uint16_t>(b.size()));
  put(b, 10, record_len);
  for (size_t k = 0; k < lengths.size(); ++k) b[32 + 32 * k + 16] = static_cast<char>(lengths[k]), b[32 + 32 * k] = 'F';
  b[32 + 32 * lengths.size()] = 13;
  for (const auto& r : records) b += r;
  return b;
}

std::string tab_text(const std::string& fields, const std::string& extra = "") {
  return "!table\n!version 300\n" + extra + "\nDefinition Table\n  Type NATIVE Charset \"Neutral\"\n" + fields;
}

// The header block of a .map file.
std::string map_header(int16_t version = 300, double scale = 1e6, double disp = 0, uint8_t quadrant = 1) {
  std::string b(512, '\0');
  put(b, 0x100, int32_t(42424242));
  put(b, 0x104, version);
  put(b, 0x106, int16_t(512));
  put(b, 0x161, quadrant);
  put(b, 0x170, scale), put(b, 0x178, scale), put(b, 0x180, disp), put(b, 0x188, disp);
  return b;
}

TEST(MapInfoTabDefinition, ReadsCharsetAndColumns) {
  auto d = tab::definition(tab_text("  Fields 4\n    Name Char (10) ;\n    `a b` Decimal (x, 12, 3) ;\n"
                                    "    n Integer ;\r\n    \"q\" Logical\n",
                                    "!charset WindowsLatin1\n"));
  ASSERT_TRUE(d.ok()) << d.error();
  EXPECT_EQ(d->charset, tab::Charset::Neutral);  // the later Type line wins
  ASSERT_EQ(d->columns.size(), 4u);
  EXPECT_EQ(d->columns[0].name, "Name");
  EXPECT_EQ(d->columns[0].kind, tab::Kind::Char);
  EXPECT_EQ(d->columns[0].width, 10u);
  EXPECT_EQ(d->columns[1].name, "a b");
  EXPECT_EQ(d->columns[1].width, 12u);
  EXPECT_EQ(d->columns[1].decimals, 3u);
  EXPECT_EQ(d->columns[2].width, 0u);
  EXPECT_EQ(d->columns[3].kind, tab::Kind::Logical);

  auto later = tab::definition("!charset WindowsLatin1\nDefinition Table\nType NATIVE Charset \"UTF-8\"\n");
  EXPECT_EQ(later->charset, tab::Charset::Utf8);
  auto plain = tab::definition("!charset WindowsLatin1\nDefinition Table\nType NATIVE\n");
  EXPECT_EQ(plain->charset, tab::Charset::Latin1);
  for (const char* fields : {"Fields 0\n  a Char (3) ;\n", "Fields x\n", ""})
    EXPECT_TRUE(tab::definition(tab_text(fields))->columns.empty()) << fields;
}

TEST(MapInfoTabDefinition, Errors) {
  const struct {
    std::string text;
    gorvex::Error::Kind kind;
    std::string message;
  } cases[] = {
      {"!table\nDefinition Table\n  Type RASTER\n", gorvex::Error::Kind::Unsupported,
       "MapInfo TAB: raster tables are not supported"},
      {"!table\nDefinition Table\n  Type \"RASTER\"\n", gorvex::Error::Kind::Unsupported,
       "MapInfo TAB: \"raster\" tables are not supported"},
      {"!table\nDefinition Query\n", gorvex::Error::Kind::Unsupported,
       "MapInfo TAB: only native tables are supported (not views or seamless tables)"},
      {tab_text("Fields 1\n  single\n"), gorvex::Error::Kind::InvalidData, "MapInfo TAB: field 'single'"},
      {tab_text("Fields 2\n  a Char (3) ;\n\n"), gorvex::Error::Kind::InvalidData, "MapInfo TAB: field ''"},
      {tab_text("Fields 1\n  a Blob ;\n"), gorvex::Error::Kind::InvalidData,
       "MapInfo TAB: unknown field type in 'a Blob'"},
      {tab_text("Fields 1\n  `a b Char ;\n"), gorvex::Error::Kind::InvalidData, "MapInfo TAB: field '`a b Char'"},
  };
  for (const auto& c : cases) {
    auto d = tab::definition(c.text);
    ASSERT_FALSE(d.ok()) << c.text;
    EXPECT_EQ(d.error().kind(), c.kind) << c.text;
    EXPECT_EQ(error_text(d.error()), c.message);
  }
}

TEST(MapInfoTabDat, ColumnValues) {
  auto i32 = [](int32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); };
  auto u32 = [](uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); };
  const std::string date = std::string("\xE8\x07\x02\x09", 4);  // 2024-02-09
  const struct {
    std::string bytes;
    tab::Kind kind;
    FieldValue want;
  } cases[] = {
      {std::string("abc  ", 5), tab::Kind::Char, FieldValue::text("abc  ")},
      {std::string("abc\0\0", 5), tab::Kind::Char, FieldValue::text("abc")},
      {i32(-7), tab::Kind::Integer, FieldValue::integer(-7)},
      {"ab", tab::Kind::Integer, FieldValue()},
      {std::string("\xFE\xFF", 2), tab::Kind::SmallInt, FieldValue::integer(-2)},
      {std::string("\x01\0\0\0\0\0\0\x80", 8), tab::Kind::LargeInt, FieldValue::integer(INT64_MIN + 1)},
      {std::string("\0\0\0\0\0\0\xF8\x3F", 8), tab::Kind::Float, FieldValue::real(1.5)},
      {"  12.25 ", tab::Kind::Decimal, FieldValue::real(12.25)},
      {std::string(" 1e3\0\0", 6), tab::Kind::Decimal, FieldValue::real(1000)},
      {std::string("12 \0", 4), tab::Kind::Decimal, FieldValue()},
      {"abc", tab::Kind::Decimal, FieldValue()},
      {std::string(4, '\0'), tab::Kind::Date, FieldValue()},
      {date, tab::Kind::Date, FieldValue::date("2024-02-09")},
      {u32(45296789), tab::Kind::Time, FieldValue::text("12:34:56.789")},
      {u32(45296000), tab::Kind::Time, FieldValue::text("12:34:56")},
      {u32(86400000), tab::Kind::Time, FieldValue::text("24:00:00")},
      {u32(86400001), tab::Kind::Time, FieldValue()},
      {date + i32(-5), tab::Kind::DateTime, FieldValue::date_time("2024-02-09T00:00:00")},
      {date + i32(37230000), tab::Kind::DateTime, FieldValue::date_time("2024-02-09T10:20:30")},
      {std::string(4, '\0') + i32(5), tab::Kind::DateTime, FieldValue()},
      {"T", tab::Kind::Logical, FieldValue::boolean(true)},
      {"y", tab::Kind::Logical, FieldValue::boolean(true)},
      {std::string("\x01", 1), tab::Kind::Logical, FieldValue::boolean(true)},
      {"N", tab::Kind::Logical, FieldValue::boolean(false)},
      {"F", tab::Kind::Logical, FieldValue::boolean(false)},
      {std::string("\0", 1), tab::Kind::Logical, FieldValue::boolean(false)},
      {"", tab::Kind::Logical, FieldValue()},
  };
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(tab::column_value(cases[i].bytes, cases[i].kind, tab::Charset::Neutral), cases[i].want) << i;
  EXPECT_EQ(tab::column_value("\xC0", tab::Kind::Char, tab::Charset::Cyrillic), FieldValue::text("\xD0\x90"));
}

TEST(MapInfoTabDat, RecordsFidsAndRepeatedNames) {
  const std::string t = tab_text("Fields 3\n  a Char (3) ;\n  A Char (2) ;\n  a Char (2) ;\n");
  // Record 2 is deleted; record 4 is cut short by the end of the file.
  const std::string d = dat({3, 2, 2}, {" abcdefg", "*xxxxxxx", " hijklmn", " op"});
  auto layer = tab::parse(t, d, std::nullopt, std::nullopt, "t");
  ASSERT_TRUE(layer.ok()) << layer.error();
  ASSERT_EQ(layer->schema.size(), 3u);
  EXPECT_EQ(layer->schema.field(0).name, "a");
  EXPECT_EQ(layer->schema.field(1).name, "A");
  EXPECT_EQ(layer->schema.field(2).name, "a_2");
  EXPECT_EQ(layer->schema.field(0).width, 3u);
  ASSERT_EQ(layer->features.size(), 2u);
  EXPECT_EQ(layer->features[0].fid, 1u);
  EXPECT_EQ(layer->features[1].fid, 3u);
  EXPECT_EQ(layer->features[1].get(2), FieldValue::text("mn"));
  EXPECT_FALSE(layer->features[0].geometry.has_value());
}

TEST(MapInfoTabDat, Errors) {
  const std::string one = tab_text("Fields 1\n  a Char (3) ;\n");
  const struct {
    std::string tab, dat, message;
  } cases[] = {
      {one, std::string(20, '\0'), "MapInfo TAB: the .dat file is too short"},
      {one, dat({3, 4}, {}), "MapInfo TAB: the .tab file declares 1 fields, the .dat file has 2"},
      {tab_text("Fields 0\n"), dat({3}, {}), "MapInfo TAB: the .tab file declares 0 fields, the .dat file has 1"},
  };
  for (const auto& c : cases) {
    auto layer = tab::parse(c.tab, c.dat, std::nullopt, std::nullopt, "t");
    ASSERT_FALSE(layer.ok());
    EXPECT_EQ(error_text(layer.error()), c.message);
  }
  // Records of length 0 would be an endless list of nothing.
  std::string zero = dat({}, {});
  put(zero, 4, uint32_t(4000000000u));
  put(zero, 10, uint16_t(0));
  EXPECT_FALSE(tab::parse(tab_text(""), zero, std::nullopt, std::nullopt, "t").ok());
  // Descriptors claimed beyond the end of the file.
  std::string cut = dat({3}, {});
  put(cut, 8, uint16_t(4000));
  cut.resize(40);
  EXPECT_FALSE(tab::parse(one, cut, std::nullopt, std::nullopt, "t").ok());
}

TEST(MapInfoMapHeader, FrameQuadrantsAndVersion100) {
  kxvector::Layer layer("t");
  std::string h = map_header();
  auto m = tab::MapFile::open(h, layer);
  ASSERT_TRUE(m.ok());
  auto c = m->at({123456789, -45678901});
  EXPECT_EQ(c.x, 123.456789);
  EXPECT_EQ(c.y, -45.678901);
  put(h, 0x161, uint8_t(3));
  c = tab::MapFile::open(h, layer)->at({123456789, -45678901});
  EXPECT_EQ(c.x, -123.456789);
  EXPECT_EQ(c.y, 45.678901);

  std::string v100 = map_header(100, 5, 77);
  put(v100, 0x160, uint8_t(6));
  c = tab::MapFile::open(v100, layer)->at({1500000, 2});
  EXPECT_EQ(c.x, 1.5);
  EXPECT_EQ(c.y, 0.000002);

  EXPECT_EQ(error_text(tab::MapFile::open(map_header(300, 0), layer).error()), "MapInfo TAB: null coordinate scale");
  std::string wrong = map_header();
  put(wrong, 0x100, int32_t(7));
  EXPECT_EQ(error_text(tab::MapFile::open(wrong, layer).error()), "MapInfo TAB: not a .map file");
}

TEST(MapInfoMapHeader, ProjectionBlockAndDeclaredType) {
  auto open = [](std::string h) {
    kxvector::Layer layer("t");
    EXPECT_TRUE(tab::MapFile::open(h, layer).ok());
    return layer;
  };
  std::string h = map_header(500);
  put(h, 0x16D, uint8_t(1));
  put(h, 0x16A, uint16_t(104));
  EXPECT_EQ(open(h).crs->epsg, 4326u);
  // Datum numbers are read from version 500 on only.
  std::string old = h;
  put(old, 0x104, int16_t(450));
  EXPECT_FALSE(open(old).crs.has_value());

  put(h, 0x16D, uint8_t(8));
  put(h, 0x16F, uint8_t(7));
  const double params[6] = {-183, 0, 0.9996, 500000, 0, 0};
  for (int k = 0; k < 6; ++k) put(h, 0x190 + 8 * k, params[k]);
  kxvector::Layer layer = open(h);
  ASSERT_TRUE(layer.crs && layer.crs->wkt);
  EXPECT_NE(layer.crs->wkt->find("PARAMETER[\"central_meridian\",-183]"), std::string::npos);
  put(h, 0x16F, uint8_t(10));
  EXPECT_FALSE(open(h).crs.has_value());

  std::string counts = map_header();
  put(counts, 0x13C, int32_t(10));
  EXPECT_EQ(open(counts).geometry_type, kxvector::GeometryType::Point);
  put(counts, 0x140, int32_t(1));
  EXPECT_FALSE(open(counts).geometry_type.has_value());
}

// A .map with one object block (block 1) holding `record` at 1024 + 20 and
// coordinate blocks appended by the caller.
struct MapFixture {
  std::string map = map_header(300, 1, 0);
  MapFixture() { map.resize(1024 + 512, '\0'); }
  size_t record(const std::string& r) {
    std::memcpy(map.data() + 1024 + 20, r.data(), r.size());
    return 1024 + 20;
  }
  std::string id(size_t record, size_t address) {
    std::string ids(4 * (record + 1), '\0');
    put(ids, 4 * record, static_cast<int32_t>(address));
    return ids;
  }
};

std::string rec(uint8_t type, int32_t row) {
  std::string r(1, static_cast<char>(type));
  r.append(reinterpret_cast<const char*>(&row), 4);
  return r;
}
template <class... T>
std::string ints(T... v) {
  std::string out;
  (out.append(reinterpret_cast<const char*>(&v), sizeof v), ...);
  return out;
}

TEST(MapInfoMapObjects, RowNumbersAndEmptyEntries) {
  MapFixture f;
  kxvector::Layer layer("t");
  const size_t a = f.record(rec(0x02, 7) + ints(int32_t(1), int32_t(2)));
  auto m = tab::MapFile::open(f.map, layer);
  ASSERT_TRUE(m.ok());
  auto g = m->object(f.id(3, a), 3);
  ASSERT_FALSE(g.ok());
  EXPECT_EQ(error_text(g.error()), "MapInfo TAB: object 4 is stored as 7");
  EXPECT_FALSE(m->object(f.id(3, 0), 3)->has_value());
  EXPECT_FALSE(m->object(std::string(8, '\0'), 3)->has_value());
  EXPECT_EQ(error_text(m->object(f.id(0, f.map.size() + 10), 0).error()), "MapInfo TAB: truncated object");
}

TEST(MapInfoMapObjects, CoordinateChainsThatLoopOrOverrunFail) {
  // A polyline whose coordinate block names itself as its next block.
  MapFixture f;
  const size_t block = f.map.size();
  f.map.resize(block + 512, '\0');
  put(f.map, block, int16_t(3));
  put(f.map, block + 2, int16_t(504));
  put(f.map, block + 4, static_cast<int32_t>(block));
  const size_t a = f.record(rec(0x08, 1) + ints(static_cast<int32_t>(block + 8), int32_t(8 * 200)));
  kxvector::Layer layer("t");
  auto m = tab::MapFile::open(f.map, layer);
  auto g = m->object(f.id(0, a), 0);
  ASSERT_FALSE(g.ok());
  EXPECT_EQ(error_text(g.error()), "MapInfo TAB: truncated coordinates");
  // A count far beyond the file, and a negative multipoint count.
  for (int32_t count : {int32_t(0x7FFFFFF0), int32_t(-1)}) {
    MapFixture h;
    const size_t b = h.record(rec(0x35, 1) + ints(int32_t(2048), count));
    auto mm = tab::MapFile::open(h.map, layer);
    auto r = mm->object(h.id(0, b), 0);
    ASSERT_FALSE(r.ok()) << count;
    EXPECT_EQ(error_text(r.error()), "MapInfo TAB: truncated coordinates");
  }
}

TEST(MapInfoMapObjects, SectionErrors) {
  // An uncompressed version 300 region (0E) of two sections.
  const struct {
    int16_t vertices, holes;
    int32_t offset;
    std::string message;
  } cases[] = {
      {4, 0, 10, "MapInfo TAB: section offset"},
      {-1, 0, 48, "MapInfo TAB: vertices"},
      {4, -1, 48, "MapInfo TAB: holes"},
      {4, 0, 48 + 8 * 100, "MapInfo TAB: section vertices out of range"},
  };
  for (const auto& c : cases) {
    MapFixture f;
    const size_t block = f.map.size();
    f.map.resize(block + 512, '\0');
    put(f.map, block, int16_t(3));
    put(f.map, block + 2, int16_t(504));
    std::string data = ints(c.vertices, c.holes, 0, 0, 0, 0, c.offset) + ints(int16_t(1), int16_t(0), 0, 0, 0, 0, 48);
    for (int k = 0; k < 5; ++k) data += ints(k, k);
    std::memcpy(f.map.data() + block + 8, data.data(), data.size());
    const size_t a = f.record(rec(0x0E, 1) + ints(static_cast<int32_t>(block + 8), int32_t(0), int16_t(2)));
    kxvector::Layer layer("t");
    auto m = tab::MapFile::open(f.map, layer);
    auto g = m->object(f.id(0, a), 0);
    ASSERT_FALSE(g.ok()) << c.message;
    EXPECT_EQ(error_text(g.error()), c.message);
  }
}

TEST(MapInfoMapObjects, NegativeSectionCount) {
  MapFixture f;
  const size_t a = f.record(rec(0x0E, 1) + ints(int32_t(1032), int32_t(0), int16_t(-1)));
  kxvector::Layer layer("t");
  auto m = tab::MapFile::open(f.map, layer);
  EXPECT_EQ(error_text(m->object(f.id(0, a), 0).error()), "MapInfo TAB: section count");
}

TEST(MapInfoTabFiles, SidecarsSeamlessMembersAndLimits) {
  gorvex_test::TempDir dir("mapinfo-tab");
  const std::string one = tab_text("Fields 1\n  Table Char (20) ;\n");
  auto table = [&](const std::string& name, const std::vector<std::string>& rows, bool seamless) {
    std::vector<std::string> records;
    for (const auto& r : rows) {
      std::string v = " " + r;
      v.resize(21, '\0');
      records.push_back(v);
    }
    const std::string extra = seamless ? "ReadOnly\nBegin_Metadata\n\"\\IsSeamless\" = \"TRUE\"\nEnd_Metadata\n" : "";
    dir.write(name + ".tab", one + extra);
    dir.write(name + ".DAT", dat({20}, records));
  };
  table("part1", {"a"}, false);
  table("part2", {"b", "c"}, false);
  table("index", {"part1", "sub\\..\\part2.tab"}, true);
  auto layer = tab::read(dir.file("index.tab"));
  ASSERT_TRUE(layer.ok()) << layer.error();
  EXPECT_EQ(layer->name, "index");
  ASSERT_EQ(layer->features.size(), 3u);
  EXPECT_EQ(layer->features[0].fid, (uint64_t(1) << 32) | 1);
  EXPECT_EQ(layer->features[2].fid, (uint64_t(2) << 32) | 2);
  EXPECT_EQ(layer->features[2].get(0), FieldValue::text("c"));

  table("self", {"self.tab"}, true);
  table("loop_a", {"loop_b"}, true);
  table("loop_b", {"loop_a"}, true);
  table("escape", {"../part1.tab"}, true);
  table("absolute", {dir.file("part1.tab")}, true);
  table("empty", {""}, true);
  table("none", {}, true);
  const struct {
    const char* name;
    std::string message;
  } bad[] = {
      {"self", "includes itself"},
      {"loop_a", "includes itself"},
      {"escape", "lies outside the table's folder"},
      {"absolute", "lies outside the table's folder"},
      {"empty", "MapInfo TAB: seamless member '' names no table"},
      {"none", "MapInfo TAB: a seamless table without tables"},
  };
  for (const auto& c : bad) {
    auto r = tab::read(dir.file(std::string(c.name) + ".tab"));
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().kind(), gorvex::Error::Kind::InvalidData);
    EXPECT_NE(error_text(r.error()).find(c.message), std::string::npos) << error_text(r.error());
  }
  // Nine levels of seamless tables, each naming the next one in a subfolder.
  std::string folder = dir.path();
  for (int level = 0; level < 10; ++level) {
    const std::string name = folder + "/deep.tab";
    std::string rec = " sub/deep.tab";
    rec.resize(21, '\0');
    const bool last = level == 9;
    std::ofstream(name) << one << (last ? "" : "\"\\IsSeamless\" = \"TRUE\"\n");
    std::ofstream(folder + "/deep.dat") << dat({20}, {last ? std::string(" x") + std::string(19, '\0') : rec});
    folder += "/sub";
    std::filesystem::create_directory(folder);
  }
  auto deep = tab::read(dir.file("deep.tab"));
  ASSERT_FALSE(deep.ok());
  EXPECT_EQ(error_text(deep.error()), "MapInfo TAB: seamless tables nested deeper than 8");

  // Side files: upper case is found second, mixed case not at all.
  dir.write("mixed.tab", one);
  dir.write("mixed.Dat", dat({20}, {}));
  EXPECT_EQ(error_text(tab::read(dir.file("mixed.tab")).error()), "MapInfo TAB: no .dat file");
  EXPECT_EQ(tab::sibling(dir.file("part1.tab"), "dat"), dir.file("part1.DAT"));
}

}  // namespace
