#include "core/drivers/zarr/codecs.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>

namespace gorvex::drivers::zarr {
namespace {

// One zlib or gzip member of `data` at level 6, as numcodecs writes them.
Bytes deflate_member(const Bytes& data, bool gzip) {
  z_stream zs{};
  EXPECT_EQ(deflateInit2(&zs, 6, Z_DEFLATED, gzip ? 16 + MAX_WBITS : MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  Bytes out(deflateBound(&zs, uLong(data.size())) + 32);
  zs.next_in = const_cast<Bytef*>(data.data());
  zs.avail_in = uInt(data.size());
  zs.next_out = out.data();
  zs.avail_out = uInt(out.size());
  EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

// Whole members inflate by one decoder and the rest by another; the two
// must give the same bytes, bounds and errors, whatever the member holds
// and whatever follows it.
TEST(ZarrInflate, EveryMemberAndBoundGivesTheSameAnswer) {
  std::mt19937 rng(3);
  Bytes data(100000), other(5000, 7);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>((i / 50) % 9 + rng() % 4);
  const Bytes zeros(1 << 20, 0);  // inflates over 1000-fold
  struct Case {
    const char* label;
    const Bytes* source;
    void (*edit)(Bytes& member, const Bytes& second);
    int64_t room;  // the bound relative to the source's size
    bool ok;
    bool more;
    size_t keep;  // bytes expected; 0: the whole source
  };
  const Case cases[] = {
      {"bound = size", &data, [](Bytes&, const Bytes&) {}, 0, true, false, 0},
      {"bound above size", &data, [](Bytes&, const Bytes&) {}, 1000, true, false, 0},
      {"bound below size", &data, [](Bytes&, const Bytes&) {}, -1, true, true, data.size() - 1},
      {"bound far below size", &data, [](Bytes&, const Bytes&) {}, -99990, true, true, 10},
      {"bytes after the member", &data, [](Bytes& m, const Bytes&) { m.insert(m.end(), {1, 2, 3}); }, 0, true, false, 0},
      {"a second member after it", &data, [](Bytes& m, const Bytes& s) { m.insert(m.end(), s.begin(), s.end()); }, 0,
       true, false, 0},
      // The last trailer byte: Adler-32's in zlib, the length's in gzip.
      {"trailer wrong", &data, [](Bytes& m, const Bytes&) { m.back() ^= 1; }, 0, false, false, 0},
      {"trailer wrong, room to spare", &data, [](Bytes& m, const Bytes&) { m.back() ^= 1; }, 1000, false, false, 0},
      {"cut in half", &data, [](Bytes& m, const Bytes&) { m.resize(m.size() / 2); }, 0, false, false, 0},
      {"over 1000-fold", &zeros, [](Bytes&, const Bytes&) {}, 0, true, false, 0},
      {"over 1000-fold, bound below", &zeros, [](Bytes&, const Bytes&) {}, -(1 << 19), true, true, 1 << 19},
  };
  for (bool gzip : {false, true}) {
    const Bytes second = deflate_member(other, gzip);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(gzip ? "gzip, " : "zlib, ") + c.label);
      Bytes member = deflate_member(*c.source, gzip);
      c.edit(member, second);
      const uint64_t limit = uint64_t(int64_t(c.source->size()) + c.room);
      auto r = inflate_bounded(member.data(), member.size(), gzip, limit);
      ASSERT_EQ(r.ok(), c.ok);
      if (!c.ok) continue;
      EXPECT_EQ(r->more, c.more);
      const size_t keep = c.keep ? c.keep : c.source->size();
      ASSERT_EQ(r->bytes.size(), keep);
      EXPECT_TRUE(std::equal(r->bytes.begin(), r->bytes.end(), c.source->begin()));
    }
  }
}

}  // namespace
}  // namespace gorvex::drivers::zarr
