#include "raster_lib/formats/jpeg2000_core/reader/progression.h"

#include <algorithm>
#include <tuple>
#include <utility>

namespace kxraster::formats::jpeg2000_core {

std::vector<Packet> packet_sequence(const std::vector<std::vector<PrecinctPositionEntry>>& entries,
                                    ProgressionOrder order, uint64_t layers, uint64_t levels, uint64_t components,
                                    PrecinctOrderSwitches switches) {
  std::vector<Packet> packets;
  uint64_t entry_total = 0;
  for (const auto& g : entries) entry_total += g.size();
  packets.reserve(entry_total * layers);
  auto emit = [&](const PrecinctPositionEntry& en, uint64_t layer) {
    packets.push_back(Packet{layer, en.r, en.c, en.p, en.py, en.px});
  };
  auto group = [&](uint64_t c, uint64_t r) -> const std::vector<PrecinctPositionEntry>& {
    return entries[c * (levels + 1) + r];
  };
  switch (order) {
    case ProgressionOrder::Lrcp:
      for (uint64_t layer = 0; layer < layers; ++layer)
        for (uint64_t r = 0; r <= levels; ++r)
          for (uint64_t c = 0; c < components; ++c)
            for (const auto& en : group(c, r)) emit(en, layer);
      break;
    case ProgressionOrder::Rlcp:
      for (uint64_t r = 0; r <= levels; ++r)
        for (uint64_t layer = 0; layer < layers; ++layer)
          for (uint64_t c = 0; c < components; ++c)
            for (const auto& en : group(c, r)) emit(en, layer);
      break;
    case ProgressionOrder::Rpcl:
    case ProgressionOrder::Pcrl:
    case ProgressionOrder::Cprl: {
      std::vector<const PrecinctPositionEntry*> all;
      all.reserve(entry_total);
      for (const auto& g : entries)
        for (const auto& en : g) all.push_back(&en);
      // Position as (first key, second key): y then x, or x then y.
      const bool xm = switches.x_major;
      auto pos = [xm](const PrecinctPositionEntry* e) {
        return xm ? std::pair{e->ref_x, e->ref_y} : std::pair{e->ref_y, e->ref_x};
      };
      const bool component_first = order == ProgressionOrder::Cprl ||
                                   (order == ProgressionOrder::Pcrl && switches.component_first);
      std::stable_sort(all.begin(), all.end(), [&](const PrecinctPositionEntry* a, const PrecinctPositionEntry* b) {
        const auto [a1, a2] = pos(a);
        const auto [b1, b2] = pos(b);
        if (order == ProgressionOrder::Rpcl)
          return std::tie(a->r, a1, a2, a->c, a->p) < std::tie(b->r, b1, b2, b->c, b->p);
        if (component_first) return std::tie(a->c, a1, a2, a->r, a->p) < std::tie(b->c, b1, b2, b->r, b->p);
        return std::tie(a1, a2, a->c, a->r, a->p) < std::tie(b1, b2, b->c, b->r, b->p);
      });
      for (const PrecinctPositionEntry* en : all)
        for (uint64_t layer = 0; layer < layers; ++layer) emit(*en, layer);
      break;
    }
  }
  return packets;
}

}  // namespace kxraster::formats::jpeg2000_core
