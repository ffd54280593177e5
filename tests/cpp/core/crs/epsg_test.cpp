#include "core/crs/epsg.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "core/crs/data/epsg_table_checksum.h"
#include "support/checksum.h"
#include "support/file_io.h"

#include <zstd.h>
#include "support/test_paths.h"

namespace gorvex::crs::epsg {
namespace {

using gorvex_test::fnv1a64;
using gorvex_test::read_file;

// ---- the embedded table

TEST(EpsgTableData, CommittedFileMatchesItsChecksumAndIsWhatIsEmbedded) {
  const std::string file = read_file(std::string(GORVEX_SOURCE_DIR) + "/core/crs/data/epsg_table.tsv.zst");
  EXPECT_EQ(file.size(), generated::kCompressedSize);
  EXPECT_EQ(fnv1a64(file), generated::kCompressedFnv1a64) << "epsg_table.tsv.zst was changed without "
                                                             "tools/gen_epsg_table.py";
  EXPECT_TRUE(embedded_bytes() == file) << "the program embeds a stale table: rebuild";
  const std::string text = decompress();
  EXPECT_EQ(text.size(), generated::kTextSize);
  EXPECT_EQ(fnv1a64(text), generated::kTextFnv1a64);
  // A standard frame with a content checksum (frame header descriptor bit 2).
  ASSERT_GE(file.size(), 5u);
  EXPECT_EQ(file.substr(0, 4), std::string("\x28\xB5\x2F\xFD", 4));
  EXPECT_TRUE(static_cast<unsigned char>(file[4]) & 0x04);
}

TEST(EpsgTable, Wgs84IsOneIdentityOperation) {
  const Entry* e = get(4326);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->name, "WGS 84");
  EXPECT_EQ(e->datum, 6326u);
  EXPECT_EQ(e->geog, 4326u);
  ASSERT_EQ(e->ops.size(), 1u);
  const datum::Op& op = *e->ops[0];
  EXPECT_EQ(op.area, (std::array<double, 4>{-180, -90, 180, 90}));
  EXPECT_EQ(op.accuracy, -1.0);
  EXPECT_TRUE(op.steps.empty());
  EXPECT_FALSE(op.flag_o || op.flag_u || op.flag_b || op.flag_c);
  EXPECT_EQ(e->proj.rfind("+proj=longlat ", 0), 0u);
  EXPECT_EQ(e->wkt.rfind("GEOGCS[\"WGS 84\"", 0), 0u);
}

TEST(EpsgTable, BritishNationalGridSharesTheOsgb36Operations) {
  const Entry* bng = get(27700);
  const Entry* osgb = get(4277);
  ASSERT_NE(bng, nullptr);
  ASSERT_NE(osgb, nullptr);
  EXPECT_EQ(bng->name, "OSGB36 / British National Grid");
  EXPECT_EQ(bng->datum, 6277u);
  EXPECT_EQ(bng->geog, 4277u);
  EXPECT_EQ(bng->ops, osgb->ops);  // the same shared operation objects, in row order
  ASSERT_GE(bng->ops.size(), 2u);
  EXPECT_EQ(bng->proj.rfind("+proj=tmerc ", 0), 0u);
  EXPECT_NE(bng->proj.find("+k=0.9996012717"), std::string::npos);
  EXPECT_EQ(bng->wkt.rfind("PROJCS[", 0), 0u);
  // A real shift inside Great Britain moves a point by roughly 100 m.
  const datum::Op& first = *bng->ops[0];
  EXPECT_GE(first.accuracy, 0.0);
  EXPECT_EQ(first.steps.size(), 3u);
  datum::Point p{-2.0 * M_PI / 180, 53.0 * M_PI / 180, 0};
  datum::Point q = first.apply(p, false);
  EXPECT_GT(std::hypot(q[0] - p[0], q[1] - p[1]) * 6.4e6, 50.0);
  // A datum with real operations has no ballpark: points outside every area
  // keep the first operation's shift.
  for (const auto& op : bng->ops) EXPECT_FALSE(op->flag_b);
}

TEST(EpsgTable, MissingAndWkt2Rows) {
  EXPECT_EQ(get(1), nullptr);
  EXPECT_EQ(get(4327), nullptr);  // geographic 3D: not in the table
  const Entry* vanua = get(3139);  // hyperbolic Cassini-Soldner has no WKT1 form
  ASSERT_NE(vanua, nullptr);
  EXPECT_EQ(vanua->datum, 0u);
  EXPECT_EQ(vanua->geog, 0u);
  EXPECT_EQ(vanua->wkt.rfind("PROJCRS[", 0), 0u);
  EXPECT_FALSE(vanua->ops.empty());
}

// Every list puts operations with a stated accuracy first and ballparks last.
TEST(EpsgTable, OperationListsAreOrderedForRouting) {
  const Table& t = table();
  auto check = [](const std::vector<datum::OpRef>& ops, const std::string& what) {
    ASSERT_FALSE(ops.empty()) << what;
    bool seen_unstated = false, seen_ballpark = false;
    for (const auto& op : ops) {
      ASSERT_NE(op, nullptr);
      if (op->flag_b) seen_ballpark = true;
      else EXPECT_FALSE(seen_ballpark) << what;
      if (op->accuracy < 0) seen_unstated = true;
      else EXPECT_FALSE(seen_unstated) << what;
    }
  };
  std::set<std::string> own = {"longlat", "tmerc", "utm", "lcc", "aea", "stere", "col_urban", "cass",
                               "omerc", "laea", "sterea", "merc", "aeqd", "krovak", "somerc", "poly",
                               "eqc", "mod_krovak", "eqearth", "cea", "labrd", "ortho", "nzmg"};
  for (uint32_t code : t.entry_codes()) {
    const Entry* e = t.entry(code);
    ASSERT_NE(e, nullptr) << code;
    check(e->ops, "C " + std::to_string(code));
    auto p = Params::parse(e->proj);
    EXPECT_TRUE(own.count(p.str("proj").value_or(""))) << code << ": " << e->proj;
    EXPECT_FALSE(p.has("datum") || p.has("towgs84") || p.has("nadgrids")) << code;
    if (e->datum == 6326) {
      EXPECT_EQ(e->ops.size(), 1u) << code;
    }
  }
  for (auto [s, d] : t.pair_keys()) {
    const auto* ops = t.pair(s, d);
    ASSERT_NE(ops, nullptr);
    check(*ops, "P " + std::to_string(s) + " " + std::to_string(d));
    EXPECT_NE(s, 4326u);
    EXPECT_NE(d, 4326u);
    EXPECT_EQ(t.pair(d, s), nullptr) << s << " " << d;  // never stored both ways
  }
}

// ---- the code sets

std::vector<uint32_t> listed_crs_codes(std::vector<std::pair<uint32_t, uint32_t>>& pairs) {
  std::ifstream in(std::string(GORVEX_SOURCE_DIR) + "/tools/epsg_table_codes.txt");
  std::vector<uint32_t> codes;
  std::string line;
  bool in_pairs = false;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    if (line == "---") {
      in_pairs = true;
      continue;
    }
    std::replace(line.begin(), line.end(), ',', ' ');
    std::istringstream ss(line);
    if (in_pairs) {
      uint32_t src;
      char colon;
      ss >> src >> colon;
      uint32_t target;
      while (ss >> target) pairs.emplace_back(src, target);
      continue;
    }
    std::string run;
    while (ss >> run) {
      size_t dash = run.find('-');
      uint32_t a = std::stoul(run.substr(0, dash));
      uint32_t b = dash == std::string::npos ? a : std::stoul(run.substr(dash + 1));
      for (uint32_t c = a; c <= b; ++c) codes.push_back(c);
    }
  }
  return codes;
}

