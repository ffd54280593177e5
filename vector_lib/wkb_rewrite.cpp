#include "vector_lib/wkb_rewrite.h"

#include <bit>
#include <cstring>

namespace kxvector::geometry {
namespace {

constexpr bool kLittleHost = std::endian::native == std::endian::little;

uint32_t u32_at(const uint8_t* p, bool le) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return le == kLittleHost ? v : __builtin_bswap32(v);
}

double f64_at(const uint8_t* p, bool le) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  if (le != kLittleHost) v = __builtin_bswap64(v);
  return std::bit_cast<double>(v);
}

// One geometry's header as wkb_read takes it apart.
struct Header {
  bool le = true;
  bool z = false;
  uint32_t base = 0;
};

class Rewriter {
 public:
  Rewriter(std::span<const uint8_t> in, std::vector<uint8_t>& out, bool with_box)
      : in_(in), out_(out), with_box_(with_box) {}

  // The top-level geometry; false when it must go through the full decode.
  bool run() {
    Header h;
    if (!header(h)) return false;
    facts.type = static_cast<GeometryType>(h.base - 1);
    bool z = false;
    if (h.base <= 3) return simple(h, z);
    // A multi's own z flag is that of its members' coordinates, known once
    // they are written: the code is patched afterwards.
    if (left() < 4) return false;
    const uint32_t n = u32_at(at(), h.le);
    pos_ += 4;
    // An empty multi keeps the z its code states: the full decode does that.
    if (n == 0 && h.z) return false;
    const size_t code_at = out_.size() + 1;
    put_header(h.base, false);
    put_u32(n);
    for (uint32_t i = 0; i < n; ++i) {
      Header m;
      if (!header(m) || m.base != h.base - 3) return false;
      bool mz = false;
      if (!simple(m, mz, /*member=*/true)) return false;
      z = z || mz;
    }
    if (z) patch_u32(code_at, h.base + 1000);
    return true;
  }

  WkbFacts facts;

 private:
  size_t left() const { return in_.size() - pos_; }
  const uint8_t* at() const { return in_.data() + pos_; }

  bool header(Header& h) {
    if (left() < 5) return false;
    h.le = in_[pos_] == 1;
    const uint32_t code = u32_at(at() + 1, h.le);
    pos_ += 5;
    if (code <= 1000) {
      h.base = code;
      h.z = false;
    } else if (code <= 2000) {
      h.base = code - 1000;
      h.z = true;
    } else if (code <= 65535) {
      return false;  // measures
    } else {
      if (code & 0x40000000u) return false;
      h.base = code & 0xFFFFu;
      h.z = (code & 0x80000000u) != 0;
      if (code & 0x20000000u) {
        if (left() < 4) return false;
        pos_ += 4;  // the SRID, which the decode drops too
      }
    }
    return h.base >= 1 && h.base <= 6;
  }

  // Coordinates of one (sub)geometry must agree on z with all before.
  bool see(bool z) {
    if (!facts.any) {
      facts.any = true;
      facts.z = z;
      return true;
    }
    return facts.z == z;
  }

  void put_header(uint32_t base, bool z) {
    out_.push_back(1);
    put_u32(base + (z ? 1000 : 0));
  }
  void put_u32(uint32_t v) {
    if constexpr (!kLittleHost) v = __builtin_bswap32(v);
    const size_t n = out_.size();
    out_.resize(n + 4);
    std::memcpy(out_.data() + n, &v, 4);
  }
  void patch_u32(size_t where, uint32_t v) {
    if constexpr (!kLittleHost) v = __builtin_bswap32(v);
    std::memcpy(out_.data() + where, &v, 4);
  }
  // n coordinates of `width` doubles from `src`, in little-endian order,
  // folded into the box.
  void put_coords(const uint8_t* src, size_t n, size_t width, bool le) {
    const size_t bytes = n * width * 8, start = out_.size();
    out_.resize(start + bytes);
    uint8_t* dst = out_.data() + start;
    if (le == kLittleHost) {
      std::memcpy(dst, src, bytes);
    } else {
      for (size_t k = 0; k < n * width; ++k) {
        uint64_t v;
        std::memcpy(&v, src + 8 * k, 8);
        v = __builtin_bswap64(v);
        std::memcpy(dst + 8 * k, &v, 8);
      }
    }
    if (with_box_)
      for (size_t i = 0; i < n; ++i) facts.box.expand(f64_at(src + i * width * 8, le), f64_at(src + i * width * 8 + 8, le));
  }

