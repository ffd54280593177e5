// Entry point of the OSM driver: read the file whole, sniff, dispatch.
#include <algorithm>
#include <initializer_list>

#include "core/drivers/vector/osm/osm.h"
#include "core/par.h"

namespace gorvex::drivers::osm {

bool looks_like_xml(std::span<const uint8_t> bytes) {
  // The sniff looks no further than 512 bytes into the file, byte-order
  // mark included: a '<' beyond that is not seen.
  const size_t end = std::min<size_t>(bytes.size(), 512);
  // UTF-16 text: a byte-order mark, or "<?" spelt in two-byte units.
  const auto starts = [&](std::initializer_list<uint8_t> p) {
    return bytes.size() >= p.size() && std::equal(p.begin(), p.end(), bytes.begin());
  };
  if (starts({0xFF, 0xFE}) || starts({0xFE, 0xFF}) || starts({'<', 0, '?', 0}) || starts({0, '<', 0, '?'})) return true;
  size_t i = 0;
  if (bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) i = 3;
  for (; i < end; ++i) {
    const uint8_t c = bytes[i];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r') continue;
    return c == '<';
  }
  return false;
}

Result<std::vector<kxvector::Layer>> read(const std::string& path) {
  auto bytes = par::read_file(path);
  if (!bytes.ok()) return kxbase::Err(Error(std::move(bytes).error()));
  const std::vector<uint8_t>& b = bytes.value();
  if (looks_like_xml(b)) return parse_xml(std::string(b.begin(), b.end()));
  return parse_pbf(b);
}

}  // namespace gorvex::drivers::osm
