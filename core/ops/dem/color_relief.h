// Colour relief: a band coloured through a table of value-colour entries
// read from a colour file, interpolated between entries, taken from the
// nearest entry, or matched exactly.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/dataset.h"
#include "core/error.h"
#include "core/ops/dem/dem.h"

namespace gorvex::ops::dem {

struct ColorEntry {
  double value = 0;
  std::array<int32_t, 4> rgba{};  // red, green, blue, alpha; not range-checked
};

struct ColorMap {
  std::vector<ColorEntry> entries;  // file order

  // The colour file's lines: "value r g b [a]", "value name [a]", "nv ...",
  // "50% ...", and the paired layout after "# COLOR_MODEL = RGB".
  static Result<ColorMap> parse(std::string_view text, const RasterDataset& dataset, uint64_t band,
                                std::optional<std::pair<double, double>> statistics);
};

// STATISTICS_MINIMUM and STATISTICS_MAXIMUM of the band in the PAM side file
// (path + ".aux.xml"); none on any problem.
std::optional<std::pair<double, double>> pam_statistics(const std::string& path, uint64_t band);

// The sorted table, with repeated values spread apart and the nodata value
// fenced off (see color_relief).
std::vector<ColorEntry> process_colors(const ColorMap& map, const RasterDataset& dataset, ColorSelection selection);
std::array<int32_t, 4> rgba(const std::vector<ColorEntry>& entries, ColorSelection selection, double x);

// RGB (or RGBA with options.alpha) bytes of the band through the table.
Result<RasterDataset> color_relief(const RasterDataset& dataset, const ColorMap& map, const DemOptions& options);

}  // namespace gorvex::ops::dem
