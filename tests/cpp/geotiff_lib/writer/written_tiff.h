// Reads back the little-endian TIFF files the writers make: header, the
// chain of directories and each entry's raw value bytes. Only for tests:
// offsets are trusted.
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace written_tiff {

struct Entry {
  uint16_t code = 0, type = 0;
  uint64_t count = 0;
  std::vector<uint8_t> value;
  uint64_t value_offset = 0;  // 0 when the value stands in the entry
  template <class T>
  std::vector<T> as() const {
    std::vector<T> out(value.size() / sizeof(T));
    if (!out.empty()) std::memcpy(out.data(), value.data(), out.size() * sizeof(T));
    return out;
  }
  // SHORT, LONG or LONG8 values widened.
  std::vector<uint64_t> numbers() const {
    std::vector<uint64_t> out;
    if (type == 3) for (auto v : as<uint16_t>()) out.push_back(v);
    if (type == 4) for (auto v : as<uint32_t>()) out.push_back(v);
    if (type == 16) for (auto v : as<uint64_t>()) out.push_back(v);
    return out;
  }
  std::string text() const { return std::string(value.begin(), value.end() - (value.empty() ? 0 : 1)); }
};

struct Directory {
  uint64_t offset = 0;
  std::vector<Entry> entries;  // file order
  std::vector<uint16_t> codes() const {
    std::vector<uint16_t> c;
    for (const auto& e : entries) c.push_back(e.code);
    return c;
  }
  const Entry* find(uint16_t code) const {
    for (const auto& e : entries)
      if (e.code == code) return &e;
    return nullptr;
  }
};

struct File {
  std::vector<uint8_t> bytes;
  bool bigtiff = false;
  std::vector<Directory> dirs;
};

template <class T>
inline T get(const std::vector<uint8_t>& b, uint64_t at) {
  T v{};
  if (at + sizeof v <= b.size()) std::memcpy(&v, b.data() + at, sizeof v);
  return v;
}

inline File parse(std::vector<uint8_t> bytes) {
  File f;
  f.bytes = std::move(bytes);
  const auto& b = f.bytes;
  f.bigtiff = get<uint16_t>(b, 2) == 43;
  uint64_t next = f.bigtiff ? get<uint64_t>(b, 8) : get<uint32_t>(b, 4);
  const size_t slot = f.bigtiff ? 8 : 4;
  while (next != 0 && next < b.size() && f.dirs.size() < 64) {
    Directory d;
    d.offset = next;
    uint64_t p = next;
    const uint64_t n = f.bigtiff ? get<uint64_t>(b, p) : get<uint16_t>(b, p);
    p += f.bigtiff ? 8 : 2;
    for (uint64_t i = 0; i < n; ++i) {
      Entry e;
      e.code = get<uint16_t>(b, p);
      e.type = get<uint16_t>(b, p + 2);
      e.count = f.bigtiff ? get<uint64_t>(b, p + 4) : get<uint32_t>(b, p + 4);
      const uint64_t slot_at = p + (f.bigtiff ? 12 : 8);
      const size_t size = e.type == 2 || e.type == 1 || e.type == 7 ? 1
                          : e.type == 3                            ? 2
                          : e.type == 4                            ? 4
                                                                   : 8;
      const uint64_t len = e.count * size;
      uint64_t at = slot_at;
      if (len > slot) {
        at = f.bigtiff ? get<uint64_t>(b, slot_at) : get<uint32_t>(b, slot_at);
        e.value_offset = at;
      }
      e.value.assign(b.begin() + at, b.begin() + at + len);
      d.entries.push_back(std::move(e));
      p += f.bigtiff ? 20 : 12;
    }
    next = f.bigtiff ? get<uint64_t>(b, p) : get<uint32_t>(b, p);
    f.dirs.push_back(std::move(d));
  }
  return f;
}

inline File read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return parse(std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
}

// The chunk bytes of directory `d`, in chunk order.
inline std::vector<std::vector<uint8_t>> chunks(const File& f, const Directory& d) {
  const Entry* off = d.find(324) ? d.find(324) : d.find(273);
  const Entry* cnt = d.find(325) ? d.find(325) : d.find(279);
  std::vector<std::vector<uint8_t>> out;
  if (!off || !cnt) return out;
  const auto o = off->numbers(), c = cnt->numbers();
  for (size_t i = 0; i < o.size() && i < c.size(); ++i)
    out.emplace_back(f.bytes.begin() + o[i], f.bytes.begin() + o[i] + c[i]);
  return out;
}

}  // namespace written_tiff
