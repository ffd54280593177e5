#include "core/arrow/utf8.h"

#include <cstring>

namespace gorvex::arrow {

namespace {

// Length of the well-formed sequence starting at b[i], or 0 with `consumed`
// set to the bytes of the maximal invalid subpart.
size_t sequence(const uint8_t* b, size_t n, size_t i, size_t& consumed) {
  const uint8_t c = b[i];
  size_t len = 0;
  uint8_t lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) len = 2;
  else if (c == 0xE0) { len = 3; lo = 0xA0; }
  else if (c >= 0xE1 && c <= 0xEC) len = 3;
  else if (c == 0xED) { len = 3; hi = 0x9F; }
  else if (c >= 0xEE && c <= 0xEF) len = 3;
  else if (c == 0xF0) { len = 4; lo = 0x90; }
  else if (c >= 0xF1 && c <= 0xF3) len = 4;
  else if (c == 0xF4) { len = 4; hi = 0x8F; }
  if (len == 0) {
    consumed = 1;
    return 0;
  }
  for (size_t k = 1; k < len; ++k) {
    if (i + k >= n) {
      consumed = k;
      return 0;
    }
    const uint8_t cb = b[i + k];
    if (cb < (k == 1 ? lo : 0x80) || cb > (k == 1 ? hi : 0xBF)) {
      consumed = k;
      return 0;
    }
  }
  return len;
}

}  // namespace

bool is_ascii(std::string_view s) {
  const char* p = s.data();
  const size_t n = s.size();
  size_t i = 0;
  // Four words at a time, their high bits gathered before one test.
  for (; i + 32 <= n; i += 32) {
    uint64_t w[4];
    std::memcpy(w, p + i, 32);
    if ((w[0] | w[1] | w[2] | w[3]) & 0x8080808080808080ull) return false;
  }
  uint8_t any = 0;
  for (; i < n; ++i) any |= static_cast<uint8_t>(p[i]);
  return (any & 0x80) == 0;
}

std::string utf8_lossy(std::span<const uint8_t> b) {
  std::string out;
  out.reserve(b.size());
  const size_t n = b.size();
  size_t i = 0;
  while (i < n) {
    const uint8_t c = b[i];
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    size_t consumed = 0;
    const size_t len = sequence(b.data(), n, i, consumed);
    if (len) {
      out.append(reinterpret_cast<const char*>(&b[i]), len);
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      i += consumed;
    }
  }
  return out;
}

}  // namespace gorvex::arrow
