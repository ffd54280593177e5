// World files: six numbers beside an image, one per line in the order
// A (cell width), D and B (rotation terms), E (cell height, negative for
// north-up images), C and F (map x and y of the centre of the upper-left
// cell). The numbers, their order and their geometry are the same for every
// reader and writer; how strictly the text is read and how the numbers are
// written differ between callers and are passed in.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "raster_lib/raster.h"
#include "raster_lib/raster_error.h"

namespace kxraster::formats::world_file {

// A, D, B, E, C, F.
using Values = std::array<double, 6>;

enum class Syntax {
  // One number per line, blank lines skipped; a line that is not a number
  // is a ParseError {"world file value", line, "floating-point number"}.
  Lines,
  // Numbers separated by any white space; words that are not numbers are
  // passed over.
  Tokens,
};

// The first six numbers of a world file's text; none when it holds fewer.
// Text after the sixth number is not looked at.
RasterResult<std::optional<Values>> parse(std::string_view text, Syntax syntax);

// The six numbers that place a raster: A = the x cell size, D = B = 0,
// E = minus the y cell size, C and F the centre of the north-west cell; for
// a rotated grid A, D, B, E are its affine's terms and C, F the centre of
// its first cell.
Values of_raster(const Raster& raster);

// The affine transform (origin x, A, B, origin y, D, E) with the origin at
// the outer corner of the upper-left cell.
std::array<double, 6> to_transform(const Values& v);

enum class NumberStyle {
  Fixed15,   // 15 decimals: 30 as 30.000000000000000
  Shortest,  // the shortest text that reads back to the same value: 30 as 30
};

// The six lines, each ended by "\n".
std::string text(const Values& v, NumberStyle style);

}  // namespace kxraster::formats::world_file
