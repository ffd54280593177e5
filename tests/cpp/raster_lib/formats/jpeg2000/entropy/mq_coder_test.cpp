#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "raster_lib/formats/jpeg2000_core/entropy/mq_coder.h"

namespace ent = kxraster::formats::jpeg2000_core::entropy;

TEST(MqStates, MatchT800TableC2) {
  // Qe, NMPS, NLPS, SWITCH for states 0..46.
  const uint32_t table[47][4] = {
      {0x5601, 1, 1, 1},   {0x3401, 2, 6, 0},   {0x1801, 3, 9, 0},   {0x0AC1, 4, 12, 0},  {0x0521, 5, 29, 0},
      {0x0221, 38, 33, 0}, {0x5601, 7, 6, 1},   {0x5401, 8, 14, 0},  {0x4801, 9, 14, 0},  {0x3801, 10, 14, 0},
      {0x3001, 11, 17, 0}, {0x2401, 12, 18, 0}, {0x1C01, 13, 20, 0}, {0x1601, 29, 21, 0}, {0x5601, 15, 14, 1},
      {0x5401, 16, 14, 0}, {0x5101, 17, 15, 0}, {0x4801, 18, 16, 0}, {0x3801, 19, 17, 0}, {0x3401, 20, 18, 0},
      {0x3001, 21, 19, 0}, {0x2801, 22, 19, 0}, {0x2401, 23, 20, 0}, {0x2201, 24, 21, 0}, {0x1C01, 25, 22, 0},
      {0x1801, 26, 23, 0}, {0x1601, 27, 24, 0}, {0x1401, 28, 25, 0}, {0x1201, 29, 26, 0}, {0x1101, 30, 27, 0},
      {0x0AC1, 31, 28, 0}, {0x09C1, 32, 29, 0}, {0x08A1, 33, 30, 0}, {0x0521, 34, 31, 0}, {0x0441, 35, 32, 0},
      {0x02A1, 36, 33, 0}, {0x0221, 37, 34, 0}, {0x0141, 38, 35, 0}, {0x0111, 39, 36, 0}, {0x0085, 40, 37, 0},
      {0x0049, 41, 38, 0}, {0x0025, 42, 39, 0}, {0x0015, 43, 40, 0}, {0x0009, 44, 41, 0}, {0x0005, 45, 42, 0},
      {0x0001, 45, 43, 0}, {0x5601, 46, 46, 0},
  };
  for (int i = 0; i < 47; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(ent::kMqStates[i].qe, table[i][0]);
    EXPECT_EQ(ent::kMqStates[i].nmps, table[i][1]);
    EXPECT_EQ(ent::kMqStates[i].nlps, table[i][2]);
    EXPECT_EQ(ent::kMqStates[i].switch_, table[i][3]);
  }
  const auto std_init = ent::standard_initial_contexts();
  for (int c = 0; c < 19; ++c) {
    EXPECT_EQ(std_init[c].state, c == 0 ? 4 : c == 17 ? 3 : c == 18 ? 46 : 0) << c;
    EXPECT_EQ(std_init[c].mps, 0) << c;
    EXPECT_EQ(ent::own_initial_contexts()[c].state, 0) << c;
  }
}

namespace {

struct Decision {
  int bit;
  int ctx;
};

// Decisions whose per-context bias varies so that contexts walk deep into the
// state table, flip their MPS and produce carries and 0xFF bytes.
std::vector<Decision> random_decisions(std::mt19937& rng, size_t n) {
  std::uniform_int_distribution<int> ctx_dist(0, 18);
  double bias[19];
  std::uniform_real_distribution<double> u(0.0, 1.0);
  for (double& b : bias) b = u(rng) < 0.3 ? u(rng) : (u(rng) < 0.5 ? 0.002 : 0.998);
  std::vector<Decision> out(n);
  for (auto& d : out) {
    d.ctx = ctx_dist(rng);
    if (u(rng) < 0.001) bias[d.ctx] = 1.0 - bias[d.ctx];  // drift: the MPS sense has to switch
    d.bit = u(rng) < bias[d.ctx] ? 1 : 0;
  }
  return out;
}

void expect_codeword_rules(const std::vector<uint8_t>& cw) {
  if (!cw.empty()) {
    EXPECT_NE(cw.back(), 0xFF);
  }
  for (size_t i = 0; i + 1 < cw.size(); ++i) {
    if (cw[i] == 0xFF) {
      ASSERT_LE(cw[i + 1], 0x8F) << "byte " << i + 1;
    }
  }
}

}  // namespace

