// Decodes every component of a JPEG 2000 codestream with the standard packet
// decoder and prints the wall time and a checksum. Built and run by
// bench/jpeg2000_decode.py, which times opj_decompress on the same files.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "raster_lib/formats/jpeg2000_core/reader/geo_jp2.h"
#include "raster_lib/formats/jpeg2000_core/reader/packet_decoder.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s file.j2k\n", argv[0]);
    return 2;
  }
  namespace j2k = kxraster::formats::jpeg2000_core;
  const auto t0 = std::chrono::steady_clock::now();
  auto image = j2k::GeoJp2::open(argv[1]);
  if (!image.ok()) {
    std::fprintf(stderr, "%s\n", image.error().text().c_str());
    return 1;
  }
  uint64_t sum = 0;
  for (uint64_t c = 0; c < image->siz.components.size(); ++c) {
    auto plane = j2k::decode_component_proper(*image, c);
    if (!plane.ok()) {
      std::fprintf(stderr, "%s\n", plane.error().text().c_str());
      return 1;
    }
    for (int32_t v : *plane) sum += static_cast<uint32_t>(v);
  }
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("seconds %.4f\nchecksum %llu\n", s, static_cast<unsigned long long>(sum));
  return 0;
}
