// Random reads of a remote object through the HTTP range reader: requests,
// bytes fetched against the bytes asked for, and time. Built and run by
// bench/range_reader.py, which also serves the object on loopback.
//
// usage: range_reader_bench URL READS READ_SIZE SEED BATCH
//   BATCH 0: plain reads; BATCH k > 0: every k reads are announced with one
//   prefetch first, as a tiled-image reader does for the tiles of a window.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "core/range_reader.h"

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: %s URL READS READ_SIZE SEED BATCH\n", argv[0]);
    return 2;
  }
  const std::string url = argv[1];
  const int reads = std::atoi(argv[2]);
  const uint64_t read_size = std::strtoull(argv[3], nullptr, 10);
  const unsigned seed = static_cast<unsigned>(std::atoi(argv[4]));
  const int batch = std::atoi(argv[5]);

  const auto t0 = std::chrono::steady_clock::now();
  auto opened = gorvex::http::RangeReader::open(gorvex::http::Remote::http(url));
  if (!opened.ok()) {
    std::fprintf(stderr, "%s\n", opened.error().text().c_str());
    return 1;
  }
  gorvex::http::RangeReader reader = std::move(opened).value();
  std::mt19937_64 rng(seed);
  std::uniform_int_distribution<uint64_t> pick(0, reader.size() - read_size);
  std::vector<uint64_t> offsets(static_cast<size_t>(reads));
  for (auto& o : offsets) o = pick(rng);

  std::vector<uint8_t> buf(read_size);
  for (size_t i = 0; i < offsets.size(); ++i) {
    if (batch > 0 && i % static_cast<size_t>(batch) == 0) {
      std::vector<gorvex::Extent> next;
      for (size_t k = i; k < offsets.size() && k < i + static_cast<size_t>(batch); ++k)
        next.push_back({offsets[k], read_size});
      if (auto p = reader.prefetch(next); !p.ok()) {
        std::fprintf(stderr, "%s\n", p.error().text().c_str());
        return 1;
      }
    }
    reader.seek(offsets[i]);
    auto n = reader.read(buf);
    if (!n.ok() || *n != read_size) {
      std::fprintf(stderr, "read failed at %llu\n", static_cast<unsigned long long>(offsets[i]));
      return 1;
    }
  }
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  const auto stats = reader.stats();
  std::printf("requests %llu\nbytes %llu\nasked %llu\nblock_size %llu\nms %.2f\n",
              static_cast<unsigned long long>(stats.requests), static_cast<unsigned long long>(stats.bytes),
              static_cast<unsigned long long>(read_size * offsets.size()),
              static_cast<unsigned long long>(reader.block_size()), ms);
  return 0;
}
