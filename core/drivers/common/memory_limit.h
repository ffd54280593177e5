// The refusal of sizes read from files that could never be held in memory,
// made before anything is allocated for them.
#pragma once

#include <cstdint>

namespace gorvex::drivers::common {

// True when count × size bytes fit in the machine's physical memory (and in
// a machine word).
bool fits_in_memory(uint64_t count, uint64_t size);

}  // namespace gorvex::drivers::common
