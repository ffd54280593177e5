// ColorSpace: the colour interpretation of a JP2 file's components.
//
// It only selects the enumerated colour space written in the "colr" box and
// the component count the writer accepts; samples are never converted
// because of it.
#pragma once

#include <cstdint>

namespace kxraster::formats::jpeg2000_core {

enum class ColorSpace : uint8_t {
  Greyscale = 0,  // exactly one component, EnumCS 17
  Srgb = 1,       // exactly three components, EnumCS 16
  YCbCr = 2,      // exactly three components, EnumCS 18
  MultiBand = 3,  // any component count, EnumCS 0
};

// The variant name ("Greyscale", "Srgb", "YCbCr", "MultiBand").
const char* color_space_name(ColorSpace cs);

// The EnumCS value the writer puts in the "colr" box.
uint32_t color_space_enum_cs(ColorSpace cs);

// The colour space an EnumCS value names: 16 Srgb, 17 Greyscale, 18 YCbCr,
// anything else MultiBand.
ColorSpace color_space_from_enum_cs(uint32_t enum_cs);

// The component count the colour space requires; 0 when any count will do.
uint16_t color_space_required_components(ColorSpace cs);

}  // namespace kxraster::formats::jpeg2000_core
