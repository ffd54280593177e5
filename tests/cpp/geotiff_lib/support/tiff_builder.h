// Small TIFF files assembled byte by byte for the reader tests: classic or
// BigTIFF, either byte order, any entries (of any type code, valid or not)
// and raw data blocks at known offsets.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace gorvex_test {

class TiffBuilder {
 public:
  TiffBuilder(bool big_endian, bool bigtiff) : be_(big_endian), big_(bigtiff) {
    out_ = {static_cast<uint8_t>(be_ ? 'M' : 'I'), static_cast<uint8_t>(be_ ? 'M' : 'I')};
    put(big_ ? 43 : 42, 2);
    if (big_) {
      put(8, 2);
      put(0, 2);
      put(0, 8);  // first IFD offset, patched by bytes()
    } else {
      put(0, 4);
    }
  }

  // Appends a data block (strip or tile bytes) and returns its offset.
  uint64_t blob(const std::vector<uint8_t>& data) {
    const uint64_t at = out_.size();
    out_.insert(out_.end(), data.begin(), data.end());
    return at;
  }

  // An entry whose elements are given as unsigned integers of `elem` bytes
  // each (rationals as two 4-byte elements); stored in the file's order.
  TiffBuilder& entry(uint16_t tag, uint16_t type, uint64_t count, const std::vector<uint64_t>& elems, size_t elem) {
    Entry e{tag, type, count, {}};
    for (uint64_t v : elems) append(e.bytes, v, elem);
    entries_.push_back(std::move(e));
    return *this;
  }
  TiffBuilder& shorts(uint16_t tag, const std::vector<uint64_t>& v) { return entry(tag, 3, v.size(), v, 2); }
  TiffBuilder& longs(uint16_t tag, const std::vector<uint64_t>& v) { return entry(tag, 4, v.size(), v, 4); }
  TiffBuilder& long8s(uint16_t tag, const std::vector<uint64_t>& v) { return entry(tag, 16, v.size(), v, 8); }
  TiffBuilder& doubles(uint16_t tag, const std::vector<double>& v) {
    std::vector<uint64_t> bits;
    for (double d : v) {
      uint64_t b;
      std::memcpy(&b, &d, 8);
      bits.push_back(b);
    }
    return entry(tag, 12, v.size(), bits, 8);
  }
  // Raw value bytes; count as given (for ASCII, the bytes with terminator).
  TiffBuilder& raw(uint16_t tag, uint16_t type, uint64_t count, const std::string& bytes) {
    entries_.push_back(Entry{tag, type, count, std::vector<uint8_t>(bytes.begin(), bytes.end())});
    return *this;
  }
  TiffBuilder& ascii(uint16_t tag, const std::string& text) {
    std::string t = text + std::string(1, '\0');
    return raw(tag, 2, t.size(), t);
  }
  TiffBuilder& next_ifd(uint64_t offset) {
    next_ = offset;
    return *this;
  }

  // The whole file: values that do not fit their slot first, then the IFD.
  std::vector<uint8_t> bytes() const {
    std::vector<uint8_t> out = out_;
    const size_t slot = big_ ? 8 : 4;
    std::vector<uint64_t> where(entries_.size(), 0);
    for (size_t i = 0; i < entries_.size(); ++i) {
      if (entries_[i].bytes.size() <= slot) continue;
      if (out.size() % 2) out.push_back(0);
      where[i] = out.size();
      out.insert(out.end(), entries_[i].bytes.begin(), entries_[i].bytes.end());
    }
    if (out.size() % 2) out.push_back(0);
    const uint64_t ifd = out.size();
    append(out, entries_.size(), big_ ? 8 : 2);
    for (size_t i = 0; i < entries_.size(); ++i) {
      const Entry& e = entries_[i];
      append(out, e.tag, 2);
      append(out, e.type, 2);
      append(out, e.count, big_ ? 8 : 4);
      if (e.bytes.size() <= slot) {
        out.insert(out.end(), e.bytes.begin(), e.bytes.end());
        out.resize(out.size() + slot - e.bytes.size(), 0);
      } else {
        append(out, where[i], slot);
      }
    }
    append(out, next_, slot);
    patch(out, big_ ? 8 : 4, ifd, slot);
    return out;
  }
  std::string text() const {
    const auto b = bytes();
    return std::string(b.begin(), b.end());
  }

 private:
  struct Entry {
    uint16_t tag, type;
    uint64_t count;
    std::vector<uint8_t> bytes;
  };
  void put(uint64_t v, size_t n) { append(out_, v, n); }
  void append(std::vector<uint8_t>& out, uint64_t v, size_t n) const {
    for (size_t i = 0; i < n; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * (be_ ? n - 1 - i : i))));
  }
  void patch(std::vector<uint8_t>& out, size_t at, uint64_t v, size_t n) const {
    for (size_t i = 0; i < n; ++i) out[at + i] = static_cast<uint8_t>(v >> (8 * (be_ ? n - 1 - i : i)));
  }

  bool be_, big_;
  std::vector<uint8_t> out_;
  std::vector<Entry> entries_;
  uint64_t next_ = 0;
};

}  // namespace gorvex_test
