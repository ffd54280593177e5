// Temporary directories for tests, made with mkdtemp so two runs (or two
// test processes) never share one.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>

#include "support/test_paths.h"

namespace gorvex_test {

// Where test directories go: the build's test temp folder. Tests never write into it
// directly: ctest runs tests as parallel processes, so every file lives in a
// directory of its own process (TempDir, process_temp_dir()).
inline std::string temp_root() { return GORVEX_TEST_TMP_ROOT; }

// A fresh directory "<parent>/<prefix>-XXXXXX" that stays after the call;
// empty when it could not be made.
inline std::string make_temp_dir(std::string_view prefix, const std::string& parent = temp_root()) {
  std::error_code ec;
  std::filesystem::create_directories(parent, ec);
  std::string templ = parent + "/" + std::string(prefix) + "-XXXXXX";
  return ::mkdtemp(templ.data()) ? templ : std::string();
}

// A fresh directory removed with its contents when the object goes away.
class TempDir {
 public:
  explicit TempDir(std::string_view prefix = "gorvex", const std::string& parent = temp_root())
      : path_(make_temp_dir(prefix, parent)) {}
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  bool ok() const { return !path_.empty(); }
  const std::string& path() const { return path_; }
  // The path of `name` inside the directory (the file need not exist).
  std::string file(std::string_view name) const { return path_ + "/" + std::string(name); }
  // Writes `content` to `name` inside the directory and returns its path.
  std::string write(std::string_view name, std::string_view content) const {
    const std::string p = file(name);
    std::ofstream(p, std::ios::binary).write(content.data(), static_cast<std::streamsize>(content.size()));
    return p;
  }

 private:
  std::string path_;
};

// A directory of this process alone, made on first use and removed with its
// contents when the process exits; for files a test suite shares between
// its tests (oracle inputs and outputs, fixtures made once).
inline const std::string& process_temp_dir() {
  static const TempDir dir("gorvex-process");
  return dir.path();
}

}  // namespace gorvex_test
