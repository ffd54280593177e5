// Small text helpers for the decoders' diagnostic lines on standard error.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

namespace kxraster::formats::jpeg2000_core::entropy::detail {

// One record of the sample list: (bit-plane, sample index, context label, decision).
struct SampleRecord {
  uint32_t plane;
  uint64_t index;
  uint32_t label;
  uint8_t decision;
};

inline std::string format_records(std::span<const SampleRecord> records) {
  std::string s = "[";
  char buf[64];
  for (size_t i = 0; i < records.size(); ++i) {
    const auto& r = records[i];
    std::snprintf(buf, sizeof buf, "%s(%u, %llu, %u, %u)", i ? ", " : "", r.plane, (unsigned long long)r.index, r.label,
                  unsigned(r.decision));
    s += buf;
  }
  return s + "]";
}

inline std::string format_values(std::span<const int32_t> values) {
  std::string s = "[";
  for (size_t i = 0; i < values.size(); ++i) {
    if (i) s += ", ";
    s += std::to_string(values[i]);
  }
  return s + "]";
}

// Writes a whole line at once so that lines of concurrent decodes do not interleave mid-line.
inline void emit_line(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace kxraster::formats::jpeg2000_core::entropy::detail
