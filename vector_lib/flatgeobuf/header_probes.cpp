// The header probes: the header table verified (at either root position)
// through the tables generated from the shared schema.
#include "vector_lib/flatgeobuf/layout.h"
#include "vector_lib/flatgeobuf/probes.h"

namespace kxvector::flatgeobuf {
namespace {

const fb::Header* probe_header(std::span<const uint8_t> bytes) {
  if (bytes.size() < 12 || !magic_ok(bytes)) return nullptr;
  const std::optional<uint64_t> h = header_length(bytes);
  if (!h) return nullptr;
  return find_header_root(bytes, *h);
}

}  // namespace

std::optional<uint16_t> header_index_node_size(std::span<const uint8_t> bytes) {
  const fb::Header* h = probe_header(bytes);
  if (!h) return std::nullopt;
  return h->index_node_size();
}

std::optional<uint64_t> header_features_count(std::span<const uint8_t> bytes) {
  const fb::Header* h = probe_header(bytes);
  if (!h) return std::nullopt;
  return h->features_count();
}

}  // namespace kxvector::flatgeobuf
