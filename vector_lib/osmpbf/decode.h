// Shared pieces of PrimitiveBlock decoding (pbf_block.cpp, dense_nodes.cpp).
// Faults are thrown as BlockFault inside one block's decode and turned into
// a GeoError at its top (decode_block), together with protozero's exceptions.
#pragma once

#include <cstdint>
#include <protozero/pbf_reader.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "vector_lib/osmpbf/blocks.h"

namespace kxvector::osmpbf::detail {

struct BlockFault {
  std::string text;
};

struct Context {
  Block& block;
  std::vector<std::string_view> strings;
  int32_t granularity = 100;
  int64_t lat_offset = 0;
  int64_t lon_offset = 0;

  std::string_view string(uint64_t index) const {
    if (index >= strings.size())
      throw BlockFault{"string index " + std::to_string(index) + " outside the string table of " +
                       std::to_string(strings.size()) + " entries"};
    return strings[index];
  }
};

[[noreturn]] inline void wrong_wire_type(const protozero::pbf_reader& m, const char* message) {
  throw BlockFault{std::string("field ") + std::to_string(m.tag()) + " of " + message + " has wire type " +
                   std::to_string(static_cast<int>(m.wire_type()))};
}

// Repeated scalar fields, packed or (as protobuf allows) one value per field.
inline void append_sint64(protozero::pbf_reader& m, std::vector<int64_t>& out, const char* message) {
  if (m.wire_type() == protozero::pbf_wire_type::length_delimited) {
    const auto r = m.get_packed_sint64();
    out.reserve(out.size() + r.size());
    for (const int64_t v : r) out.push_back(v);
  } else if (m.wire_type() == protozero::pbf_wire_type::varint) {
    out.push_back(m.get_sint64());
  } else {
    wrong_wire_type(m, message);
  }
}

inline void append_uint32(protozero::pbf_reader& m, std::vector<uint32_t>& out, const char* message) {
  if (m.wire_type() == protozero::pbf_wire_type::length_delimited) {
    const auto r = m.get_packed_uint32();
    out.reserve(out.size() + r.size());
    for (const uint32_t v : r) out.push_back(v);
  } else if (m.wire_type() == protozero::pbf_wire_type::varint) {
    out.push_back(m.get_uint32());
  } else {
    wrong_wire_type(m, message);
  }
}

inline void append_int32(protozero::pbf_reader& m, std::vector<int32_t>& out, const char* message) {
  if (m.wire_type() == protozero::pbf_wire_type::length_delimited) {
    const auto r = m.get_packed_int32();
    out.reserve(out.size() + r.size());
    for (const int32_t v : r) out.push_back(v);
  } else if (m.wire_type() == protozero::pbf_wire_type::varint) {
    out.push_back(m.get_int32());
  } else {
    wrong_wire_type(m, message);
  }
}

inline void expect(const protozero::pbf_reader& m, protozero::pbf_wire_type t, const char* message) {
  if (m.wire_type() != t) wrong_wire_type(m, message);
}

// Sorts one object's tags by key and keeps the last value of a repeated key,
// so tags reach the builder as a key-ordered map.
void normalise_tags(std::vector<TagView>& tags);

void decode_dense(protozero::pbf_reader dense, Context& cx);

}  // namespace kxvector::osmpbf::detail
