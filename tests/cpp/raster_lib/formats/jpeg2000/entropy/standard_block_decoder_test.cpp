#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "raster_lib/formats/jpeg2000_core/entropy/block_decoder.h"
#include "raster_lib/formats/jpeg2000_core/entropy/standard_block_encoder.h"

namespace ent = kxraster::formats::jpeg2000_core::entropy;

namespace {

std::vector<int32_t> random_block(std::mt19937& rng, size_t n, int max_bits, int zero_in = 3) {
  std::vector<int32_t> v(n);
  for (auto& x : v) {
    if (rng() % zero_in == 0) continue;
    const int b = int(rng() % (max_bits + 1));
    const int64_t m = b == 0 ? 0 : int64_t(rng() % (uint64_t(1) << b));
    x = int32_t(rng() & 1 ? -m : m);
  }
  return v;
}

ent::BlockSwitches quiet() { return ent::BlockSwitches{}; }

std::vector<int32_t> decode(const ent::StandardBlockCode& code, uint32_t w, uint32_t h, uint8_t orient,
                            const ent::BlockSwitches& sw, uint32_t flags = 0) {
  return ent::decode_block_standard_j2k_with_probe(code.data, w, h, code.num_planes, orient, flags, sw);
}

std::vector<int32_t> column_block(uint32_t w, uint32_t h, std::initializer_list<std::pair<size_t, int32_t>> set) {
  std::vector<int32_t> v(size_t(w) * h, 0);
  for (auto [i, x] : set) v[i] = x;
  return v;
}

}  // namespace

TEST(StandardBlockDecoder, DecodesStandardCodewordsOfEveryShapeAndOrientation) {
  std::mt19937 rng(109);
  const uint32_t sizes[][2] = {{1, 1}, {1, 7}, {7, 1}, {3, 3}, {4, 4}, {5, 9}, {16, 3}, {32, 32},
                               {64, 64}, {64, 16}, {13, 64}, {4, 5}, {8, 7}, {2, 64}};
  for (auto [w, h] : sizes) {
    for (uint8_t orient = 0; orient < 4; ++orient) {
      for (int density : {2, 3, 50}) {  // dense, typical, sparse (run mode)
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + " orient " + std::to_string(orient));
        const auto coeffs = random_block(rng, size_t(w) * h, 1 + int(rng() % 14), density);
        auto code = ent::encode_block_standard(coeffs, w, h, orient);
        ASSERT_TRUE(code.ok());
        ASSERT_EQ(decode(*code, w, h, orient, quiet()), coeffs);
      }
    }
  }
  // The most negative value and 31-bit magnitudes.
  const std::vector<int32_t> extreme = {INT32_MIN, INT32_MAX, -1, 0, 0, 0, 0, 1};
  auto code = ent::encode_block_standard(extreme, 2, 4, 0);
  ASSERT_TRUE(code.ok());
  EXPECT_EQ(code->num_planes, 32u);
  EXPECT_EQ(code->num_passes, 94u);
  EXPECT_EQ(decode(*code, 2, 4, 0, quiet()), extreme);
}

TEST(StandardBlockDecoder, RunModeSwitch) {
  std::mt19937 rng(5);
  // Sparse blocks use run-length coding; decoding them without run mode
  // reads the decisions differently. Blocks under four rows never use it.
  const auto sparse = random_block(rng, 16 * 16, 6, 40);
  auto code = ent::encode_block_standard(sparse, 16, 16, 0);
  ASSERT_TRUE(code.ok());
  ent::BlockSwitches off;
  off.run_mode = false;
  EXPECT_EQ(decode(*code, 16, 16, 0, quiet()), sparse);
  EXPECT_NE(decode(*code, 16, 16, 0, off), sparse);
  const auto flat = random_block(rng, 16 * 3, 6, 40);
  auto flat_code = ent::encode_block_standard(flat, 16, 3, 2);
  ASSERT_TRUE(flat_code.ok());
  EXPECT_EQ(decode(*flat_code, 16, 3, 2, off), flat);
}

