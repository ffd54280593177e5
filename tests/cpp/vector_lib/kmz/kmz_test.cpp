#include "vector_lib/kmz/kmz.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <string>
#include <utility>
#include <vector>

#include "vector_lib/kml/kml.h"

namespace kxvector::kmz {
namespace {

std::string named_doc(const std::string& name) {
  return "<kml><Document><name>" + name + "</name><Placemark><Point><coordinates>1,2</coordinates></Point>"
         "</Placemark></Document></kml>";
}

// UTF-8 text (BMP characters only) as UTF-16LE with a byte-order mark.
std::string utf16le(const std::string& utf8) {
  std::string out = "\xFF\xFE";
  for (size_t i = 0; i < utf8.size();) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    const size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : 3;
    unsigned u = n == 1 ? c : n == 2 ? c & 0x1F : c & 0x0F;
    for (size_t k = 1; k < n; ++k) u = u << 6 | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    out += static_cast<char>(u & 0xFF);
    out += static_cast<char>(u >> 8);
    i += n;
  }
  return out;
}

// An archive of the given entries, stored (not deflated) so the bytes are known.
std::vector<uint8_t> archive(const std::vector<std::pair<std::string, std::string>>& entries) {
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* src = zip_source_buffer_create(nullptr, 0, 0, &err);
  zip_t* z = zip_open_from_source(src, ZIP_TRUNCATE, &err);
  zip_source_keep(src);
  for (const auto& [name, body] : entries) {
    zip_source_t* s = zip_source_buffer(z, body.data(), body.size(), 0);
    const zip_int64_t i = zip_file_add(z, name.c_str(), s, ZIP_FL_ENC_UTF_8);
    zip_set_file_compression(z, static_cast<zip_uint64_t>(i), ZIP_CM_DEFLATE, 0);
  }
  zip_close(z);
  zip_stat_t st;
  zip_source_stat(src, &st);
  std::vector<uint8_t> out(st.size);
  zip_source_open(src);
  zip_source_read(src, out.data(), out.size());
  zip_source_close(src);
  zip_source_free(src);
  zip_error_fini(&err);
  return out;
}

// A document without placemarks linking to `href`.
std::string linking_doc(const std::string& href) {
  return "<kml><Document><name>links</name><Folder><NetworkLink><name>l</name><Link><href>" + href +
         "</href></Link></NetworkLink></Folder></Document></kml>";
}

std::string outcome(const std::vector<uint8_t>& bytes, uint64_t cap = kMaxEntryBytes) {
  auto r = from_bytes(bytes, cap);
  if (!r.ok()) return r.error().text();
  return r.value().name;
}

TEST(LibKmz, ChoosesTheEntry) {
  const std::pair<std::vector<std::pair<std::string, std::string>>, std::string> cases[] = {
      {{{"files/a.kml", named_doc("a")}, {"doc.kml", named_doc("doc")}}, "doc"},
      {{{"a.kml", named_doc("a")}, {"b.kml", named_doc("b")}}, "a"},
      {{{"img.png", "x"}, {"DOC.KML", named_doc("upper")}}, "upper"},
      {{{"files/doc.kml", named_doc("nested")}, {"z.kml", named_doc("z")}}, "nested"},
      {{{"img.png", "x"}}, "KMZ error: no .kml entry found in KMZ"},
      {{}, "KMZ error: no .kml entry found in KMZ"},
      {{{"doc.kml", "<kml><Document></kml>"}}, "GML parse error at offset 15: mismatched end tag: expected </Document>"},
      {{{"doc.kml", "<kml>\xE9</kml>"}},
       "KMZ error: failed reading KML entry 0: XML: the document is not valid UTF-8 (byte 5) and declares no other "
       "encoding"},
      // The entry is read in the encoding it declares.
      {{{"doc.kml", utf16le(named_doc("\xE2\x82\xAC"))}}, "\xE2\x82\xAC"},
      {{{"doc.kml", "<?xml version='1.0' encoding='windows-1252'?>" + named_doc("\x80")}}, "\xE2\x82\xAC"},
      // A document of links only: the first linked entry of the archive;
      // links outside it are not followed, and the one layer left is the
      // empty folder.
      {{{"doc.kml", linking_doc("./layers/a.kml")}, {"layers/a.kml", named_doc("linked")}}, "linked"},
      {{{"doc.kml", linking_doc("http://example.invalid/a.kml")}, {"a.kml", named_doc("a")}}, "Folder"},
      {{{"doc.kml", linking_doc("../a.kml")}, {"a.kml", named_doc("a")}}, "Folder"},
      {{{"doc.kml", linking_doc("doc.kml")}}, "Folder"},
      {{{"doc.kml", "<?xml version='1.0' encoding='KOI8-R'?>" + named_doc("x")}},
       "Not implemented: XML encoding 'KOI8-R' is not supported (UTF-8, UTF-16, US-ASCII, ISO-8859-1 and "
       "windows-1252 are)"},
  };
  for (const auto& [entries, expected] : cases) EXPECT_EQ(outcome(archive(entries)), expected);
  const std::string junk = "not a zip at all";
  EXPECT_TRUE(outcome(std::vector<uint8_t>(junk.begin(), junk.end())).starts_with("KMZ error: invalid zip archive: "));
}

// Every linked document adds its layers, named by the link where the
// document names none.
TEST(LibKmz, LinkedDocumentsAreLayers) {
  const std::string main =
      "<kml><Document><NetworkLink><name>first</name><Link><href>layers/a.kml</href></Link></NetworkLink>"
      "<NetworkLink><Link><href>layers/b.kml</href></Link></NetworkLink></Document></kml>";
  const std::string unnamed = "<kml><Document><Placemark/></Document></kml>";
  auto layers = layers_from_bytes(
      archive({{"doc.kml", main}, {"layers/a.kml", unnamed}, {"layers/b.kml", unnamed}}), "archive");
  ASSERT_TRUE(layers.ok()) << layers.error().text();
  std::vector<std::string> names;
  for (const Layer& l : layers.value()) names.push_back(l.name);
  EXPECT_EQ(names, (std::vector<std::string>{"first", "b"}));
}

// A small archive that inflates past the cap is refused, not read into memory.
TEST(LibKmz, InflatedSizeIsCapped) {
  const auto bomb = archive({{"doc.kml", std::string(1 << 20, ' ') + named_doc("big")}});
  EXPECT_LT(bomb.size(), 8192u);
  EXPECT_EQ(outcome(bomb, 4096), "KMZ error: failed reading KML entry 0: it inflates to more than 4096 bytes");
  EXPECT_EQ(outcome(bomb), "big");
}

TEST(LibKmz, WrittenArchiveHoldsOneDeflatedDocDated1980) {
  Layer layer("roads");
  layer.add_field(FieldDef("name", FieldType::Text));
  Feature f;
  f.geometry = Geometry::point(1, 2);
  f.attributes = {FieldValue::text("a")};
  layer.push(f);
  auto bytes = to_bytes(layer);
  ASSERT_TRUE(bytes.ok()) << bytes.error().text();

  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* src = zip_source_buffer_create(bytes.value().data(), bytes.value().size(), 0, &err);
  zip_t* z = zip_open_from_source(src, ZIP_RDONLY | ZIP_CHECKCONS, &err);
  ASSERT_NE(z, nullptr);
  EXPECT_EQ(zip_get_num_entries(z, 0), 1);
  zip_stat_t st;
  ASSERT_EQ(zip_stat_index(z, 0, 0, &st), 0);
  EXPECT_STREQ(st.name, "doc.kml");
  EXPECT_EQ(st.comp_method, ZIP_CM_DEFLATE);
  struct tm tm;
  localtime_r(&st.mtime, &tm);
  EXPECT_EQ(tm.tm_year + 1900, 1980);
  EXPECT_EQ(tm.tm_mon, 0);
  EXPECT_EQ(tm.tm_mday, 1);
  zip_discard(z);
  zip_error_fini(&err);

  auto back = from_bytes(bytes.value());
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back.value().features, kml::parse_str(kml::to_string(layer)).value().features);
  EXPECT_EQ(back.value().name, "roads");
}

}  // namespace
}  // namespace kxvector::kmz