// CRS codes of the list that the EPSG release shipped in pyproj's proj.db
// (EPSG v11.022) does not hold yet: they were added to the registry later.
const std::set<uint32_t> kCrsNotInRelease = {
    10636,10639,10641,10690,10699,10702,10725,10726,10727,10728,10729,10736,10739,10744,10745,10758,
    10759,10762,10773,10781,10785,10788,10791,10792,10793,10794,10795,10800,10801,10802,10807,10820,
    10831,10833,10836,10837,10849,10851,10857,10860,10863,10875,10892,10898,10899,10910,10911,10912,
    10913,10914,10915,10916,10917,10921,10922,10923,10924,10925,10926,10941,10942,10943,10944,10945,
    10946,10947,10948,10949,10952,10956,10959,10968,10979,10980,10981,10982,10983,10984,10985,10986,
    10987,11012,11013,11014,11015,11016,11017,11018,11019,11020,11021,11022,11023,11024,11025,11026,
    11027,11043};

// Pair rows of the list that are left out.
// Their source or target CRS is not in that EPSG release (see above):
const std::set<std::pair<uint32_t, uint32_t>> kPairsNotInRelease = {
    {8907, 11043},{9000, 10639},{9000, 10690},{9000, 10739},{9000, 10800},{9000, 10807},{9000, 
    10875},{9000, 10892},{9065, 10690},{9069, 10807},{9990, 10690},{9990, 10781},{9990, 
    10875},{9990, 10892},{9990, 10959},{10178, 10785},{10636, 10639},{10690, 4123},{10690, 
    4258},{10690, 8997},{10690, 10807},{10736, 10739},{10758, 10762},{10791, 4210},{10807, 
    4180},{10807, 4619},{10807, 4669},{10807, 10875},{10807, 10892},{10831, 4284},{10849, 
    4258},{10860, 4258},{10875, 4273},{10910, 10952},{10941, 4284},{10956, 4747},{10959, 4747}};
