// The creation options each raster writer knows, and the check that refuses
// any other name before anything is written: a misspelt option (COMPRES)
// would otherwise be dropped without a word.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/formats.h"

namespace gorvex::raster_options {

// Upper-case names, in the order messages list them; empty for writers that
// take none. Names are matched without regard to ASCII case.
std::span<const std::string_view> creation_option_names(formats::RasterDriver driver);

// InvalidArgument naming the first unknown option, the writer and the names
// it takes.
Result<void> check_creation_options(formats::RasterDriver driver,
                                    const std::vector<std::pair<std::string, std::string>>& options);

}  // namespace gorvex::raster_options
