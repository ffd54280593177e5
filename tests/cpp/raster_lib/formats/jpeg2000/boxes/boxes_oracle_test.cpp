// Box framing against independent tools: glymur lists the boxes of a file we
// frame, and we list the boxes of a file OpenJPEG's opj_compress wrote.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "raster_lib/formats/jpeg2000_core/boxes/box_reader.h"
#include "raster_lib/formats/jpeg2000_core/boxes/box_types.h"
#include "raster_lib/formats/jpeg2000_core/boxes/box_writer.h"
#include "raster_lib/formats/jpeg2000_core/boxes/image_header.h"
#include "raster_lib/formats/jpeg2000_core/codestream/cod.h"
#include "raster_lib/formats/jpeg2000_core/codestream/qcd.h"
#include "raster_lib/formats/jpeg2000_core/codestream/siz.h"
#include "raster_lib/formats/jpeg2000_core/codestream/sot.h"
#include "support/file_io.h"
#include "support/oracle_skip.h"
#include "support/python_oracle.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"

namespace j2k = kxraster::formats::jpeg2000_core;
using Bytes = std::vector<uint8_t>;

namespace {

// One line per box, depth first: "<depth> <type> <length> <offset>", offsets
// from the start of the file.
constexpr const char* kGlymurList = R"(
import sys, glymur
def walk(boxes, depth):
    for b in boxes:
        print(depth, b.box_id, b.length, b.offset)
        walk(getattr(b, 'box', None) or [], depth + 1)
walk(glymur.Jp2k(sys.argv[1]).box, 0)
)";

std::string list_line(int depth, uint32_t type, uint64_t length, uint64_t offset) {
  return std::to_string(depth) + " " + j2k::box_type_text(type) + " " + std::to_string(length) + " " +
         std::to_string(offset) + "\n";
}

// Our listing in the same form; superboxes "jp2h", "res " and "asoc" are
// descended into (glymur descends into "res " as well).
void list_boxes(const std::vector<j2k::RawBox>& boxes, uint64_t base, int depth, std::string& out) {
  for (const j2k::RawBox& b : boxes) {
    const uint64_t header = b.payload.size() + 8 > 0xFFFFFFFFu ? 16 : 8;
    out += list_line(depth, b.type, b.payload.size() + header, base + b.offset);
    if (b.type == j2k::box::kJp2Header || b.type == j2k::box::kResolution || b.type == j2k::box::kAssociation) {
      auto kids = j2k::BoxReader::sub_boxes(b.payload);
      ASSERT_TRUE(kids.ok()) << kids.error().text();
      list_boxes(*kids, base + b.offset + header, depth + 1, out);
    }
  }
}

Bytes small_codestream() {
  Bytes cs;
  j2k::write_soc(cs);
  j2k::Siz siz;
  siz.xsiz = siz.xtsiz = 40;
  siz.ysiz = siz.ytsiz = 30;
  siz.components.assign(3, j2k::SizComponent{0x07, 1, 1});
  siz.write(cs);
  j2k::Cod cod;
  cod.levels = 2;
  cod.write(cs);
  j2k::Qcd::no_quantisation(2, 8).write(cs);
  j2k::Sot{0, 14, 0, 1}.write(cs);
  j2k::write_sod(cs);
  j2k::write_eoc(cs);
  return cs;
}

}  // namespace

