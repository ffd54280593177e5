#include "core/drivers/vector/text_common.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <cctype>
#include <filesystem>

#include "base/text.h"
#include "base/utf8.h"
#include "core/vfs.h"

namespace gorvex::drivers::vector {

Result<std::string> read_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return kxbase::Err(Error(kxbase::IoError::last_os_error()));
  std::string out;
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) out.reserve(static_cast<size_t>(st.st_size));
  char buf[1 << 16];
  for (;;) {
    const ssize_t r = ::read(fd, buf, sizeof buf);
    if (r < 0) {
      if (errno == EINTR) continue;
      const int e = errno;
      ::close(fd);
      return kxbase::Err(Error(kxbase::IoError::from_errno(e)));
    }
    if (r == 0) break;
    out.append(buf, static_cast<size_t>(r));
  }
  ::close(fd);
  return out;
}

std::string layer_name_from_path(std::string_view path) {
  std::string p(path);
  while (p.size() > 1 && (p.back() == '/' || p.back() == '\\')) p.pop_back();
  std::string stem = std::filesystem::path(p).stem().string();
  if (stem.empty() || !kxbase::is_valid_utf8(stem)) return "layer";
  return stem;
}

// Byte length of a Unicode white-space character at the start of s, else 0.
size_t space_at(std::string_view s) {
  if (s.empty()) return 0;
  const unsigned char c = static_cast<unsigned char>(s[0]);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  if (c == 0xC2 && s.size() >= 2 && (s[1] == '\x85' || s[1] == '\xA0')) return 2;
  if (c == 0xE1 && s.substr(0, 3) == "\xE1\x9A\x80") return 3;
  if (c == 0xE2 && s.size() >= 3) {
    const unsigned char c1 = static_cast<unsigned char>(s[1]), c2 = static_cast<unsigned char>(s[2]);
    if (c1 == 0x80 && ((c2 >= 0x80 && c2 <= 0x8A) || c2 == 0xA8 || c2 == 0xA9 || c2 == 0xAF)) return 3;
    if (c1 == 0x81 && c2 == 0x9F) return 3;
  }
  if (c == 0xE3 && s.substr(0, 3) == "\xE3\x80\x80") return 3;
  return 0;
}

namespace {

// Byte length of a Unicode white-space character ending s, else 0.
size_t space_before_end(std::string_view s) {
  for (size_t n : {1, 2, 3}) {
    if (s.size() >= n && space_at(s.substr(s.size() - n)) == n) return n;
  }
  return 0;
}

}  // namespace

std::string_view trim_unicode(std::string_view s) {
  // Printable ASCII at both ends: nothing to trim (most texts end here).
  auto plain = [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return c > ' ' && c < 0x80;
  };
  if (!s.empty() && plain(s.front()) && plain(s.back())) return s;
  while (size_t n = space_at(s)) s.remove_prefix(n);
  while (size_t n = space_before_end(s)) s.remove_suffix(n);
  return s;
}

std::optional<double> parse_float(std::string_view t, bool words) {
  if (t.empty()) return std::nullopt;
  std::string_view body = t;
  bool neg = false;
  if (body.front() == '+' || body.front() == '-') {
    neg = body.front() == '-';
    body.remove_prefix(1);
  }
  if (body.empty()) return std::nullopt;
  if (words) {
    if (kxbase::ascii_iequals(body, "inf") || kxbase::ascii_iequals(body, "infinity"))
      return neg ? -HUGE_VAL : HUGE_VAL;
    if (kxbase::ascii_iequals(body, "nan")) return std::nan("");
  }
  // Grammar check first: from_chars alone would accept "inf" and hex.
  size_t i = 0, digits = 0;
  while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++digits;
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++digits;
  }
  if (digits == 0) return std::nullopt;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
    size_t exp_digits = 0;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++exp_digits;
    if (exp_digits == 0) return std::nullopt;
  }
  if (i != body.size()) return std::nullopt;
  double v = 0.0;
  const auto r = std::from_chars(body.data(), body.data() + body.size(), v);
  if (r.ec == std::errc::result_out_of_range) {
    v = std::strtod(std::string(body).c_str(), nullptr);
  } else if (r.ec != std::errc() || r.ptr != body.data() + body.size()) {
    return std::nullopt;
  }
  return neg ? -v : v;
}

std::string decode_text(std::string bytes) {
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.erase(0, 3);
  if (kxbase::is_valid_utf8(bytes)) return bytes;
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 8);
  for (unsigned char c : bytes) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

void append_hex_upper(std::string& out, const std::vector<uint8_t>& bytes) { kxbase::append_hex_upper(out, bytes); }

namespace {

Result<void> write_all(int fd, std::string_view text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t w = ::write(fd, text.data() + done, text.size() - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      return kxbase::Err(Error(kxbase::IoError::last_os_error()));
    }
    done += static_cast<size_t>(w);
  }
  return {};
}

Result<void> write_views(const std::string& path, const std::vector<std::string_view>& pieces) {
  return vfs::write_via_temp(path, [&](const std::string& temp) -> Result<void> {
    const int fd = ::open(temp.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) return kxbase::Err(Error(kxbase::IoError::last_os_error()));
    for (std::string_view p : pieces) {
      Result<void> r = write_all(fd, p);
      if (!r.ok()) {
        ::close(fd);
        return r;
      }
    }
    if (::close(fd) != 0) return kxbase::Err(Error(kxbase::IoError::last_os_error()));
    return {};
  });
}

}  // namespace

Result<void> write_pieces(const std::string& path, const std::vector<std::string>& pieces) {
  return write_views(path, std::vector<std::string_view>(pieces.begin(), pieces.end()));
}

Result<void> write_file(const std::string& path, std::string_view text) { return write_views(path, {text}); }

bool within_lonlat(const kxvector::Layer& layer) {
  bool any = false;
  for (const auto& f : layer.features) {
    if (!f.geometry) continue;
    any = true;
    const std::optional<kxvector::BBox> b = f.geometry->bbox();
    if (!b) continue;
    if (!b->is_valid()) return false;
    if (!(b->min_x >= -180.0 && b->min_y >= -90.0 && b->max_x <= 180.0 && b->max_y <= 90.0)) return false;
  }
  return any;
}

}  // namespace gorvex::drivers::vector
