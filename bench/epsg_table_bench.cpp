// Load cost of the embedded EPSG table: decompression plus indexing, and the
// first lookups. Built and run by bench/epsg_table.py.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/crs/epsg.h"

using Clock = std::chrono::steady_clock;

static double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

int main(int argc, char** argv) {
  int repeats = argc > 1 ? std::atoi(argv[1]) : 20;
  namespace epsg = gorvex::crs::epsg;

  // First use in the process, as a caller sees it.
  auto t0 = Clock::now();
  const epsg::Table& table = epsg::table();
  double first = ms_since(t0);
  t0 = Clock::now();
  const epsg::Entry* bng = epsg::get(27700);
  const epsg::Entry* wgs = epsg::get(4326);
  double lookups = ms_since(t0);
  if (!bng || !wgs) return 1;

  double best_decompress = 1e30, best_index = 1e30;
  size_t bytes = 0;
  for (int i = 0; i < repeats; ++i) {
    t0 = Clock::now();
    std::string text = epsg::decompress();
    best_decompress = std::min(best_decompress, ms_since(t0));
    bytes = text.size();
    t0 = Clock::now();
    epsg::Table t(std::move(text));
    best_index = std::min(best_index, ms_since(t0));
  }
  std::printf("first_load_ms %.3f\n", first);
  std::printf("first_two_lookups_ms %.3f\n", lookups);
  std::printf("decompress_ms %.3f\n", best_decompress);
  std::printf("index_ms %.3f\n", best_index);
  std::printf("text_bytes %zu\n", bytes);
  std::printf("compressed_bytes %zu\n", epsg::embedded_bytes().size());
  std::printf("rows %zu\n", table.entry_codes().size() + table.pair_keys().size() + table.op_count());
  return 0;
}
