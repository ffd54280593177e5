// STAC names opened as lazily read rasters: the asset form as the asset's own
// lazy raster, the STACIT form as the one mosaic its filters leave (a header
// and a Mosaic window source; only the first asset is opened here).
#pragma once

#include <optional>
#include <string_view>

#include "core/error.h"
#include "core/lazy/lazy_raster.h"

namespace gorvex::stac {

// None when the text is no STAC name.
Result<std::optional<lazy::LazyRaster>> open_lazy(std::string_view name);

}  // namespace gorvex::stac
