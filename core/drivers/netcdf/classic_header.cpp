#include "core/drivers/netcdf/classic_header.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>

#include "base/fd.h"
#include "core/drivers/netcdf/file_model.h"

namespace gorvex::drivers::netcdf {

namespace {

// Reads the file forward on demand; every read is checked against its size.
class Cursor {
 public:
  Cursor(int fd, uint64_t size) : fd_(fd), size_(size) {}
  uint64_t remaining() const { return size_ - pos_; }

  bool bytes(uint64_t n, std::string* out) {
    if (n > remaining()) return false;
    if (out) {
      out->resize(n);
      if (!kxbase::pread_all(fd_, out->data(), n, pos_)) return false;
    }
    pos_ += n;
    return true;
  }
  bool uint(int width, uint64_t& v) {
    std::string b;
    if (!bytes(width, &b)) return false;
    v = 0;
    for (const char c : b) v = (v << 8) | static_cast<unsigned char>(c);
    return true;
  }
  bool skip_padded(uint64_t n) {
    const uint64_t padded = n + (4 - n % 4) % 4;
    if (padded < n) return false;
    return bytes(padded, nullptr);
  }

 private:
  int fd_;
  uint64_t size_;
  uint64_t pos_ = 0;
};

constexpr uint64_t kMaxBytes = uint64_t{1} << 62;

uint64_t external_size(uint64_t type) {
  switch (type) {
    case kByte: case kChar: case kUByte: return 1;
    case kShort: case kUShort: return 2;
    case kInt: case kUInt: case kFloat: return 4;
    case kDouble: case kInt64: case kUInt64: return 8;
    default: return 0;
  }
}

class Checker {
 public:
  Checker(Cursor& c, int version) : c_(c), count_width_(version == 5 ? 8 : 4), version_(version) {}

  std::optional<std::string> run(ClassicHeader& out) {
    out.version = version_;
    uint64_t numrecs = 0;
    if (!c_.uint(count_width_, numrecs)) return "the header is truncated";
    uint64_t ndims = 0;
    if (auto p = list_head(0x0A, 8, ndims)) return p;
    for (uint64_t i = 0; i < ndims; ++i) {
      if (auto p = name()) return p;
      uint64_t len = 0;
      if (!c_.uint(count_width_, len)) return "the header is truncated";
      out.dim_lengths.push_back(len);
    }
    if (auto p = attributes()) return p;
    uint64_t nvars = 0;
    if (auto p = list_head(0x0B, 16, nvars)) return p;
    uint64_t total_bytes = 0;
    for (uint64_t i = 0; i < nvars; ++i) {
      ClassicVariable var;
      if (auto p = name()) return p;
      uint64_t rank = 0;
      if (!c_.uint(count_width_, rank)) return "the header is truncated";
      if (rank > c_.remaining() / count_width_) return "a variable claims more dimensions than the file holds";
      for (uint64_t d = 0; d < rank; ++d) {
        uint64_t id = 0;
        if (!c_.uint(count_width_, id)) return "the header is truncated";
        if (id >= ndims) return "a variable names dimension " + std::to_string(id) + " of " + std::to_string(ndims);
        var.dim_ids.push_back(id);
      }
      if (auto p = attributes()) return p;
      uint64_t type = 0, vsize = 0, begin = 0;
      if (!c_.uint(4, type) || !c_.uint(count_width_, vsize) || !c_.uint(version_ == 1 ? 4 : 8, begin))
        return "the header is truncated";
      if (!type_ok(type)) return "a variable has the unknown type " + std::to_string(type);
      var.type = static_cast<int>(type);
      var.begin = begin;
      // The library multiplies the lengths unchecked (and divides by the
      // product): every variable's bytes, and their sum, must stay far from
      // the 64-bit limit.
      uint64_t bytes = external_size(type);
      for (const uint64_t id : var.dim_ids) {
        const uint64_t len = out.dim_lengths[id];
        if (len != 0 && bytes > kMaxBytes / len) return "a variable claims more bytes than a file can hold";
        if (len != 0) bytes *= len;
      }
      if (bytes > kMaxBytes - total_bytes) return "the variables claim more bytes than a file can hold";
      total_bytes += bytes;
      out.variables.push_back(std::move(var));
    }
    return std::nullopt;
  }

 private:
  bool type_ok(uint64_t type) const { return type >= kByte && type <= (version_ == 5 ? kUInt64 : kDouble); }

  // A list's tag and count: the absent marker (zero tag, zero count) or the
  // tag and a count whose items (at least `min_item` bytes each) fit.
  std::optional<std::string> list_head(uint64_t tag, uint64_t min_item, uint64_t& count) {
    uint64_t t = 0;
    if (!c_.uint(4, t) || !c_.uint(count_width_, count)) return "the header is truncated";
    if (t == 0 && count == 0) return std::nullopt;
    if (t != tag) return "a header list has the tag " + std::to_string(t);
    if (count > c_.remaining() / min_item) return "a header list claims " + std::to_string(count) + " items";
    return std::nullopt;
  }

  std::optional<std::string> name() {
    uint64_t len = 0;
    if (!c_.uint(count_width_, len)) return "the header is truncated";
    if (len == 0 || len > 256) return "a name of " + std::to_string(len) + " bytes";
    if (!c_.skip_padded(len)) return "the header is truncated";
    return std::nullopt;
  }

  std::optional<std::string> attributes() {
    uint64_t n = 0;
    if (auto p = list_head(0x0C, 12, n)) return p;
    for (uint64_t i = 0; i < n; ++i) {
      if (auto p = name()) return p;
      uint64_t type = 0, count = 0;
      if (!c_.uint(4, type) || !c_.uint(count_width_, count)) return "the header is truncated";
      if (!type_ok(type)) return "an attribute has the unknown type " + std::to_string(type);
      const uint64_t size = external_size(type);
      if (count > c_.remaining() / size) return "an attribute claims " + std::to_string(count) + " values";
      if (!c_.skip_padded(count * size)) return "the header is truncated";
    }
    return std::nullopt;
  }

  Cursor& c_;
  int count_width_;
  int version_;
};

}  // namespace

ClassicHeaderCheck inspect_classic_header(const std::string& path) {
  ClassicHeaderCheck out;
  const kxbase::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.ok()) return out;  // the library reports what it cannot open
  struct stat st {};
  if (::fstat(fd.get(), &st) == 0) {
    Cursor c(fd.get(), static_cast<uint64_t>(st.st_size));
    std::string magic;
    if (c.bytes(4, &magic) && magic.starts_with("CDF") && (magic[3] == 1 || magic[3] == 2 || magic[3] == 5)) {
      Checker check(c, magic[3]);
      ClassicHeader header;
      if (auto problem = check.run(header)) out.problem = "damaged classic netCDF header: " + *problem;
      else out.header = std::move(header);
    }
  }
  return out;
}

}  // namespace gorvex::drivers::netcdf
