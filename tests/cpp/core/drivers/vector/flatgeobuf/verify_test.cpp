#include "core/drivers/vector/flatgeobuf/verify.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "vector_lib/flatgeobuf/flatgeobuf_generated.h"

namespace {

namespace fgb = kxvector::flatgeobuf::fb;
using gorvex::drivers::flatgeobuf::feature_shown_valid;

// The library's verdict, with the reader's options.
bool library_verifies(const std::vector<uint8_t>& buf) {
  flatbuffers::Verifier::Options opt;
  opt.max_depth = 64;
  opt.max_tables = 0xFFFFFFFFu;
  flatbuffers::Verifier v(buf.data(), buf.size(), opt);
  return v.VerifySizePrefixedBuffer<fgb::Feature>(nullptr);
}

// The check reads the buffer at an 8-byte aligned start, as the reader gives it.
bool shown(const std::vector<uint8_t>& buf) {
  std::vector<uint64_t> store((buf.size() + 7) / 8);
  if (!buf.empty()) std::memcpy(store.data(), buf.data(), buf.size());
  return feature_shown_valid({reinterpret_cast<const uint8_t*>(store.data()), buf.size()});
}

std::vector<uint8_t> built(const std::function<void(flatbuffers::FlatBufferBuilder&)>& make) {
  flatbuffers::FlatBufferBuilder b;
  make(b);
  return {b.GetBufferPointer(), b.GetBufferPointer() + b.GetSize()};
}

flatbuffers::Offset<fgb::Geometry> polygon(flatbuffers::FlatBufferBuilder& b, bool z) {
  const auto ends = b.CreateVector(std::vector<uint32_t>{4, 8});
  const auto xy = b.CreateVector(std::vector<double>{0, 0, 4, 0, 4, 4, 0, 0, 1, 1, 2, 1, 2, 2, 1, 1});
  const auto zs = z ? b.CreateVector(std::vector<double>(8, 1.5)) : 0;
  return fgb::CreateGeometry(b, ends, xy, zs, 0, 0, 0, fgb::GeometryType::Polygon);
}

flatbuffers::Offset<flatbuffers::Vector<uint8_t>> properties(flatbuffers::FlatBufferBuilder& b) {
  return b.CreateVector(std::vector<uint8_t>{0, 0, 7, 0, 0, 0, 1, 0, 3, 0, 0, 0, 'a', 'b', 'c'});
}

struct Shape {
  const char* name;
  std::vector<uint8_t> bytes;
  bool shown;  // whether the one-pass check decides it, rather than the library
};

std::vector<Shape> shapes() {
  return {
      {"point and properties", built([](auto& b) {
         const auto xy = b.CreateVector(std::vector<double>{1.5, -2.5});
         const auto p = properties(b);
         b.FinishSizePrefixed(fgb::CreateFeature(b, fgb::CreateGeometry(b, 0, xy), p));
       }), true},
      {"polygon with z", built([](auto& b) { b.FinishSizePrefixed(fgb::CreateFeature(b, polygon(b, true))); }), true},
      {"multipolygon of parts, nested", built([](auto& b) {
         std::vector<flatbuffers::Offset<fgb::Geometry>> inner = {polygon(b, false), polygon(b, false)};
         const auto in = b.CreateVector(inner);
         const auto nested = fgb::CreateGeometry(b, 0, 0, 0, 0, 0, 0, fgb::GeometryType::GeometryCollection, in);
         std::vector<flatbuffers::Offset<fgb::Geometry>> outer = {polygon(b, true), nested};
         const auto out = b.CreateVector(outer);
         const auto p = properties(b);
         b.FinishSizePrefixed(fgb::CreateFeature(
             b, fgb::CreateGeometry(b, 0, 0, 0, 0, 0, 0, fgb::GeometryType::GeometryCollection, out), p));
       }), true},
      {"measures and times", built([](auto& b) {
         const auto xy = b.CreateVector(std::vector<double>{0, 0, 1, 1});
         const auto m = b.CreateVector(std::vector<double>{3, 4});
         const auto t = b.CreateVector(std::vector<double>{5, 6});
         const auto tm = b.CreateVector(std::vector<uint64_t>{7, 8});
         b.FinishSizePrefixed(fgb::CreateFeature(b, fgb::CreateGeometry(b, 0, xy, 0, m, t, tm)));
       }), true},
      {"no geometry, no properties", built([](auto& b) { b.FinishSizePrefixed(fgb::CreateFeature(b)); }), true},
      {"its own columns", built([](auto& b) {
         std::vector<flatbuffers::Offset<fgb::Column>> cols = {fgb::CreateColumnDirect(b, "a", fgb::ColumnType::Int)};
         const auto c = b.CreateVector(cols);
         b.FinishSizePrefixed(fgb::CreateFeature(b, 0, properties(b), c));
       }), false},
  };
}

TEST(FlatGeobufVerify, DecidesWellFormedFeaturesAsTheLibraryDoes) {
  for (const Shape& s : shapes()) {
    EXPECT_TRUE(library_verifies(s.bytes)) << s.name;
    EXPECT_EQ(shown(s.bytes), s.shown) << s.name;
  }
}

// Damaged copies of every shape (bytes changed at random, cut short with the
// size prefix rewritten, offsets pointed elsewhere): whatever the check shows
// valid, the library's verifier passes too, and most of what the library
// passes the check decides itself.
TEST(FlatGeobufVerify, ShowsNothingValidThatTheLibraryRefuses) {
  std::mt19937_64 rng(20261216);
  size_t library_passed = 0, both_passed = 0;
  for (const Shape& s : shapes()) {
    for (int k = 0; k < 20000; ++k) {
      std::vector<uint8_t> b = s.bytes;
      switch (k % 3) {
        case 0:
          for (int n = 1 + static_cast<int>(rng() % 3); n-- > 0;) b[4 + rng() % (b.size() - 4)] = static_cast<uint8_t>(rng());
          break;
        case 1: {
          b.resize(4 + rng() % (b.size() - 3));
          const uint32_t len = static_cast<uint32_t>(b.size() - 4);
          std::memcpy(b.data(), &len, 4);
          break;
        }
        default: {
          // A small change to one 32-bit word: offsets and lengths just past their bounds.
          const size_t at = 4 + 4 * (rng() % ((b.size() - 4) / 4));
          uint32_t v;
          std::memcpy(&v, b.data() + at, 4);
          v += static_cast<uint32_t>(static_cast<int>(rng() % 17) - 8);
          std::memcpy(b.data() + at, &v, 4);
        }
      }
      const bool lib = library_verifies(b), ours = shown(b);
      if (ours) ASSERT_TRUE(lib) << s.name << " case " << k;
      library_passed += lib;
      both_passed += lib && ours;
    }
  }
  EXPECT_GT(library_passed, 10000u);
  EXPECT_GT(both_passed, library_passed * 3 / 4);
}

}  // namespace
