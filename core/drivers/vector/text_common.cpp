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

#include "base/atomic_file.h"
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

// The errno of a failed write of all of `text`; 0 when it is all written.
int write_all(int fd, std::string_view text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t w = ::write(fd, text.data() + done, text.size() - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    done += static_cast<size_t>(w);
  }
  return 0;
}

// A failure names the output, not the temporary sibling it was going to.
Result<void> write_views(const std::string& path, const std::vector<std::string_view>& pieces) {
  return vfs::write_via_temp(path, [&](const std::string& temp) -> Result<void> {
    const int fd = ::open(temp.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) return kxbase::Err(Error(kxbase::write_failure(path, errno)));
    for (std::string_view p : pieces) {
      if (const int code = write_all(fd, p)) {
        ::close(fd);
        return kxbase::Err(Error(kxbase::write_failure(path, code)));
      }
    }
    if (::close(fd) != 0) return kxbase::Err(Error(kxbase::write_failure(path, errno)));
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