// EPSG has only grid-based transformations between the two, which the core
// cannot apply; without a row, routing goes through WGS 84 instead of leaving
// every point unmoved behind a grid's stated accuracy:
const std::set<std::pair<uint32_t, uint32_t>> kPairsGridOnly = {
    {4122, 4269},{4122, 4617},{4135, 4152},{4135, 4269},{4136, 4269},{4137, 4269},{4138, 
    4269},{4139, 4152},{4139, 4269},{4139, 4759},{4149, 4150},{4149, 4151},{4152, 4169},{4152, 
    4267},{4152, 4269},{4152, 4675},{4152, 8997},{4156, 4284},{4167, 8995},{4167, 8996},{4167, 
    8997},{4167, 8998},{4170, 4247},{4170, 4674},{4170, 4686},{4171, 4275},{4171, 4807},{4230, 
    4265},{4230, 4670},{4258, 4277},{4258, 4817},{4258, 8997},{4265, 4670},{4267, 4269},{4267, 
    4674},{4267, 4759},{4269, 4608},{4269, 4609},{4269, 4759},{4463, 4638},{4611, 8995},{4619, 
    8997},{4669, 8997},{5013, 4615},{5324, 4659},{5324, 8086},{5524, 4674},{5546, 9990},{5561, 
    8998},{6318, 4139},{6318, 4152},{6318, 4267},{6318, 4759},{6318, 6783},{6318, 8545},{6318, 
    8860},{6318, 8997},{6322, 4135},{6322, 4152},{6322, 4169},{6322, 4269},{6322, 8860},{6325, 
    4152},{6325, 4675},{6325, 8860},{6668, 4301},{6706, 4230},{6706, 4265},{6706, 4670},{6783, 
    4152},{6783, 4759},{7035, 4638},{7084, 4275},{7084, 4807},{8086, 4659},{8237, 4122},{8237, 
    4267},{8237, 4269},{8237, 4609},{8237, 4617},{8237, 8246},{8237, 8252},{8237, 8255},{8237, 
    10414},{8240, 4122},{8240, 4267},{8240, 4269},{8240, 4608},{8240, 8246},{8240, 8252},{8240, 
    8255},{8240, 10414},{8246, 4267},{8246, 4269},{8246, 8252},{8246, 8255},{8246, 10414},{8252, 
    4122},{8252, 4269},{8255, 4269},{8351, 4156},{8431, 8998},{8545, 4139},{8545, 4152},{8545, 
    4269},{8545, 4759},{8860, 4139},{8860, 4152},{8860, 4169},{8860, 4267},{8860, 4269},{8860, 
    4675},{8860, 4759},{8860, 8545},{8888, 9755},{8888, 10606},{8987, 4674},{8997, 4661},{8999, 
    4167},{9000, 4167},{9000, 4180},{9000, 4258},{9000, 4267},{9000, 4619},{9000, 4661},{9000, 
    4669},{9053, 9055},{9053, 9056},{9053, 9057},{9053, 9755},{9053, 10606},{9054, 8888},{9054, 
    9056},{9054, 9057},{9054, 9755},{9054, 10606},{9055, 8888},{9055, 9755},{9055, 10606},{9056, 
    8888},{9056, 9755},{9056, 10606},{9057, 8888},{9057, 10606},{9059, 4133},{9059, 4171},{9059, 
    4173},{9059, 4230},{9059, 4237},{9059, 4314},{9059, 4661},{9059, 7084},{9059, 9067},{9063, 
    9067},{9065, 9067},{9066, 4619},{9066, 9067},{9067, 4237},{9067, 4669},{9067, 9069},{9294, 
    8989},{9299, 4258},{9333, 9990},{9364, 4258},{9372, 4258},{9384, 4258},{9453, 4258},{9739, 
    4258},{9758, 4258},{9763, 4258},{9777, 4275},{9779, 4275},{9782, 4275},{9784, 4275},{9866, 
    4258},{9871, 4258},{9939, 4258},{9964, 4258},{9969, 4258},{9974, 4258},{9990, 4180},{9990, 
    4619},{9990, 4669},{10158, 4258},{10175, 4258},{10185, 4258},{10191, 4258},{10196, 
    4258},{10204, 4258},{10209, 4258},{10214, 4258},{10219, 4258},{10224, 4258},{10229, 
    4258},{10237, 4258},{10249, 4258},{10252, 4258},{10256, 4258},{10260, 4258},{10265, 
    4258},{10268, 4258},{10272, 4258},{10277, 4258},{10305, 4661},{10468, 4258},{10623, 
    4258},{10628, 4258},{20033, 4258}};

