// OpenJPEG's opj_dump reads a main header built with our segment writers and
// must report the values we wrote.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "raster_lib/formats/jpeg2000_core/codestream/cod.h"
#include "raster_lib/formats/jpeg2000_core/codestream/comment.h"
#include "raster_lib/formats/jpeg2000_core/codestream/qcd.h"
#include "raster_lib/formats/jpeg2000_core/codestream/siz.h"
#include "raster_lib/formats/jpeg2000_core/codestream/sot.h"
#include "support/file_io.h"
#include "support/oracle_skip.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"

namespace j2k = kxraster::formats::jpeg2000_core;

namespace {

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace

TEST(MarkerSegmentsOracle, OpjDumpReadsOurMainHeader) {
  j2k::Siz siz;
  siz.xsiz = 200;
  siz.ysiz = 120;
  siz.xtsiz = 128;
  siz.ytsiz = 64;
  siz.components = {{0x0B, 1, 1}, {0x8F, 1, 1}};  // unsigned 12-bit, signed 16-bit
  j2k::Cod cod;
  cod.progression = j2k::ProgressionOrder::Rpcl;
  cod.layers = 3;
  cod.levels = 4;
  cod.xcb = 3;
  cod.ycb = 4;
  cod.transform = 0;
  cod.precincts = {0x55, 0x66, 0x77, 0x77, 0x77};
  const j2k::Qcd qcd = j2k::Qcd::scalar_expounded(4, 12, 35.0f);
  const std::string comment = "gorvex main header";

  std::vector<uint8_t> cs;
  j2k::write_soc(cs);
  siz.write(cs);
  cod.write(cs);
  qcd.write(cs);
  ASSERT_TRUE(j2k::write_comment(cs, {reinterpret_cast<const uint8_t*>(comment.data()), comment.size()}).ok());
  const size_t com_at = cs.size() - comment.size() - 6;
  j2k::Sot{0, 14, 0, 1}.write(cs);
  j2k::write_sod(cs);
  j2k::write_eoc(cs);

  gorvex_test::TempDir dir("j2k-dump");
  ASSERT_TRUE(dir.ok());
  const std::string path = dir.file("header.j2k");
  ASSERT_TRUE(gorvex_test::write_bytes(path, cs));
  const auto run = gorvex_test::run_program_status({"opj_dump", "-i", path}, {.timeout_s = 30, .output_cap = 1 << 20, .quiet = true});
  if (!run.started) GORVEX_ORACLE_SKIP() << "opj_dump (libopenjp2-tools) is not available";
  ASSERT_TRUE(run.ok()) << "opj_dump refused our main header";
  const std::string& d = run.out;

  EXPECT_TRUE(contains(d, "x1=200, y1=120")) << d;
  EXPECT_TRUE(contains(d, "numcomps=2")) << d;
  EXPECT_TRUE(contains(d, "prec=12\n\t\t sgnd=0")) << d;
  EXPECT_TRUE(contains(d, "prec=16\n\t\t sgnd=1")) << d;
  EXPECT_TRUE(contains(d, "tdx=128, tdy=64")) << d;
  EXPECT_TRUE(contains(d, "tw=2, th=2")) << d;
  EXPECT_TRUE(contains(d, "csty=0x1")) << d;  // precinct sizes given
  EXPECT_TRUE(contains(d, "prg=0x2")) << d;
  EXPECT_TRUE(contains(d, "numlayers=3")) << d;
  EXPECT_TRUE(contains(d, "numresolutions=5")) << d;
  EXPECT_TRUE(contains(d, "cblkw=2^5")) << d;
  EXPECT_TRUE(contains(d, "cblkh=2^6")) << d;
  EXPECT_TRUE(contains(d, "qmfbid=0")) << d;
  EXPECT_TRUE(contains(d, "preccintsize (w,h)=(5,5) (6,6) (7,7) (7,7) (7,7)")) << d;
  EXPECT_TRUE(contains(d, "qntsty=2")) << d;
  // Every step size (mantissa, exponent) exactly as we wrote it.
  std::string steps = "stepsizes (m,e)=";
  for (uint16_t v : qcd.values)
    steps += "(" + std::to_string(j2k::Qcd::mantissa(v)) + "," + std::to_string(j2k::Qcd::exponent(v)) + ") ";
  EXPECT_TRUE(contains(d, steps)) << d << "\nexpected: " << steps;
  EXPECT_TRUE(contains(d, "type=0xff64, pos=" + std::to_string(com_at) + ", len=" + std::to_string(comment.size() + 6)))
      << d;
}
