// Hand-written JSON output shared by the summaries (`info` of datasets and of
// point clouds): keys in the order the caller writes them, numbers in their
// shortest exact form.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/number_format.h"
#include "nlohmann/json.hpp"

namespace gorvex::json_out {

// Invalid UTF-8 (a name read from a file) becomes U+FFFD, so the text is
// always valid JSON.
inline void put_string(std::string& out, std::string_view s) {
  out += nlohmann::json(std::string(s)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

inline void put_key(std::string& out, std::string_view key) {
  put_string(out, key);
  out += ':';
}

inline void put_number(std::string& out, double v) { out += kxbase::format_shortest_json(v); }
inline void put_uint(std::string& out, uint64_t v) { out += std::to_string(v); }

template <class T>
void put_optional_string(std::string& out, const std::optional<T>& s) {
  if (s) put_string(out, *s);
  else out += "null";
}

template <class T>
void put_optional_uint(std::string& out, const std::optional<T>& v) {
  if (v) put_uint(out, *v);
  else out += "null";
}

template <class C>
void put_numbers(std::string& out, const C& values) {
  out += '[';
  bool first = true;
  for (double v : values) {
    if (!first) out += ',';
    first = false;
    put_number(out, v);
  }
  out += ']';
}

template <class C>
void put_optional_numbers(std::string& out, const std::optional<C>& values) {
  if (values) put_numbers(out, *values);
  else out += "null";
}

template <class C>
void put_uints(std::string& out, const C& values) {
  out += '[';
  bool first = true;
  for (auto v : values) {
    if (!first) out += ',';
    first = false;
    put_uint(out, v);
  }
  out += ']';
}

// Pairs of unsigned integers as an array of two-element arrays.
template <class C>
void put_uint_pairs(std::string& out, const C& pairs) {
  out += '[';
  bool first = true;
  for (const auto& [a, b] : pairs) {
    if (!first) out += ',';
    first = false;
    out += '[';
    put_uint(out, a);
    out += ',';
    put_uint(out, b);
    out += ']';
  }
  out += ']';
}

}  // namespace gorvex::json_out