TEST(StandardBlockDecoder, PassSkipFlags) {
  std::mt19937 rng(9);
  const auto coeffs = random_block(rng, 8 * 8, 8);
  auto code = ent::encode_block_standard(coeffs, 8, 8, 3);
  ASSERT_TRUE(code.ok());
  // Without the cleanup pass nothing ever becomes significant.
  EXPECT_EQ(decode(*code, 8, 8, 3, quiet(), ent::kSkipCleanupPass), std::vector<int32_t>(64, 0));
  // Skipping refinement leaves every sample with only its first 1-bit... or
  // decodes differently; either way it is not the block.
  EXPECT_NE(decode(*code, 8, 8, 3, quiet(), ent::kSkipRefinementPass), coeffs);
  // Empty data, empty block and zero planes are valid: zeros.
  EXPECT_EQ(ent::decode_block_standard_j2k_with_probe({}, 3, 2, 5, 0, 0, quiet()), std::vector<int32_t>(6, 0));
  EXPECT_TRUE(ent::decode_block_standard_j2k_with_probe(code->data, 0, 9, 5, 0, 0, quiet()).empty());
  EXPECT_EQ(ent::decode_block_standard_j2k_with_probe(code->data, 8, 8, 0, 0, 0, quiet()),
            std::vector<int32_t>(64, 0));
}

TEST(StandardBlockDecoder, SwitchesFromTheEnvironment) {
  const struct {
    const char* run;      // nullptr: unset
    const char* max;
    const char* list;
    bool want_run;
    uint64_t want_max;
    bool want_list;
  } cases[] = {
      {nullptr, nullptr, nullptr, true, 48, false},
      {"0", "", "1", false, 48, true},
      {"false", "+", "TRUE", false, 48, true},
      {"", "-", "yes", false, 48, false},
      {"TRUE", "12a", "0", true, 48, false},
      {"1", "99999999999999999999", "True", true, 48, true},
      {"\xff\xfe", "+7", nullptr, true, 7, false},  // not text: run mode stays on
      {"on", "0", nullptr, false, 0, false},
      {"true", "18446744073709551615", nullptr, true, 18446744073709551615ull, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.run ? c.run : "(unset)") + " / " + (c.max ? c.max : "(unset)"));
    auto set = [](const char* name, const char* v) { v ? setenv(name, v, 1) : unsetenv(name); };
    set("JPEG2000_STDJK_ENABLE_RUNMODE", c.run);
    set("JPEG2000_DEBUG_CL_SIG_STREAM_MAX", c.max);
    set("JPEG2000_DEBUG_CL_SIG_STREAM", c.list);
    set("JPEG2000_DEBUG_LL_CLEANUP_TRACE", c.list);
    const auto s = ent::BlockSwitches::from_environment();
    EXPECT_EQ(s.run_mode, c.want_run);
    EXPECT_EQ(s.sample_max, c.want_max);
    EXPECT_EQ(s.sample_list, c.want_list);
    EXPECT_EQ(s.ll_cleanup_trace, c.want_list);
  }
  unsetenv("JPEG2000_STDJK_ENABLE_RUNMODE");
  unsetenv("JPEG2000_DEBUG_CL_SIG_STREAM_MAX");
  unsetenv("JPEG2000_DEBUG_CL_SIG_STREAM");
  unsetenv("JPEG2000_DEBUG_LL_CLEANUP_TRACE");
}

// Standard-error texts of the fixture below, one macro per case.
#define GOLDEN_LL_RUN_ON \
  "[ll_cleanup_trace] bp=2 threshold=4 sp_sig=0 cl_sig=1 cl_eligible_pixels=5 cl_sig_decode_attempts=5 run_eligible_cols=3 run_agg_one_cols=1 run_mode_enabled=true\n" \
  "[ll_cleanup_trace] bp=1 threshold=2 sp_sig=0 cl_sig=0 cl_eligible_pixels=3 cl_sig_decode_attempts=3 run_eligible_cols=1 run_agg_one_cols=0 run_mode_enabled=true\n" \
  "[ll_cleanup_trace] bp=0 threshold=1 sp_sig=0 cl_sig=1 cl_eligible_pixels=3 cl_sig_decode_attempts=3 run_eligible_cols=1 run_agg_one_cols=1 run_mode_enabled=true\n"