TEST(MqCoder, RandomSequencesRoundTripOverAllContexts) {
  std::mt19937 rng(2026);
  const ent::MqContexts inits[2] = {ent::own_initial_contexts(), ent::standard_initial_contexts()};
  size_t ff_seen = 0;
  for (int trial = 0; trial < 400; ++trial) {
    const size_t n = trial < 20 ? size_t(trial) : size_t(rng() % 20000);
    const auto seq = random_decisions(rng, n);
    const auto& init = inits[trial % 2];
    ent::MqEncoder enc(init);
    for (const auto& d : seq) enc.encode(d.bit, d.ctx);
    const auto cw = enc.flush();
    expect_codeword_rules(cw);
    for (uint8_t b : cw) ff_seen += b == 0xFF;

    ent::MqDecoder dec(cw, init);
    for (size_t i = 0; i < seq.size(); ++i)
      ASSERT_EQ(dec.decode(seq[i].ctx), seq[i].bit) << "trial " << trial << " decision " << i;
  }
  EXPECT_GT(ff_seen, 0u) << "the sequences never exercised bit stuffing";
}

TEST(MqCoder, EncoderTerminationCases) {
  // No decision: the T.800 termination of an empty codeword.
  EXPECT_EQ(ent::MqEncoder(ent::own_initial_contexts()).flush(), (std::vector<uint8_t>{0xFF, 0x7F}));
  // Four MPS decisions in a fresh state-0 context: one byte, no placeholder in front.
  ent::MqEncoder enc(ent::own_initial_contexts());
  for (int i = 0; i < 4; ++i) enc.encode(0, 18);
  EXPECT_EQ(enc.flush(), (std::vector<uint8_t>{0x7F}));
}

TEST(MqCoder, StateFortySixNeverAdapts) {
  std::mt19937 rng(7);
  ent::MqEncoder enc(ent::standard_initial_contexts());
  std::vector<int> bits(500);
  for (int& b : bits) b = int(rng() & 1);
  for (int b : bits) enc.encode(b, ent::kCtxUniform);
  EXPECT_EQ(enc.contexts()[ent::kCtxUniform].state, 46);
  EXPECT_EQ(enc.contexts()[ent::kCtxUniform].mps, 0);
  const auto cw = enc.flush();
  ent::MqDecoder dec(cw, ent::standard_initial_contexts());
  for (int b : bits) ASSERT_EQ(dec.decode(ent::kCtxUniform), b);
  EXPECT_EQ(dec.contexts()[ent::kCtxUniform].state, 46);
  EXPECT_EQ(dec.contexts()[ent::kCtxUniform].mps, 0);
}

TEST(MqDecoder, StartStatesAndImpliedOnes) {
  const auto init = ent::own_initial_contexts();
  struct Case {
    std::vector<uint8_t> data;
    uint32_t c;
    int32_t ct;
    size_t pos;
  } cases[] = {
      {{}, 0, 1, 0},                                                   // empty: all implied 0xFF
      {{0x12, 0x34}, ((0xEDu << 16) + 0xFF00u - (0x34u << 8)) << 7, 1, 1},
      {{0x12}, ((0xEDu << 16) + 0xFF00u - (0xFFu << 8)) << 7, 1, 1},   // missing second byte counts as 0xFF
      {{0xFF, 0x7F}, (0xFE00u - (0x7Fu << 9)) << 7, 0, 1},
      {{0xFF, 0x90}, 0, 1, 0},                                         // a marker is never consumed
      {{0xFF}, 0, 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.data));
    ent::MqDecoder d(c.data, init);
    EXPECT_EQ(d.a(), 0x8000u);
    EXPECT_EQ(d.c(), c.c);
    EXPECT_EQ(d.ct(), c.ct);
    EXPECT_EQ(d.position(), c.pos);
  }
  // FF 90 reads like the empty codeword, and a one-byte codeword like itself
  // followed by 0xFF; the marker byte is never consumed.
  std::mt19937 rng(3);
  std::vector<int> ctxs(3000);
  for (int& c : ctxs) c = int(rng() % 19);
  auto run = [&](std::vector<uint8_t> data) {
    ent::MqDecoder d(data, init);
    std::vector<int> out;
    for (int c : ctxs) out.push_back(d.decode(c));
    out.push_back(int(d.position()));
    return out;
  };
  auto empty = run({}), marker = run({0xFF, 0x90});
  EXPECT_EQ(marker, empty);
  EXPECT_EQ(marker.back(), 0);
  auto one = run({0x5A}), one_ff = run({0x5A, 0xFF});
  EXPECT_EQ(std::vector<int>(one.begin(), one.end() - 1), std::vector<int>(one_ff.begin(), one_ff.end() - 1));
}
