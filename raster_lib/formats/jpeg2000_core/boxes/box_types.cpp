#include "raster_lib/formats/jpeg2000_core/boxes/box_types.h"

#include "base/utf8.h"

namespace kxraster::formats::jpeg2000_core {

std::string box_type_text(uint32_t type) {
  const char bytes[4] = {static_cast<char>(type >> 24), static_cast<char>(type >> 16), static_cast<char>(type >> 8),
                         static_cast<char>(type)};
  return kxbase::utf8_lossy(std::string_view(bytes, 4));
}

}  // namespace kxraster::formats::jpeg2000_core
