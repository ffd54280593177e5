#include "raster_lib/formats/jpeg2000_core/types/color_space.h"

namespace kxraster::formats::jpeg2000_core {

const char* color_space_name(ColorSpace cs) {
  switch (cs) {
    case ColorSpace::Greyscale: return "Greyscale";
    case ColorSpace::Srgb: return "Srgb";
    case ColorSpace::YCbCr: return "YCbCr";
    case ColorSpace::MultiBand: return "MultiBand";
  }
  return "MultiBand";
}

uint32_t color_space_enum_cs(ColorSpace cs) {
  switch (cs) {
    case ColorSpace::Greyscale: return 17;
    case ColorSpace::Srgb: return 16;
    case ColorSpace::YCbCr: return 18;
    case ColorSpace::MultiBand: return 0;
  }
  return 0;
}

ColorSpace color_space_from_enum_cs(uint32_t enum_cs) {
  switch (enum_cs) {
    case 16: return ColorSpace::Srgb;
    case 17: return ColorSpace::Greyscale;
    case 18: return ColorSpace::YCbCr;
    default: return ColorSpace::MultiBand;
  }
}

uint16_t color_space_required_components(ColorSpace cs) {
  switch (cs) {
    case ColorSpace::Greyscale: return 1;
    case ColorSpace::Srgb:
    case ColorSpace::YCbCr: return 3;
    case ColorSpace::MultiBand: return 0;
  }
  return 0;
}

}  // namespace kxraster::formats::jpeg2000_core
