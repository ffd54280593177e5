// ProgressionOrder: the packet order of COD and POC segments.
#pragma once

#include <cstdint>

namespace kxraster::formats::jpeg2000_core {

enum class ProgressionOrder : uint8_t { Lrcp = 0, Rlcp = 1, Rpcl = 2, Pcrl = 3, Cprl = 4 };

// The order a COD or POC progression byte names; bytes of 5 or more are not
// defined by the standard and read as Lrcp.
inline ProgressionOrder progression_from_byte(uint8_t b) {
  return b < 5 ? static_cast<ProgressionOrder>(b) : ProgressionOrder::Lrcp;
}

// "Lrcp", "Rlcp", "Rpcl", "Pcrl" or "Cprl".
inline const char* progression_order_name(ProgressionOrder p) {
  switch (p) {
    case ProgressionOrder::Lrcp: return "Lrcp";
    case ProgressionOrder::Rlcp: return "Rlcp";
    case ProgressionOrder::Rpcl: return "Rpcl";
    case ProgressionOrder::Pcrl: return "Pcrl";
    case ProgressionOrder::Cprl: return "Cprl";
  }
  return "Lrcp";
}

}  // namespace kxraster::formats::jpeg2000_core