TEST(EpsgTable, CodeSetsMatchTheListedCodes) {
  std::vector<std::pair<uint32_t, uint32_t>> listed_pairs;
  std::vector<uint32_t> listed = listed_crs_codes(listed_pairs);
  ASSERT_EQ(listed.size(), 6370u);
  ASSERT_EQ(listed_pairs.size(), 713u);

  std::vector<uint32_t> want;
  for (uint32_t c : listed)
    if (!kCrsNotInRelease.count(c)) want.push_back(c);
  std::vector<uint32_t> got = table().entry_codes();
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, want);

  std::vector<std::pair<uint32_t, uint32_t>> want_pairs;
  for (auto p : listed_pairs)
    if (!kPairsNotInRelease.count(p) && !kPairsGridOnly.count(p)) want_pairs.push_back(p);
  std::sort(want_pairs.begin(), want_pairs.end());
  auto got_pairs = table().pair_keys();
  std::sort(got_pairs.begin(), got_pairs.end());
  EXPECT_EQ(got_pairs, want_pairs);

  // The reasons hold: every left-out pair names a listed pair.
  for (auto p : kPairsGridOnly) EXPECT_NE(std::find(listed_pairs.begin(), listed_pairs.end(), p), listed_pairs.end());
  for (auto p : kPairsNotInRelease)
    EXPECT_TRUE(kCrsNotInRelease.count(p.first) || kCrsNotInRelease.count(p.second)) << p.first << " " << p.second;
}

TEST(EpsgTable, LoadsOnceUnderConcurrentFirstUse) {
  constexpr int kThreads = 8;
  std::vector<const Table*> tables(kThreads);
  std::vector<const Entry*> entries(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      tables[i] = &table();
      entries[i] = get(i % 2 ? 2154 : 32631);
    });
  for (auto& t : threads) t.join();
  for (int i = 0; i < kThreads; ++i) {
    EXPECT_EQ(tables[i], tables[0]);
    EXPECT_EQ(entries[i], entries[i % 2]);  // one parse per row
    ASSERT_NE(entries[i], nullptr);
  }
}

// ---- rows of hand-made tables

