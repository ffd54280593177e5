// Encodes a planar 8-bit raw image as a lossless JP2 file with GeoJp2Writer
// and prints the wall time of the encode (reading the raw file and
// interleaving it are not counted). Built and run by bench/jpeg2000_encode.py,
// which times opj_compress on the same samples.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "raster_lib/formats/jpeg2000_core/writer/geo_jp2_writer.h"

int main(int argc, char** argv) {
  if (argc < 6) {
    std::fprintf(stderr, "usage: %s planar.raw width height components out.jp2 [legacy]\n", argv[0]);
    return 2;
  }
  namespace j2k = kxraster::formats::jpeg2000_core;
  const uint32_t width = std::strtoul(argv[2], nullptr, 10), height = std::strtoul(argv[3], nullptr, 10);
  const auto components = static_cast<uint16_t>(std::strtoul(argv[4], nullptr, 10));
  const size_t n = size_t{width} * height;
  std::vector<uint8_t> planar(n * components);
  std::FILE* f = std::fopen(argv[1], "rb");
  if (!f || std::fread(planar.data(), 1, planar.size(), f) != planar.size()) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 1;
  }
  std::fclose(f);
  std::vector<uint8_t> interleaved(planar.size());
  for (size_t c = 0; c < components; ++c)
    for (size_t p = 0; p < n; ++p) interleaved[p * components + c] = planar[c * n + p];

  j2k::GeoJp2Writer w;
  w.width = width;
  w.height = height;
  w.components = components;
  w.color_space = components == 3 ? j2k::ColorSpace::Srgb : components == 1 ? j2k::ColorSpace::Greyscale
                                                                             : j2k::ColorSpace::MultiBand;
  w.compression = j2k::CompressionMode::lossless();
  w.decomp_levels = 5;
  if (argc > 6 && std::string(argv[6]) == "legacy") w.layout = j2k::CodestreamLayout::LegacySingleBlock;
  const auto t0 = std::chrono::steady_clock::now();
  auto r = w.write_u8(argv[5], interleaved);
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (!r.ok()) {
    std::fprintf(stderr, "%s\n", r.error().text().c_str());
    return 1;
  }
  std::printf("seconds %.4f\n", s);
  return 0;
}
