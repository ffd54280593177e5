// Builds small TIFF files entry by entry, in either byte order, classic or
// BigTIFF, for tests of the structure readers.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace tifftest {

class TiffBuilder {
 public:
  struct Entry {
    uint16_t tag, type;
    uint64_t count;
    std::vector<uint8_t> payload;  // in file byte order
  };
  TiffBuilder(bool little_endian, bool bigtiff) : le_(little_endian), big_(bigtiff) {}

  std::vector<uint8_t> shorts(std::vector<uint16_t> v) const {
    std::vector<uint8_t> b;
    for (auto x : v) put(b, x, 2);
    return b;
  }
  std::vector<uint8_t> longs(std::vector<uint32_t> v) const {
    std::vector<uint8_t> b;
    for (auto x : v) put(b, x, 4);
    return b;
  }
  std::vector<uint8_t> doubles(std::vector<double> v) const {
    std::vector<uint8_t> b;
    for (auto x : v) {
      uint64_t bits;
      std::memcpy(&bits, &x, 8);
      put(b, bits, 8);
    }
    return b;
  }
  Entry short_tag(uint16_t tag, std::vector<uint16_t> v) const { return {tag, 3, v.size(), shorts(v)}; }
  Entry long_tag(uint16_t tag, std::vector<uint32_t> v) const { return {tag, 4, v.size(), longs(v)}; }
  Entry double_tag(uint16_t tag, std::vector<double> v) const { return {tag, 12, v.size(), doubles(v)}; }
  Entry ascii_tag(uint16_t tag, const std::string& s) const {
    return {tag, 2, s.size(), std::vector<uint8_t>(s.begin(), s.end())};
  }

  // Appends a directory; entries are written in the given order.
  void add_directory(std::vector<Entry> entries) { dirs_.push_back(std::move(entries)); }
  // Next-directory offset of the last directory (default 0), or of every
  // directory to point back at directory `target` (for loops).
  void last_next(uint64_t off) { last_next_ = off; }

  // Header, then each directory followed by its out-of-line values.
  std::vector<uint8_t> build(std::vector<uint64_t>* dir_offsets = nullptr,
                             std::vector<uint64_t>* value_field_offsets = nullptr) const {
    std::vector<uint8_t> out;
    out.push_back(le_ ? 'I' : 'M');
    out.push_back(le_ ? 'I' : 'M');
    if (big_) {
      put(out, 43, 2);
      put(out, 8, 2);
      put(out, 0, 2);
      put(out, 16, 8);
    } else {
      put(out, 42, 2);
      put(out, 8, 4);
    }
    const size_t E = big_ ? 20 : 12, C = big_ ? 8 : 4;
    for (size_t d = 0; d < dirs_.size(); ++d) {
      const auto& entries = dirs_[d];
      const uint64_t start = out.size();
      if (dir_offsets) dir_offsets->push_back(start);
      uint64_t value_pos = start + (big_ ? 8 : 2) + entries.size() * E + (big_ ? 8 : 4);
      std::vector<uint8_t> area;
      put(out, entries.size(), big_ ? 8 : 2);
      for (const auto& e : entries) {
        put(out, e.tag, 2);
        put(out, e.type, 2);
        put(out, e.count, big_ ? 8 : 4);
        if (value_field_offsets) value_field_offsets->push_back(out.size());
        if (e.payload.size() <= C) {
          auto p = e.payload;
          p.resize(C, 0);
          out.insert(out.end(), p.begin(), p.end());
        } else {
          put(out, value_pos + area.size(), big_ ? 8 : 4);
          area.insert(area.end(), e.payload.begin(), e.payload.end());
          if (area.size() % 2) area.push_back(0);
        }
      }
      const uint64_t next = d + 1 < dirs_.size() ? value_pos + area.size() : last_next_;
      put(out, next, big_ ? 8 : 4);
      out.insert(out.end(), area.begin(), area.end());
    }
    return out;
  }

 private:
  void put(std::vector<uint8_t>& b, uint64_t v, size_t n) const {
    for (size_t i = 0; i < n; ++i) {
      const size_t shift = le_ ? i : n - 1 - i;
      b.push_back(static_cast<uint8_t>(v >> (8 * shift)));
    }
  }
  bool le_, big_;
  std::vector<std::vector<Entry>> dirs_;
  uint64_t last_next_ = 0;
};

}  // namespace tifftest
