// STAC sources opened as datasets and summarised: the entries that dataset
// opening and the summary offer every path to first.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/dataset.h"
#include "core/error.h"
#include "core/info.h"
#include "core/stac/document.h"
#include "core/stac/grouping.h"
#include "core/stac/items.h"

namespace gorvex::stac {

// None: not a STAC source. An asset name opens the asset; a STACIT name the
// whole mosaic in memory (refused beyond the memory budget); any other STAC
// document its footprint layer. A remote document that turns out not to be
// STAC is opened from the bytes fetched, or, without `take_other`, left to
// the caller's own readers (which then apply their options to it).
Result<std::optional<Dataset>> open(std::string_view path, bool take_other = true);

// Whether `open` could find STAC in the path, judged from its text alone: a
// STAC or STACIT name, or what may be a STAC document. The openers ask this
// first, so that other paths never enter the STAC code.
bool may_name_stac(std::string_view path);

// The summary: footprints and one subdataset per mosaic or usable asset, or
// the header of the one mosaic a STACIT name selects.
Result<std::optional<info::Info>> info(std::string_view path, bool statistics);

// The footprint layer's name: a catalog's or collection's string id, else the
// source's last name without extension, else "items".
std::string layer_name(const Json& document, std::string_view source);

// One feature per item, read by the GeoJSON reader (assets.<key>.<member>
// fields).
Result<kxvector::Layer> footprints(const Items& items, const std::string& layer_name);

// The footprint dataset of a document (at most 1000 items) and the asset
// groups of its items.
Result<std::pair<VectorDataset, Groups>> footprint_dataset(Json document, const std::string& source);

}  // namespace gorvex::stac