#define GOLDEN_LL_RUN_OFF \
  "[ll_cleanup_trace] bp=2 threshold=4 sp_sig=0 cl_sig=4 cl_eligible_pixels=16 cl_sig_decode_attempts=16 run_eligible_cols=0 run_agg_one_cols=0 run_mode_enabled=false\n" \
  "[ll_cleanup_trace] bp=1 threshold=2 sp_sig=3 cl_sig=1 cl_eligible_pixels=4 cl_sig_decode_attempts=4 run_eligible_cols=0 run_agg_one_cols=0 run_mode_enabled=false\n" \
  "[ll_cleanup_trace] bp=0 threshold=1 sp_sig=3 cl_sig=0 cl_eligible_pixels=0 cl_sig_decode_attempts=0 run_eligible_cols=0 run_agg_one_cols=0 run_mode_enabled=false\n"
#define GOLDEN_TRACE_MAX12 \
  "[native_entropy_state][before_run_agg] bp=2 idx=0 ctx=17 a=0x8000 c=0x734F8000 ct=1 pos=1 cur=0x60\n" \
  "[native_entropy_state][after_run_agg] bp=2 idx=0 ctx=17 bit=0 a=0xEA7E c=0xE69F0000 ct=0 pos=1 cur=0x60\n" \
  "[native_symbol_trace][cleanup_run_agg] bp=2 idx=0 ctx=17 bit=0 x=0 y=0\n" \
  "[native_entropy_state][before_run_agg] bp=2 idx=1 ctx=17 a=0xEA7E c=0xE69F0000 ct=0 pos=1 cur=0x60\n" \
  "[native_entropy_state][after_run_agg] bp=2 idx=1 ctx=17 bit=1 a=0xA420 c=0x284F2000 ct=3 pos=2 cur=0x86\n" \
  "[native_symbol_trace][cleanup_run_agg] bp=2 idx=1 ctx=17 bit=1 x=1 y=0\n" \
  "[native_symbol_trace][cleanup_run_pos] bp=2 idx=1 ctx=18 run_pos=2 x=1 y=0\n" \
  "[native_entropy_state][before_cleanup_sym] bp=2 idx=13 ctx=3 a=0xAC02 c=0x29850000 ct=0 pos=2 cur=0x86\n" \
  "[native_entropy_state][after_cleanup_sym] bp=2 idx=13 ctx=3 bit=0 a=0xAC02 c=0x530AA000 ct=7 pos=3 cur=0xAF\n" \
  "[native_symbol_trace][cleanup] bp=2 idx=13 ctx=3 bit=0 x=1 y=3 use_rl=0\n" \
  "[native_entropy_state][before_cleanup_sym] bp=2 idx=2 ctx=0 a=0xAC02 c=0x530AA000 ct=7 pos=3 cur=0xAF\n" \
  "[native_entropy_state][after_cleanup_sym] bp=2 idx=2 ctx=0 bit=0 a=0xA6E1 c=0x530AA000 ct=7 pos=3 cur=0xAF\n" \
  "[cl_sig_stream][standard] w=4 h=4 num_bp=3 samples=[(2, 13, 3, 0), (2, 2, 0, 0), (2, 6, 1, 0), (2, 10, 5, 0), (2, 14, 1, 0), (1, 0, 0, 0), (1, 1, 0, 0), (1, 2, 0, 0), (0, 0, 0, 0), (0, 1, 0, 0), (0, 2, 0, 0)]\n"

