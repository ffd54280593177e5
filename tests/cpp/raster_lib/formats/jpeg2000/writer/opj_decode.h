// Decoding a codestream with OpenJPEG's command-line decoder for the writer
// tests: the samples come back through PGX files (one per component, up to
// 32 bits per sample), so deep signed components are compared exactly.
#pragma once

#include <cstdint>
#include <optional>
#include <cstdio>
#include <string>
#include <vector>

#include "support/file_io.h"
#include "support/subprocess.h"

namespace jp2_writer_test {

inline bool opj_decompress_present() {
  gorvex_test::RunOptions o;
  o.timeout_s = 30;
  o.quiet = true;
  return gorvex_test::run_program_status({"opj_decompress", "-h"}, o).started;
}

// One PGX file: "PG ML +|- bits width height\n", then big-endian samples of
// 1, 2 or 4 bytes.
inline std::optional<std::vector<int32_t>> read_pgx(const std::string& path, uint32_t width, uint32_t height) {
  const std::vector<uint8_t> bytes = gorvex_test::read_bytes(path);
  size_t eol = 0;
  while (eol < bytes.size() && bytes[eol] != '\n') ++eol;
  if (eol >= bytes.size()) return std::nullopt;
  const std::string header(bytes.begin(), bytes.begin() + static_cast<long>(eol));
  char endian[3] = {}, sign = 0;
  unsigned bits = 0, w = 0, h = 0;
  // The sign may stand apart from the depth or touch it.
  if (std::sscanf(header.c_str(), "PG %2s %c %u %u %u", endian, &sign, &bits, &w, &h) != 5 || w != width ||
      h != height || bits == 0 || bits > 32)
    return std::nullopt;
  const bool is_signed = sign == '-';
  const bool big = std::string(endian) == "ML";
  const size_t step = bits <= 8 ? 1 : bits <= 16 ? 2 : 4;
  const size_t n = size_t{width} * height;
  if (bytes.size() < eol + 1 + n * step) return std::nullopt;
  std::vector<int32_t> out(n);
  const uint8_t* p = bytes.data() + eol + 1;
  for (size_t i = 0; i < n; ++i, p += step) {
    uint32_t u = 0;
    for (size_t k = 0; k < step; ++k) u |= uint32_t{p[big ? k : step - 1 - k]} << (8 * (step - 1 - k));
    int64_t v = u;
    if (is_signed && step < 4 && (u >> (8 * step - 1)) & 1) v -= int64_t{1} << (8 * step);
    out[i] = static_cast<int32_t>(v);
  }
  return out;
}

// Planar samples of every component as opj_decompress reads `codestream`
// (written to `dir`); nothing when the decoder fails.
inline std::optional<std::vector<std::vector<int32_t>>> opj_decode(const std::string& dir, const std::string& name,
                                                                    const std::vector<uint8_t>& codestream,
                                                                    uint32_t width, uint32_t height,
                                                                    uint32_t components) {
  const std::string in = dir + "/" + name + ".j2k";
  if (!gorvex_test::write_bytes(in, codestream)) return std::nullopt;
  gorvex_test::RunOptions o;
  o.timeout_s = 120;
  o.quiet = true;
  if (!gorvex_test::run_program({"opj_decompress", "-i", in, "-o", dir + "/" + name + ".pgx"}, o)) return std::nullopt;
  std::vector<std::vector<int32_t>> planes;
  for (uint32_t c = 0; c < components; ++c) {
    // One file per component, numbered even when there is only one.
    auto plane = read_pgx(dir + "/" + name + "_" + std::to_string(c) + ".pgx", width, height);
    if (!plane) return std::nullopt;
    planes.push_back(std::move(*plane));
  }
  return planes;
}

}  // namespace jp2_writer_test
