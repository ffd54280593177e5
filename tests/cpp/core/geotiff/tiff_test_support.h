// Shared helpers of the GeoTIFF tests: a temporary directory, running the
// tifffile fixture script by argument list, and reading raw sample files.
#pragma once

#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern char** environ;

namespace tifftest {

inline std::string script() {
  return std::string(GORVEX_SOURCE_DIR) + "/tests/cpp/core/geotiff/tiff_fixtures.py";
}

// Runs a program by argument list; true when it exits with 0.
inline bool run(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  if (waitpid(pid, &status, 0) < 0) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

inline bool have_tifffile() {
  static const bool ok = run({"python3", "-c", "import tifffile, numpy"});
  return ok;
}

// A fresh directory under the build's test temp folder (made with mkdtemp).
inline std::string temp_dir(const std::string& prefix) {
  std::filesystem::create_directories(GORVEX_TEST_TMP);
  std::string templ = std::string(GORVEX_TEST_TMP) + "/" + prefix + "-XXXXXX";
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  char* d = mkdtemp(buf.data());
  return d ? std::string(d) : std::string();
}

inline std::vector<uint8_t> read_bytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

inline void write_bytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace tifftest