  // A point, line or polygon body after its header; `z` learns whether the
  // written geometry has z. An empty line with z, or an empty member of a
  // multi (written with the multi's dimensions), is left to the full decode.
  bool simple(const Header& h, bool& z, bool member = false) {
    const size_t width = h.z ? 3 : 2, cb = width * 8;
    if (h.base == 1) {
      if (left() < cb || !see(h.z)) return false;
      put_header(1, h.z);
      put_coords(at(), 1, width, h.le);
      pos_ += cb;
      z = h.z;
      return true;
    }
    if (left() < 4) return false;
    const uint32_t n = u32_at(at(), h.le);
    pos_ += 4;
    if (h.base == 2) {
      if (n == 0 && (h.z || member)) return false;
      if (uint64_t{n} * cb > left() || (n > 0 && !see(h.z))) return false;
      z = h.z && n > 0;
      put_header(2, z);
      put_u32(n);
      put_coords(at(), n, width, h.le);
      pos_ += n * cb;
      return true;
    }
    // A polygon: the decode drops a ring's closing coordinate when it
    // equals the first and the encode closes every ring with the first, so
    // the output is the open ring followed by its first coordinate.
    if (n == 0 || !see(h.z)) return false;
    put_header(3, h.z);
    put_u32(n);
    for (uint32_t r = 0; r < n; ++r) {
      if (left() < 4) return false;
      const uint32_t k = u32_at(at(), h.le);
      pos_ += 4;
      if (k < 2 || uint64_t{k} * cb > left()) return false;
      const uint8_t* c = at();
      const auto same = [&](size_t i) {
        for (size_t d = 0; d < width; ++d)
          if (f64_at(c + d * 8, h.le) != f64_at(c + i * cb + d * 8, h.le)) return false;
        return true;
      };
      size_t open = k;
      if (same(k - 1)) {
        // A ring that would still be closed after the drop keeps its end.
        if (k == 2 || same(k - 2)) return false;
        open = k - 1;
      }
      put_u32(static_cast<uint32_t>(open + 1));
      put_coords(c, open, width, h.le);
      put_coords(c, 1, width, h.le);
      pos_ += k * cb;
    }
    z = h.z;
    return true;
  }

  std::span<const uint8_t> in_;
  size_t pos_ = 0;
  std::vector<uint8_t>& out_;
  bool with_box_;
};

}  // namespace

std::optional<WkbFacts> wkb_rewrite(std::span<const uint8_t> blob, std::vector<uint8_t>& out, bool with_box) {
  const size_t start = out.size();
  Rewriter w(blob, out, with_box);
  if (!w.run()) {
    out.resize(start);
    return std::nullopt;
  }
  return w.facts;
}

namespace {

// The checks of wkb_rewrite_keeps over one blob: `pos` moves past each part.
class Keeps {
 public:
  Keeps(std::span<const uint8_t> in, WkbFacts* facts) : p_(in.data()), n_(in.size()), facts_(facts) {}

  bool run() {
    uint32_t code;
    if (!header(code)) return false;
    if (facts_) facts_->type = static_cast<GeometryType>(code - 1);
    if (code <= 3) return simple(code) && pos_ == n_;
    uint32_t members;
    if (!u32(members)) return false;
    for (uint32_t i = 0; i < members; ++i) {
      uint32_t m;
      if (!header(m) || m != code - 3 || !simple(m)) return false;
    }
    return pos_ == n_;
  }

 private:
  bool u32(uint32_t& v) {
    if (n_ - pos_ < 4) return false;
    std::memcpy(&v, p_ + pos_, 4);
    pos_ += 4;
    return true;
  }
  // Little-endian marker and a 2-D ISO code, which the rewrite writes back as they are.
  bool header(uint32_t& code) {
    if (n_ - pos_ < 5 || p_[pos_] != 1) return false;
    ++pos_;
    return u32(code) && code >= 1 && code <= 6;
  }
  double f64(size_t at) const { return std::bit_cast<double>(load64(at)); }
  uint64_t load64(size_t at) const {
    uint64_t v;
    std::memcpy(&v, p_ + at, 8);
    return v;
  }
  // Folds n coordinates from byte `at` into the facts, in order (as the
  // rewrite and Geometry::bbox fold them: the order decides between 0 and
  // -0 on equal values).
  void fold(size_t at, size_t n) {
    if (!facts_ || n == 0) return;
    facts_->any = true;
    for (size_t i = 0; i < n; ++i) facts_->box.expand(f64(at + 16 * i), f64(at + 16 * i + 8));
  }
  bool simple(uint32_t code) {
    if (code == 1) {
      if (n_ - pos_ < 16) return false;
      fold(pos_, 1);
      pos_ += 16;
      return true;
    }
    uint32_t n;
    if (!u32(n)) return false;
    if (code == 2) {
      if (uint64_t{n} * 16 > n_ - pos_) return false;
      fold(pos_, n);
      pos_ += size_t{n} * 16;
      return true;
    }
    // A polygon: the rewrite drops a ring's closing coordinate and writes
    // the first again, so a ring stays as it is only when its last
    // coordinate has the first one's bytes (NaN never compares equal: its
    // ring would be closed anew) and the one before it differs.
    if (n == 0) return false;
    for (uint32_t r = 0; r < n; ++r) {
      uint32_t k;
      if (!u32(k) || k < 3 || uint64_t{k} * 16 > n_ - pos_) return false;
      const size_t first = pos_, last = pos_ + size_t{k - 1} * 16, before = last - 16;
      const double x = f64(first), y = f64(first + 8);
      if (load64(first) != load64(last) || load64(first + 8) != load64(last + 8) || x != x || y != y) return false;
      if (f64(before) == x && f64(before + 8) == y) return false;
      fold(pos_, k);
      pos_ += size_t{k} * 16;
    }
    return true;
  }

  const uint8_t* p_;
  size_t n_;
  size_t pos_ = 0;
  WkbFacts* facts_;
};

}  // namespace

bool wkb_rewrite_keeps(std::span<const uint8_t> blob, WkbFacts* facts) {
  if constexpr (!kLittleHost) return false;
  // A 2-D little-endian point, kept whatever its coordinates: decided by
  // its header alone where no facts are asked for (the common column).
  if (!facts && is_plain_point_wkb(blob.data(), blob.size())) return true;
  WkbFacts seen;
  if (!Keeps(blob, facts ? &seen : nullptr).run()) return false;
  if (facts) *facts = seen;
  return true;
}

}  // namespace kxvector::geometry
