// Reads a JPEG 2000 file into a raster through formats::jpeg2000::read
// (every component decoded, the colour transform undone, samples clamped and
// laid out band by band) and prints the wall time and a checksum. Built and
// run by bench/jpeg2000_read.py, which times opj_decompress on the same files.
#include <chrono>
#include <cstdio>
#include <string>

#include "raster_lib/formats/jpeg2000/jpeg2000.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s file.jp2\n", argv[0]);
    return 2;
  }
  const auto t0 = std::chrono::steady_clock::now();
  auto raster = kxraster::formats::jpeg2000::read(argv[1]);
  if (!raster.ok()) {
    std::fprintf(stderr, "%s\n", raster.error().text().c_str());
    return 1;
  }
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  uint64_t sum = 0;
  const size_t n = raster->cols * raster->rows * raster->bands;
  for (size_t i = 0; i < n; ++i) sum += static_cast<uint64_t>(raster->data.get_f64(i));
  std::printf("seconds %.4f\nchecksum %llu\n", s, static_cast<unsigned long long>(sum));
  return 0;
}
