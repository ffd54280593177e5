// Window: a rectangle in the pixels of the image level being read.
#pragma once

#include <cstdint>

namespace gorvex::cog {

struct Window {
  uint64_t x = 0;       // column offset
  uint64_t y = 0;       // row offset
  uint64_t width = 0;
  uint64_t height = 0;
};

}  // namespace gorvex::cog