// A 4 x 4 LL block holding 5 at (1, 2) and -1 at (3, 3).
TEST(StandardBlockDecoder, TraceLinesGolden) {
  const auto coeffs = column_block(4, 4, {{9, 5}, {15, -1}});
  auto code = ent::encode_block_standard(coeffs, 4, 4, 0);
  ASSERT_TRUE(code.ok());
  const struct {
    const char* name;
    bool run_mode;
    bool list;
    uint64_t max;
    bool ll;
    const char* golden;
  } cases[] = {
      {"ll summary, run mode on", true, false, 48, true, GOLDEN_LL_RUN_ON},
      // The block was coded with run mode: without it the decisions are read otherwise.
      {"ll summary, run mode off", false, false, 48, true, GOLDEN_LL_RUN_OFF},
      {"per-decision lines up to MAX", true, true, 12, false, GOLDEN_TRACE_MAX12},
      {"MAX 0: empty sample list, no lines", true, true, 0, false,
       "[cl_sig_stream][standard] w=4 h=4 num_bp=3 samples=[]\n"},
      {"no switches", true, false, 48, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ent::BlockSwitches sw;
    sw.run_mode = c.run_mode;
    sw.sample_list = c.list;
    sw.sample_max = c.max;
    sw.ll_cleanup_trace = c.ll;
    testing::internal::CaptureStderr();
    const auto out = decode(*code, 4, 4, 0, sw);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.golden);
    if (c.run_mode) {
      EXPECT_EQ(out, coeffs);
    }
  }
}

TEST(StandardBlockDecoder, BigBlockLinesAreTracedOnlyOnRequest) {
  std::mt19937 rng(64);
  auto coeffs = random_block(rng, 64 * 64, 9);
  coeffs[0] = 700;  // ten planes
  auto code = ent::encode_block_standard(coeffs, 64, 64, 1);
  ASSERT_TRUE(code.ok());
  ASSERT_EQ(code->num_planes, 10u);
  // Without a switch a decode is silent, however deep the block.
  testing::internal::CaptureStderr();
  ASSERT_EQ(decode(*code, 64, 64, 1, quiet()), coeffs);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

  ent::BlockSwitches traced = quiet();
  traced.ll_cleanup_trace = true;
  testing::internal::CaptureStderr();
  const auto out = decode(*code, 64, 64, 1, traced);
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_EQ(out, coeffs);
  auto list = [&](size_t from) {
    std::string s = "[";
    for (size_t i = from; i < from + 8; ++i) s += (i > from ? ", " : "") + std::to_string(coeffs[i]);
    return s + "]";
  };
  // Three plane lines (p = 9, 8, 7), then the two coefficient lines, among
  // the cleanup lines the switch also asks for.
  std::vector<std::string> lines;
  for (size_t a = 0, b; (b = err.find('\n', a)) != std::string::npos; a = b + 1) {
    const std::string line = err.substr(a, b - a);
    if (line.rfind("[decode_", 0) == 0) lines.push_back(line);
  }
  ASSERT_EQ(lines.size(), 5u) << err;
  for (int k = 0; k < 3; ++k)
    EXPECT_EQ(lines[k].rfind("[decode_block_stdjk] bp=" + std::to_string(9 - k) + " threshold=" +
                                 std::to_string(1 << (9 - k)) + " sp_sig=", 0),
              0u) << lines[k];
  EXPECT_EQ(lines[3], "[decode_stdjk_result] coeff[0..8]: " + list(0));
  EXPECT_EQ(lines[4], "[decode_stdjk_result] coeff[64..72]: " + list(64));

  // Nine planes, or a 64 x 32 block: no such line even when asked.
  testing::internal::CaptureStderr();
  (void)ent::decode_block_standard_j2k_with_probe(code->data, 64, 64, 9, 1, 0, traced);
  (void)ent::decode_block_standard_j2k_with_probe(code->data, 64, 32, 10, 1, 0, traced);
  EXPECT_EQ(testing::internal::GetCapturedStderr().find("[decode_"), std::string::npos);
}