const char kSmallTable[] =
    "# comment line\n"
    "C\t1\tOne\t6001\t1\t0,1,9,x,0\t+proj=longlat +ellps=intl\tGEOGCS[\"One\"]\r\n"
    "C\t2\tShort\t6002\t2\t0\t+proj=longlat\n"                // 5 fields after the code
    "C\t3\tNoCodes\t\tabc\t\t+proj=longlat\tPROJCRS[]\n"
    "C\t+4\tPlus\t\t\t\t\t\n"
    "C\t5\tOld\t1\t1\t0\tp\tw\n"
    "C\t5\tNew\t2\t2\t0\tp\tw\n"                              // a later row replaces an earlier one
    "C\t-6\tBad\t\t\t\t\t\n"
    "C\t 7\tBad\t\t\t\t\t\n"
    "C\t4294967296\tBad\t\t\t\t\t\n"
    "CC\t8\tBad\t\t\t\t\t\n"
    "X\t9\tunknown kind\n"
    "no tab at all\n"
    "O\t0\t-180,-90,180,90\t-1.0\t\t\n"
    "O\t1\t1,2,3,4\t0.5\toc\t  cart ellps=WGS84 ;; inv helmert x=1 ;inv cart a=6378137 rf=298.257223563  \n"
    "O\t2\t1,2,3\t1\t\t\n"                                     // three area numbers
    "O\t3\t1,2,3,4\n"                                          // no second TAB
    "O\t4\t1,2,3,4\tn/a\tbu\n"                                 // no pipeline field
    "O\t5\t1,2,3,4\t1\t\tcart rf=298\n"                        // cart without an ellipsoid
    "O\t6\t1,2,3,4\t1\t\tHelmert x=1\n"                        // names are case-sensitive
    "O\t7\t1, 2,3,4\t1\t\t\n"                                  // area pieces are not trimmed
    "O\t8\t1,2,3,4,x\t1\t\tgeogoffset dlat=1\textra\n"
    "P\t1\t2\t1,0\n"
    "P\t1\t3\t2,3,99\n"
    "P\t1\t4\n"
    "P\t1\tx\t1\n";

TEST(EpsgRows, IndexingSkipsMalformedLines) {
  Table t(kSmallTable);
  auto codes = t.entry_codes();
  std::sort(codes.begin(), codes.end());
  EXPECT_EQ(codes, (std::vector<uint32_t>{1, 2, 3, 4, 5}));
  auto pairs = t.pair_keys();
  std::sort(pairs.begin(), pairs.end());
  EXPECT_EQ(pairs, (std::vector<std::pair<uint32_t, uint32_t>>{{1, 2}, {1, 3}, {1, 4}}));
  EXPECT_EQ(t.entry(5)->name, "New");
  EXPECT_EQ(t.entry(2), nullptr);  // wrong field count: absent for good
  EXPECT_EQ(t.entry(2), nullptr);
}

TEST(EpsgRows, EntryFields) {
  Table t(kSmallTable);
  const Entry* one = t.entry(1);
  ASSERT_NE(one, nullptr);
  EXPECT_EQ(one->name, "One");
  EXPECT_EQ(one->datum, 6001u);
  EXPECT_EQ(one->geog, 1u);
  EXPECT_EQ(one->proj, "+proj=longlat +ellps=intl");
  EXPECT_EQ(one->wkt, "GEOGCS[\"One\"]");  // CR stripped
  // ids 0, 1 and the repeated 0 resolve; 9 has no row and x is not an id.
  ASSERT_EQ(one->ops.size(), 3u);
  EXPECT_EQ(one->ops[0], one->ops[2]);  // one shared parse
  EXPECT_EQ(one->ops[0], t.op(0));

  const Entry* no_codes = t.entry(3);
  ASSERT_NE(no_codes, nullptr);
  EXPECT_EQ(no_codes->datum, 0u);
  EXPECT_EQ(no_codes->geog, 0u);
  EXPECT_TRUE(no_codes->ops.empty());
  ASSERT_NE(t.entry(4), nullptr);
}

