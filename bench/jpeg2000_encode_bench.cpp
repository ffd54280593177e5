// Encodes a raw pixel-interleaved 8-bit image as a lossless standard JPEG 2000
// codestream and writes it, printing the wall time (file read to file
// written). Built and run by bench/jpeg2000_encode.py, which times
// opj_compress on the same image.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "raster_lib/formats/jpeg2000_core/writer/geo_jp2_writer.h"
#include "raster_lib/formats/jpeg2000_core/writer/standard_codestream.h"

int main(int argc, char** argv) {
  if (argc < 6) {
    std::fprintf(stderr, "usage: %s in.raw width height components out.j2k\n", argv[0]);
    return 2;
  }
  namespace j2k = kxraster::formats::jpeg2000_core;
  const auto t0 = std::chrono::steady_clock::now();
  std::ifstream in(argv[1], std::ios::binary);
  const std::vector<uint8_t> raw((std::istreambuf_iterator<char>(in)), {});
  j2k::GeoJp2Writer w;
  w.width = static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10));
  w.height = static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10));
  w.components = static_cast<uint16_t>(std::strtoul(argv[4], nullptr, 10));
  w.bit_depth = 8;
  w.color_space = w.components == 3 ? j2k::ColorSpace::Srgb : j2k::ColorSpace::Greyscale;
  const std::vector<int32_t> samples(raw.begin(), raw.end());
  auto cs = j2k::encode_standard_codestream(w, samples);
  if (!cs.ok()) {
    std::fprintf(stderr, "%s\n", cs.error().text().c_str());
    return 1;
  }
  std::ofstream(argv[5], std::ios::binary).write(reinterpret_cast<const char*>(cs->data()),
                                                  static_cast<std::streamsize>(cs->size()));
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("seconds %.4f\nbytes %zu\n", s, cs->size());
  return 0;
}
