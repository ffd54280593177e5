// The layer creation options each vector writer knows, applied to the write
// options record; any other name is refused before anything is written: a
// misspelt option (SEPARATER) would otherwise be dropped without a word.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/dataset.h"
#include "core/error.h"
#include "core/formats.h"

namespace gorvex::vector_options {

// Upper-case names, in the order messages list them; empty for writers that
// take none. Names are matched without regard to ASCII case.
//   CSV: SEPARATOR (COMMA, SEMICOLON, TAB, SPACE, PIPE), GEOMETRY (AS_WKT, AS_XY)
//   GeoJSON: RFC7946 (YES/NO)
//   MBTiles, PMTiles, MVT: NAME, DESCRIPTION, TYPE, MINZOOM, MAXZOOM, EXTENT,
//     BUFFER, MAX_SIZE, MAX_FEATURES, SIMPLIFICATION, SIMPLIFICATION_MAX_ZOOM
std::span<const std::string_view> layer_option_names(formats::VectorDriver driver);

// Sets the options on `out` for the writer of `driver`. InvalidArgument
// naming the first unknown option, the writer and the names it takes, or an
// option's value that cannot be used and the values it takes; `out` is then
// left as it was.
Result<void> apply_layer_options(formats::VectorDriver driver,
                                 const std::vector<std::pair<std::string, std::string>>& options,
                                 VectorWriteOptions& out);

}  // namespace gorvex::vector_options