TEST(BoxesOracle, GlymurListsTheBoxesWeFrame) {
  if (!gorvex_test::python_can_import("glymur")) GORVEX_ORACLE_SKIP() << "python3 with glymur is not available";
  Bytes file;
  j2k::write_signature(file);
  j2k::write_file_type(file);
  j2k::ImageHeader ihdr;
  ihdr.height = 30;
  ihdr.width = 40;
  ihdr.components = 3;
  j2k::write_jp2_header(file, ihdr, j2k::ColorSpace::Srgb);
  std::array<uint8_t, 16> id{};
  id.fill(0x5A);
  j2k::write_uuid_box(file, id, Bytes{1, 2, 3});
  const std::string xml = "<note>gorvex</note>";
  j2k::write_box(file, j2k::box::kXml, Bytes(xml.begin(), xml.end()));
  j2k::write_box(file, j2k::box::kCodestream, small_codestream());

  gorvex_test::TempDir dir("j2k-boxes");
  ASSERT_TRUE(dir.ok());
  const std::string path = dir.file("ours.jp2");
  ASSERT_TRUE(gorvex_test::write_bytes(path, file));
  const auto run = gorvex_test::run_python_code(kGlymurList, {path}, {.timeout_s = 60, .output_cap = 1 << 16});
  ASSERT_TRUE(run.ok()) << "glymur could not list the file: " << run.out;

  const std::string expected = list_line(0, j2k::box::kSignature, 12, 0) + list_line(0, j2k::box::kFileType, 20, 12) +
                               list_line(0, j2k::box::kJp2Header, 71, 32) +
                               list_line(1, j2k::box::kImageHeader, 22, 40) +
                               list_line(1, j2k::box::kColourSpec, 15, 62) + list_line(1, j2k::box::kResolution, 26, 77) +
                               list_line(2, j2k::box::kCaptureResolution, 18, 85) +
                               list_line(0, j2k::box::kUuid, 27, 103) + list_line(0, j2k::box::kXml, 27, 130) +
                               list_line(0, j2k::box::kCodestream, 8 + small_codestream().size(), 157);
  EXPECT_EQ(run.out, expected);
  std::string ours;
  list_boxes(*j2k::BoxReader(file).read_all(), 0, 0, ours);
  EXPECT_EQ(ours, expected);
}

TEST(BoxesOracle, WeListTheBoxesOpjCompressWrote) {
  gorvex_test::TempDir dir("j2k-boxes");
  ASSERT_TRUE(dir.ok());
  // A 33 x 21 three-channel PPM.
  std::string ppm = "P6\n33 21\n255\n";
  for (int i = 0; i < 33 * 21 * 3; ++i) ppm += static_cast<char>((i * 37) & 0xFF);
  const std::string in = dir.write("in.ppm", ppm);
  const std::string out = dir.file("opj.jp2");
  const auto compressed = gorvex_test::run_program_status({"opj_compress", "-i", in, "-o", out, "-n", "3"},
                                                          {.timeout_s = 60, .output_cap = 1 << 16, .quiet = true});
  if (!compressed.started) GORVEX_ORACLE_SKIP() << "opj_compress (libopenjp2-tools) is not available";
  ASSERT_TRUE(compressed.ok()) << "opj_compress failed";
  const Bytes file = gorvex_test::read_bytes(out);
  j2k::BoxReader reader(file);
  auto boxes = reader.read_all();
  ASSERT_TRUE(boxes.ok()) << boxes.error().text();
  ASSERT_FALSE(boxes->empty());
  EXPECT_TRUE(j2k::validate_signature(boxes->front()).ok());

  // Our listing agrees with glymur's, box by box, when glymur is there.
  std::string ours;
  list_boxes(*boxes, 0, 0, ours);
  if (gorvex_test::python_can_import("glymur")) {
    const auto run = gorvex_test::run_python_code(kGlymurList, {out}, {.timeout_s = 60, .output_cap = 1 << 16});
    ASSERT_TRUE(run.ok());
    EXPECT_EQ(ours, run.out);
  }

  // The image header describes the PPM, and the codestream starts with SOC.
  bool saw_ihdr = false, saw_codestream = false;
  for (const j2k::RawBox& b : *boxes) {
    if (b.type == j2k::box::kJp2Header) {
      auto kids = j2k::BoxReader::sub_boxes(b.payload);
      ASSERT_TRUE(kids.ok());
      for (const j2k::RawBox& k : *kids) {
        if (k.type != j2k::box::kImageHeader) continue;
        auto h = j2k::ImageHeader::parse(k.payload);
        ASSERT_TRUE(h.ok());
        EXPECT_EQ(h->width, 33u);
        EXPECT_EQ(h->height, 21u);
        EXPECT_EQ(h->components, 3);
        EXPECT_EQ(h->bits_per_component, 7);
        saw_ihdr = true;
      }
    }
    if (b.type == j2k::box::kCodestream) {
      ASSERT_GE(b.payload.size(), 2u);
      EXPECT_EQ(b.payload[0], 0xFF);
      EXPECT_EQ(b.payload[1], 0x4F);
      saw_codestream = true;
    }
  }
  EXPECT_TRUE(saw_ihdr);
  EXPECT_TRUE(saw_codestream);
}
