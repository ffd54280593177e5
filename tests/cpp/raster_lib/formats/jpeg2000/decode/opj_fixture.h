// Fixtures made by OpenJPEG's command-line encoder, and its decoder's samples
// as the reference, for the standard decoding tests. Images are synthetic
// (gradients, edges and noise) written as planar raw samples.
#pragma once

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "support/file_io.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"

namespace jp2_fixture {

struct ImageSpec {
  uint32_t width = 64, height = 48, components = 1, bits = 8;
  bool is_signed = false;
  uint32_t seed = 1;
};

// Planar samples, component after component, each within the sample range.
inline std::vector<int32_t> make_samples(const ImageSpec& s) {
  std::mt19937 rng(s.seed);
  const int64_t lo = s.is_signed ? -(int64_t{1} << (s.bits - 1)) : 0;
  const int64_t hi = s.is_signed ? (int64_t{1} << (s.bits - 1)) - 1 : (int64_t{1} << s.bits) - 1;
  const int64_t span = hi - lo;
  std::vector<int32_t> out;
  out.reserve(size_t{s.width} * s.height * s.components);
  for (uint32_t c = 0; c < s.components; ++c) {
    std::uniform_int_distribution<int64_t> noise(0, std::max<int64_t>(1, span / 16));
    for (uint32_t y = 0; y < s.height; ++y)
      for (uint32_t x = 0; x < s.width; ++x) {
        int64_t v = lo + (span * ((x * (c + 1) + 3 * y) % (s.width + s.height))) / (s.width + s.height);
        if ((x / 7 + y / 5 + c) % 3 == 0) v = hi - (v - lo);  // edges
        v += noise(rng) - span / 32;
        out.push_back(static_cast<int32_t>(std::clamp(v, lo, hi)));
      }
  }
  return out;
}

// OpenJPEG's raw layout: one byte per sample up to 8 bits, else two bytes,
// big-endian when read by the encoder and little-endian when written by the
// decoder; signed samples as two's complement of their bit depth.
inline std::vector<uint8_t> to_raw(const std::vector<int32_t>& v, uint32_t bits) {
  std::vector<uint8_t> out;
  for (int32_t x : v) {
    const uint32_t u = static_cast<uint32_t>(x);
    if (bits > 8) out.push_back(static_cast<uint8_t>(u >> 8));
    out.push_back(static_cast<uint8_t>(u));
  }
  return out;
}

inline std::vector<int32_t> from_raw(const std::vector<uint8_t>& raw, uint32_t bits, bool is_signed) {
  std::vector<int32_t> out;
  const size_t step = bits > 8 ? 2 : 1;
  for (size_t i = 0; i + step <= raw.size(); i += step) {
    uint32_t u = step == 2 ? (uint32_t{raw[i + 1]} << 8 | raw[i]) : raw[i];
    // Signed samples come as two's complement of the sample's own width.
    u &= (1u << bits) - 1;
    int32_t v = static_cast<int32_t>(u);
    if (is_signed && (u >> (bits - 1)) & 1) v -= static_cast<int32_t>(1u << bits);
    out.push_back(v);
  }
  return out;
}

inline bool tools_present() {
  gorvex_test::RunOptions o;
  o.timeout_s = 30;
  o.quiet = true;
  return gorvex_test::run_program_status({"opj_compress", "-h"}, o).started &&
         gorvex_test::run_program_status({"opj_decompress", "-h"}, o).started;
}

struct Fixture {
  std::string codestream;        // path of the encoded file
  std::vector<int32_t> original;  // planar
  std::vector<int32_t> reference; // opj_decompress's planar samples
};

// Encodes the synthetic image with opj_compress `args` into `dir`, and
// decodes it back with opj_decompress. Nothing when a tool fails.
inline std::optional<Fixture> make_fixture(const std::string& dir, const std::string& name, const ImageSpec& s,
                                           const std::vector<std::string>& args, const std::string& ext = ".j2k") {
  Fixture f;
  f.original = make_samples(s);
  const std::string raw = dir + "/" + name + ".raw";
  if (!gorvex_test::write_bytes(raw, to_raw(f.original, s.bits))) return std::nullopt;
  f.codestream = dir + "/" + name + ext;
  std::vector<std::string> enc{"opj_compress", "-i", raw, "-o", f.codestream, "-F",
                               std::to_string(s.width) + "," + std::to_string(s.height) + "," +
                                   std::to_string(s.components) + "," + std::to_string(s.bits) + "," +
                                   (s.is_signed ? "s" : "u")};
  enc.insert(enc.end(), args.begin(), args.end());
  gorvex_test::RunOptions o;
  o.timeout_s = 120;
  o.quiet = true;
  if (!gorvex_test::run_program(enc, o)) return std::nullopt;
  const std::string out = dir + "/" + name + ".out.raw";
  if (!gorvex_test::run_program({"opj_decompress", "-i", f.codestream, "-o", out}, o)) return std::nullopt;
  f.reference = from_raw(gorvex_test::read_bytes(out), s.bits, s.is_signed);
  return f;
}

}  // namespace jp2_fixture
