// numpy as the independent reader of raw grid samples: the tests list each
// data file with the dtype, byte offset, shape and layout the format defines,
// and numpy_raw_oracle.py returns the samples band-sequential, north row
// first, ready to compare with the raster the file was written from.
#pragma once

#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/python_oracle.h"
#include "support/temp_dir.h"

namespace gorvex_test {

struct RawFile {
  std::string name, path;
  std::string dtype;  // numpy dtype text with byte order, e.g. "<f4"
  size_t offset = 0, bands = 1, rows = 1, cols = 1;
  std::string layout = "bsq";  // bsq, bil, bip or bsq_south
};

// Samples per file name; none when python3 with numpy is missing or the
// script failed (the caller skips or fails through GORVEX_ORACLE_SKIP).
inline std::optional<std::map<std::string, std::vector<double>>> numpy_raw_samples(const std::vector<RawFile>& files,
                                                                                    const TempDir& dir) {
  if (!python_can_import("numpy")) return std::nullopt;
  const std::string manifest = dir.file("numpy_manifest.txt"), output = dir.file("numpy_output.txt");
  {
    std::ofstream m(manifest);
    for (const RawFile& f : files)
      m << f.name << ' ' << f.path << ' ' << f.dtype << ' ' << f.offset << ' ' << f.bands << ' ' << f.rows << ' '
        << f.cols << ' ' << f.layout << '\n';
  }
  RunOptions opt;
  opt.timeout_s = 120;
  if (!run_program_status(
           {"python3", source_path("tests/cpp/raster_lib/formats/numpy_raw_oracle.py"), manifest, output}, opt)
           .ok())
    return std::nullopt;
  std::map<std::string, std::vector<double>> out;
  std::ifstream in(output);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string name, word;
    words >> name;
    std::vector<double>& values = out[name];
    while (words >> word) values.push_back(std::strtod(word.c_str(), nullptr));
  }
  if (out.size() != files.size()) return std::nullopt;
  return out;
}

}  // namespace gorvex_test
