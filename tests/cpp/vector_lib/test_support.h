// Helpers shared by the kxvector tests: hex bytes, coordinate shorthands and
// a bounded runner for the Python oracle scripts.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "support/python_oracle.h"
#include "vector_lib/coord.h"

namespace kxvector::testing {

inline std::vector<uint8_t> from_hex(const std::string& hex) {
  std::vector<uint8_t> out;
  auto nib = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  int hi = -1;
  for (char c : hex) {
    const int v = nib(c);
    if (v < 0) continue;  // spaces group bytes for readability
    if (hi < 0) {
      hi = v;
    } else {
      out.push_back(static_cast<uint8_t>(hi << 4 | v));
      hi = -1;
    }
  }
  return out;
}

inline std::string to_hex(const std::vector<uint8_t>& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (uint8_t b : bytes) {
    s += digits[b >> 4];
    s += digits[b & 15];
  }
  return s;
}

inline Coord xy(double x, double y) { return Coord::xy(x, y); }
inline Coord xyz(double x, double y, double z) { return Coord::xyz(x, y, z); }

// Output of an oracle run; nullopt when python3 or the module is missing.
struct PythonRun {
  int exit_code = -1;
  std::string out;
};

// Runs `python3 -c script args...` by argument list (no shell), with a time
// limit and a cap on the captured output. Returns nullopt when python3 cannot
// be started at all.
inline std::optional<PythonRun> run_python(const std::string& script,
                                           const std::vector<std::string>& args,
                                           int timeout_seconds = 120,
                                           size_t output_cap = 64u << 20) {
  gorvex_test::RunOptions opt;
  opt.timeout_s = timeout_seconds;
  opt.output_cap = output_cap;
  gorvex_test::ProgramRun r = gorvex_test::run_python_code(script, args, opt);
  if (!r.started) return std::nullopt;
  return PythonRun{r.exit_code, std::move(r.out)};
}

// Exit code the oracle scripts use when an import fails.
inline constexpr int kOracleMissing = 77;

}  // namespace kxvector::testing

namespace kxvector::testing {

// Builds byte strings for WKB fixtures in either byte order.
class Bytes {
 public:
  explicit Bytes(bool little_endian = true) : le_(little_endian) {}
  Bytes& u8(uint8_t v) { b_.push_back(v); return *this; }
  Bytes& u32(uint32_t v) {
    for (int i = 0; i < 4; ++i) b_.push_back(static_cast<uint8_t>(v >> (8 * (le_ ? i : 3 - i))));
    return *this;
  }
  Bytes& f64(double d) {
    uint64_t v;
    std::memcpy(&v, &d, 8);
    for (int i = 0; i < 8; ++i) b_.push_back(static_cast<uint8_t>(v >> (8 * (le_ ? i : 7 - i))));
    return *this;
  }
  Bytes& f64s(std::initializer_list<double> ds) {
    for (double d : ds) f64(d);
    return *this;
  }
  // Byte-order mark and type code of one geometry, in this builder's order.
  Bytes& header(uint32_t code) { return u8(le_ ? 1 : 0).u32(code); }
  // Switches the order used from here on (members may differ from parents).
  Bytes& order(bool little_endian) { le_ = little_endian; return *this; }
  Bytes& raw(const std::vector<uint8_t>& v) { b_.insert(b_.end(), v.begin(), v.end()); return *this; }
  std::vector<uint8_t> get() const { return b_; }
  operator std::vector<uint8_t>() const { return b_; }

 private:
  bool le_;
  std::vector<uint8_t> b_;
};

}  // namespace kxvector::testing