TEST(StandardBlockDecoder, ProbeLinesFollowTheirConditions) {
  std::mt19937 rng(33);
  const auto coeffs = random_block(rng, 12 * 12, 5, 4);
  auto code = ent::encode_block_standard(coeffs, 12, 12, 2);
  ASSERT_TRUE(code.ok());
  ent::BlockSwitches sw;
  sw.sample_list = true;
  sw.sample_max = 100000;
  testing::internal::CaptureStderr();
  EXPECT_EQ(decode(*code, 12, 12, 2, sw), coeffs);
  const std::string err = testing::internal::GetCapturedStderr();
  const std::string top = "bp=" + std::to_string(code->num_planes - 1) + " ";
  size_t state = 0, cleanup_below_top = 0;
  for (size_t a = 0, b; (b = err.find('\n', a)) != std::string::npos; a = b + 1) {
    const std::string line = err.substr(a, b - a);
    if (line.rfind("[native_entropy_state][", 0) == 0 && line.find("_cleanup_sym]") != std::string::npos) {
      ++state;
      EXPECT_NE(line.find(top), std::string::npos) << line;  // only in the top plane
      const auto idx = std::stoul(line.substr(line.find("idx=") + 4));
      EXPECT_LE(idx, 32u) << line;
    }
    if (line.rfind("[native_symbol_trace][cleanup] ", 0) == 0 && line.find(top) == std::string::npos)
      ++cleanup_below_top;
  }
  EXPECT_GT(state, 0u);
  EXPECT_GT(cleanup_below_top, 0u);

  // With the cleanup pass skipped nothing becomes significant, and the plane
  // summary is still printed for every plane.
  sw = ent::BlockSwitches{};
  sw.ll_cleanup_trace = true;
  testing::internal::CaptureStderr();
  EXPECT_EQ(ent::decode_block_standard_j2k_with_probe(code->data, 12, 12, 2, 2, ent::kSkipCleanupPass, sw),
            std::vector<int32_t>(144, 0));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[ll_cleanup_trace] bp=1 threshold=2 sp_sig=0 cl_sig=0 cl_eligible_pixels=0 cl_sig_decode_attempts=0 "
            "run_eligible_cols=0 run_agg_one_cols=0 run_mode_enabled=true\n"
            "[ll_cleanup_trace] bp=0 threshold=1 sp_sig=0 cl_sig=0 cl_eligible_pixels=0 cl_sig_decode_attempts=0 "
            "run_eligible_cols=0 run_agg_one_cols=0 run_mode_enabled=true\n");
}

TEST(StandardBlockDecoder, StopsAfterTheCodingPassesReceived) {
  // A block truncated after whole planes decodes to the coefficients with
  // their lower planes cleared, not to what implied 0xFF bytes would give.
  std::mt19937 rng(171);
  const auto coeffs = random_block(rng, 20 * 13, 9, 4);
  auto code = ent::encode_block_standard(coeffs, 20, 13, 3);
  ASSERT_TRUE(code.ok());
  const uint32_t planes = code->num_planes;
  std::vector<int32_t> out(coeffs.size());
  for (uint32_t kept = 1; kept <= planes; ++kept) {
    SCOPED_TRACE(kept);
    const uint32_t passes = 1 + 3 * (kept - 1);
    EXPECT_EQ(ent::decode_block_standard_j2k_into(code->data, 20, 13, planes, 3, 0, quiet(), out, passes), passes);
    const uint32_t drop = planes - kept;
    for (size_t i = 0; i < coeffs.size(); ++i) {
      const uint32_t m = (coeffs[i] < 0 ? 0u - uint32_t(coeffs[i]) : uint32_t(coeffs[i])) >> drop << drop;
      ASSERT_EQ(out[i], coeffs[i] < 0 ? -int32_t(m) : int32_t(m)) << i;
    }
  }
  EXPECT_EQ(ent::decode_block_standard_j2k_into(code->data, 20, 13, planes, 3, 0, quiet(), out, 1000),
            3 * planes - 2);
  EXPECT_EQ(out, coeffs);
}
