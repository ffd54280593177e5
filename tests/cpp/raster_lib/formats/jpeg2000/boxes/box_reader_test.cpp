#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "raster_lib/formats/jpeg2000_core/boxes/box_reader.h"
#include "raster_lib/formats/jpeg2000_core/boxes/box_types.h"
#include "raster_lib/formats/jpeg2000_core/boxes/box_writer.h"
#include "raster_lib/formats/jpeg2000_core/types/big_endian.h"

namespace j2k = kxraster::formats::jpeg2000_core;
using Bytes = std::vector<uint8_t>;

namespace {

Bytes box(const char (&type)[5], const Bytes& payload) {
  Bytes out;
  j2k::write_box(out, j2k::box_type(type), payload);
  return out;
}

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes signature() {
  Bytes out;
  j2k::write_signature(out);
  return out;
}

Bytes raw_header(uint32_t lbox, const char (&type)[5]) {
  Bytes out;
  j2k::append_be32(out, lbox);
  j2k::append_be32(out, j2k::box_type(type));
  return out;
}

std::string io_text(const j2k::Jp2Error& e) { return e.kind() == j2k::Jp2Error::Kind::Io ? e.text() : "not Io: " + e.text(); }

}  // namespace

TEST(BoxReader, ListsBoxesWithOffsetsAndPayloads) {
  const Bytes file = cat({signature(), box("ftyp", Bytes(12, 1)), box("xml ", {'<', 'a', '/', '>'}), box("jp2c", {})});
  j2k::BoxReader reader(file);
  auto boxes = reader.read_all();
  ASSERT_TRUE(boxes.ok()) << boxes.error().text();
  ASSERT_EQ(boxes->size(), 4u);
  const uint64_t offsets[] = {0, 12, 32, 44};
  const char* types[] = {"jP  ", "ftyp", "xml ", "jp2c"};
  const size_t sizes[] = {4, 12, 4, 0};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ((*boxes)[i].offset, offsets[i]);
    EXPECT_EQ(j2k::box_type_text((*boxes)[i].type), types[i]);
    EXPECT_EQ((*boxes)[i].payload.size(), sizes[i]);
  }
  EXPECT_EQ(reader.position(), file.size());
  EXPECT_TRUE(j2k::validate_signature((*boxes)[0]).ok());
}

TEST(BoxReader, LengthZeroRunsToTheEnd) {
  Bytes file = cat({signature(), raw_header(0, "jp2c"), Bytes{1, 2, 3, 4, 5}});
  auto boxes = j2k::BoxReader(file).read_all();
  ASSERT_TRUE(boxes.ok());
  ASSERT_EQ(boxes->size(), 2u);
  EXPECT_EQ((*boxes)[1].payload, (Bytes{1, 2, 3, 4, 5}));
  // Inside a superbox it takes the rest of the payload.
  const Bytes payload = cat({box("ihdr", Bytes(14, 0)), raw_header(0, "colr"), Bytes{1, 0, 0}});
  auto subs = j2k::BoxReader::sub_boxes(payload);
  ASSERT_TRUE(subs.ok());
  ASSERT_EQ(subs->size(), 2u);
  EXPECT_EQ((*subs)[1].offset, 22u);
  EXPECT_EQ((*subs)[1].payload, (Bytes{1, 0, 0}));
}

TEST(BoxReader, ExtendedLengths) {
  // XLBox 16: an empty payload; XLBox 20: four bytes.
  Bytes file = cat({raw_header(1, "uuid"), Bytes{0, 0, 0, 0, 0, 0, 0, 16}, raw_header(1, "xml "),
                    Bytes{0, 0, 0, 0, 0, 0, 0, 20}, Bytes{9, 8, 7, 6}});
  auto boxes = j2k::BoxReader(file).read_all();
  ASSERT_TRUE(boxes.ok()) << boxes.error().text();
  ASSERT_EQ(boxes->size(), 2u);
  EXPECT_TRUE((*boxes)[0].payload.empty());
  EXPECT_EQ((*boxes)[1].offset, 16u);
  EXPECT_EQ((*boxes)[1].payload, (Bytes{9, 8, 7, 6}));
}