TEST(EpsgRows, OperationFields) {
  Table t(kSmallTable);
  auto op = t.op(1);
  ASSERT_NE(op, nullptr);
  EXPECT_EQ(op->area, (std::array<double, 4>{1, 2, 3, 4}));
  EXPECT_EQ(op->accuracy, 0.5);
  EXPECT_TRUE(op->flag_o && op->flag_c);
  EXPECT_FALSE(op->flag_u || op->flag_b);
  ASSERT_EQ(op->steps.size(), 3u);
  EXPECT_EQ(op->steps[0].kind, datum::Step::Kind::Cart);
  EXPECT_FALSE(op->steps[0].inverted);
  EXPECT_EQ(op->steps[1].kind, datum::Step::Kind::Helmert);
  EXPECT_TRUE(op->steps[1].inverted);
  EXPECT_EQ(op->steps[1].t[0], 1.0);
  EXPECT_TRUE(op->steps[2].inverted);
  EXPECT_EQ(op->steps[0].ell, op->steps[2].ell);

  for (uint32_t absent : {2u, 3u, 5u, 6u, 7u, 99u}) EXPECT_EQ(t.op(absent), nullptr) << absent;
  auto no_pipeline = t.op(4);
  ASSERT_NE(no_pipeline, nullptr);
  EXPECT_EQ(no_pipeline->accuracy, -1.0);
  EXPECT_TRUE(no_pipeline->flag_b && no_pipeline->flag_u);
  EXPECT_TRUE(no_pipeline->steps.empty());
  auto extra = t.op(8);  // a fifth area number that does not parse is dropped; fields after the pipeline ignored
  ASSERT_NE(extra, nullptr);
  ASSERT_EQ(extra->steps.size(), 1u);
  EXPECT_EQ(extra->steps[0].kind, datum::Step::Kind::GeogOffset);
}

TEST(EpsgRows, PairsAreDirectionalAndMayResolveToNothing) {
  Table t(kSmallTable);
  ASSERT_NE(t.pair(1, 2), nullptr);
  EXPECT_EQ(t.pair(1, 2)->size(), 2u);
  EXPECT_EQ((*t.pair(1, 2))[0], t.op(1));
  EXPECT_EQ(t.pair(2, 1), nullptr);
  ASSERT_NE(t.pair(1, 3), nullptr);
  EXPECT_TRUE(t.pair(1, 3)->empty());  // a row whose ids all fail is an empty list, not none
  ASSERT_NE(t.pair(1, 4), nullptr);
  EXPECT_TRUE(t.pair(1, 4)->empty());
  EXPECT_EQ(t.resolve("1,,0,+1, 1"), (std::vector<datum::OpRef>{t.op(1), t.op(0), t.op(1)}));
}

// A frame written by the streaming encoder declares no content size, so only
// the streaming decoder can read it.
std::string compress_without_size(std::string_view text) {
  ZSTD_CCtx* cctx = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_contentSizeFlag, 0);
  std::string out(ZSTD_compressBound(text.size()) + 64, '\0');
  ZSTD_outBuffer o{out.data(), out.size(), 0};
  ZSTD_inBuffer i{text.data(), text.size(), 0};
  size_t left = ZSTD_compressStream2(cctx, &o, &i, ZSTD_e_end);
  ZSTD_freeCCtx(cctx);
  EXPECT_EQ(left, 0u);
  out.resize(o.pos);
  EXPECT_EQ(ZSTD_getFrameContentSize(out.data(), out.size()), ZSTD_CONTENTSIZE_UNKNOWN);
  return out;
}

TEST(EpsgRows, StreamingDecoderReadsFramesWithoutContentSize) {
  EXPECT_EQ(decompress(compress_without_size("C\t1\tx\n")), "C\t1\tx\n");
  EXPECT_EQ(decompress(compress_without_size("bad \xFF utf-8")), "");  // not UTF-8: no text at all
}

TEST(EpsgRows, UndecodableResourceGivesAnEmptyTable) {
  EXPECT_EQ(decompress(std::string_view("not a zstd frame")), "");
  EXPECT_EQ(decompress(std::string_view()), "");
  // A truncated frame keeps what decoded before the damage (or nothing).
  std::string_view whole = embedded_bytes();
  std::string partial = decompress(whole.substr(0, whole.size() / 2));
  EXPECT_LT(partial.size(), generated::kTextSize);
  EXPECT_EQ(partial, decompress().substr(0, partial.size()));
  Table empty(decompress(std::string_view("garbage")));
  EXPECT_EQ(empty.entry(4326), nullptr);
  EXPECT_EQ(empty.op(0), nullptr);
  EXPECT_EQ(empty.pair(1, 2), nullptr);
}

}  // namespace
}  // namespace gorvex::crs::epsg
