// SQLite files checked with Python's sqlite3, for the tests of both SQLite
// file engines: the integrity check and query answers of an image, the dump
// form of the generated databases (support/sqlite_dump.py) and the depth of
// a table b-tree.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "support/file_io.h"
#include "support/python_oracle.h"
#include "support/temp_dir.h"

namespace gorvex_test {

// sqlite3's integrity_check and the answers to `queries`, one line each;
// none when python3 lacks sqlite3.
inline std::optional<std::vector<std::string>> sqlite_check(const std::vector<uint8_t>& image,
                                                            const std::vector<std::string>& queries,
                                                            std::string_view temp_prefix) {
  if (!python_can_import("sqlite3")) return std::nullopt;
  TempDir dir(temp_prefix);
  const std::string path = dir.file("t.sqlite");
  EXPECT_TRUE(write_bytes(path, image));
  std::vector<std::string> args{path};
  args.insert(args.end(), queries.begin(), queries.end());
  const auto out = run_python_script(source_path("tests/cpp/support/sqlite_check.py"), args, {.timeout_s = 120});
  EXPECT_TRUE(out.has_value());
  std::vector<std::string> lines;
  std::istringstream in(out.value_or(""));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

inline std::string lower_hex(std::span<const uint8_t> b) {
  static const char* d = "0123456789abcdef";
  std::string out;
  for (uint8_t c : b) {
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out;
}

// A value in the dump form of support/sqlite_dump.py; `V` is either engine's
// value type.
template <class V>
std::string sqlite_dump_code(const V& v) {
  if (v.is_null()) return "N";
  if (const auto* i = v.if_integer()) return "I" + std::to_string(*i);
  if (const auto* r = v.if_real()) {
    uint64_t bits;
    std::memcpy(&bits, r, 8);
    uint8_t be[8];
    for (int k = 0; k < 8; ++k) be[k] = static_cast<uint8_t>(bits >> (56 - 8 * k));
    return "R" + lower_hex(be);
  }
  if (const auto* t = v.if_text())
    return "T" + lower_hex(std::span(reinterpret_cast<const uint8_t*>(t->data()), t->size()));
  return "B" + lower_hex(*v.if_blob());
}

// The folder into which the generator `script` (a path in the source tree,
// run as `python3 <script> <folder>`) wrote its databases, made once per test
// process; none when python3 lacks sqlite3 or the script failed.
inline const std::string* sqlite_fixture_dir(const std::string& script, std::string_view temp_prefix) {
  static std::map<std::string, std::unique_ptr<TempDir>> made;
  if (auto it = made.find(script); it != made.end()) return it->second ? &it->second->path() : nullptr;
  std::unique_ptr<TempDir>& dir = made[script];
  if (!python_can_import("sqlite3")) return nullptr;
  dir = std::make_unique<TempDir>(temp_prefix);
  const auto run = run_python_script(source_path(script), {dir->path()}, {.timeout_s = 120});
  EXPECT_TRUE(run.has_value()) << script << " failed";
  if (!run) dir.reset();
  return dir ? &dir->path() : nullptr;
}

// Levels of the table b-tree under page `root` of an image, following the
// left-most children.
inline size_t btree_levels(std::span<const uint8_t> image, uint32_t page_size, uint32_t root) {
  size_t n = 1;
  uint32_t page = root;
  while (true) {
    const auto p = image.subspan(size_t(page - 1) * page_size, page_size);
    const size_t h = page == 1 ? 100 : 0;
    if (p[h] != 5) return n;
    const size_t cell = (size_t(p[h + 12]) << 8) | p[h + 13];
    page = (uint32_t(p[cell]) << 24) | (uint32_t(p[cell + 1]) << 16) | (uint32_t(p[cell + 2]) << 8) | p[cell + 3];
    ++n;
  }
}

}  // namespace gorvex_test