TEST(BoxReader, MalformedFramesAreRefused) {
  const struct {
    const char* name;
    Bytes file;
    const char* text;
  } cases[] = {
      {"LBox 7", cat({signature(), raw_header(7, "jp2h"), Bytes(8, 0)}),
       "Invalid JP2 box 'jp2h': LBox value 7 is invalid (must be 0, 1, or \u2265 8)"},
      {"LBox 2", raw_header(2, "ftyp"), "Invalid JP2 box 'ftyp': LBox value 2 is invalid (must be 0, 1, or \u2265 8)"},
      {"XLBox 15", cat({raw_header(1, "jp2c"), Bytes{0, 0, 0, 0, 0, 0, 0, 15}}),
       "Invalid JP2 box 'jp2c': XLBox value 15 is too small"},
      {"invalid type bytes", raw_header(5, "\xff" "abc"), "Invalid JP2 box '\xef\xbf\xbd" "abc': LBox value 5 is invalid (must be 0, 1, or \u2265 8)"},
      {"five stray bytes", cat({signature(), Bytes(5, 0)}), "I/O error: failed to fill whole buffer"},
      {"payload past the end", cat({raw_header(20, "jp2c"), Bytes(11, 0)}), "I/O error: failed to fill whole buffer"},
      {"XLBox cut off", cat({raw_header(1, "jp2c"), Bytes(7, 0)}), "I/O error: failed to fill whole buffer"},
      {"XLBox beyond the file", cat({raw_header(1, "jp2c"), Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}}),
       "I/O error: failed to fill whole buffer"},
      {"LBox beyond the file", cat({raw_header(0xFFFFFFFF, "jp2c"), Bytes(4, 0)}), "I/O error: failed to fill whole buffer"},
  };
  for (const auto& c : cases) {
    j2k::BoxReader reader(c.file);
    auto r = reader.read_all();
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().text(), c.text) << c.name;
  }
  // A truncated file is an I/O failure (unexpected end), and the reader's
  // position moves to the end of the buffer.
  j2k::BoxReader reader(cat({signature(), Bytes(5, 0)}));
  auto r = reader.read_all();
  ASSERT_FALSE(r.ok());
  ASSERT_NE(r.error().io_error(), nullptr);
  EXPECT_EQ(r.error().io_error()->kind(), kxbase::IoErrorKind::UnexpectedEof);
  EXPECT_EQ(reader.position(), 17u);
}

TEST(BoxReader, SubBoxesIgnoreTrailingBytesButNotBadFrames) {
  auto ok = j2k::BoxReader::sub_boxes(cat({box("ihdr", Bytes(14, 0)), Bytes(5, 0xEE)}));
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok->size(), 1u);
  auto past = j2k::BoxReader::sub_boxes(cat({raw_header(40, "colr"), Bytes(4, 0)}));
  ASSERT_FALSE(past.ok());
  EXPECT_EQ(io_text(past.error()), "I/O error: failed to fill whole buffer");
  auto lbox = j2k::BoxReader::sub_boxes(raw_header(3, "resc"));
  ASSERT_FALSE(lbox.ok());
  EXPECT_EQ(lbox.error().text(), "Invalid JP2 box 'resc': LBox value 3 is invalid (must be 0, 1, or \u2265 8)");
}

TEST(BoxReader, SignatureChecks) {
  j2k::RawBox b;
  b.type = j2k::box_type("ftyp");
  auto wrong_type = j2k::validate_signature(b);
  ASSERT_FALSE(wrong_type.ok());
  EXPECT_EQ(wrong_type.error().text(), "Not a JPEG 2000 file: Expected signature box 'jP  ', found 'ftyp'");
  for (const Bytes& payload : {Bytes{0x0D, 0x0A, 0x87}, Bytes{0x0D, 0x0A, 0x87, 0x0B}, Bytes{0x0D, 0x0A, 0x87, 0x0A, 0}}) {
    b.type = j2k::box::kSignature;
    b.payload = payload;
    auto r = j2k::validate_signature(b);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), "Not a JPEG 2000 file: Signature box payload does not match JP2 magic bytes");
  }
}

TEST(BoxReader, UuidBoxes) {
  j2k::RawBox b;
  b.type = j2k::box::kUuid;
  b.payload = Bytes(15, 1);
  auto short_box = j2k::parse_uuid_box(b);
  ASSERT_FALSE(short_box.ok());
  EXPECT_EQ(short_box.error().text(), "Invalid JP2 box 'uuid': UUID box too short");
  std::array<uint8_t, 16> id{};
  for (int i = 0; i < 16; ++i) id[i] = static_cast<uint8_t>(i * 3);
  Bytes file;
  j2k::write_uuid_box(file, id, Bytes{7, 7});
  auto boxes = j2k::BoxReader(file).read_all();
  ASSERT_TRUE(boxes.ok());
  auto view = j2k::parse_uuid_box(boxes->front());
  ASSERT_TRUE(view.ok());
  EXPECT_TRUE(std::equal(view->uuid.begin(), view->uuid.end(), id.begin()));
  EXPECT_EQ(Bytes(view->data.begin(), view->data.end()), (Bytes{7, 7}));
  b.payload = Bytes(16, 0);
  EXPECT_TRUE(j2k::parse_uuid_box(b)->data.empty());
}
