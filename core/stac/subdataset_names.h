// STACIT names of the mosaics of a source: one name per (collection, asset
// key, CRS) triple of its grouping, each selecting that mosaic again.
#pragma once

#include <string_view>
#include <vector>

#include "core/info.h"
#include "core/stac/grouping.h"
#include "core/stac/names.h"

namespace gorvex::stac {

// `user`: the filters of the STACIT name the groups were selected with, if
// any; the names keep the ones that decide which mosaics exist (collection,
// crs, max_items) and the resolution, so that every name selects one mosaic
// again. A pair whose name would not parse back to it (a key or collection
// holding ',' or '=', a source holding '"') is left out.
std::vector<info::Subdataset> stacit_subdatasets(std::string_view source, const Groups& groups,
                                                 const Filters& user = {});

}  // namespace gorvex::stac
