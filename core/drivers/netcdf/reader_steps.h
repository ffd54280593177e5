// The steps of the netCDF reader that work on the file model alone: which
// variables are rasters, georeferencing from coordinates or a GeoTransform
// attribute, the CRS of a CF grid mapping, and the metadata texts.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/drivers/common/side_files.h"
#include "core/drivers/netcdf/file_model.h"
#include "raster_lib/crs_info.h"
#include "raster_lib/raster_data.h"

namespace gorvex::drivers::netcdf {

// --- candidates.cpp ---------------------------------------------------------

// The text of each variable's first "bounds" attribute, in file order.
std::vector<std::string> bounds_names(const std::vector<Variable>& variables);
// Variables with two or more dimensions, of a primitive type; in file order
// for classic files, by object-header address for netCDF-4 files (stable;
// variables without an address last).
std::vector<const Variable*> data_variables(const FileModel& model);
// The variable opened when none is named: the first numeric candidate that
// is neither named by a "bounds" attribute nor listed in any variable's
// "coordinates" attribute; else the first such character or string one;
// else the first coordinate one; null when only bounds remain.
const Variable* default_variable(const std::vector<const Variable*>& candidates, const std::vector<Variable>& variables);

// --- coordinates.cpp --------------------------------------------------------

// Equal steps: every difference within 0.1 % of the mean step, which is
// neither 0 nor NaN; false for fewer than two values.
bool regular(std::span<const double> v);
// Exactly six numbers among the words of the text; none otherwise.
std::optional<common::GeoTransform> parse_geotransform(std::string_view text);

struct Georeferencing {
  common::GeoTransform transform{0, 1, 0, 0, 0, 1};
  bool ascending = false;  // rows stored south first: flip them
};
// From cell-centre coordinates when both are regular, else the grid
// mapping's GeoTransform attribute, else unit cells.
Georeferencing georeferencing(size_t cols, size_t rows, const std::optional<std::vector<double>>& x,
                              const std::optional<std::vector<double>>& y, const Variable* grid_mapping);
// Reverses the rows inside each band.
void flip(kxraster::RasterData& samples, size_t cols, size_t rows, size_t bands);

// --- grid_mapping_read.cpp --------------------------------------------------

// The variable named by the first word of the "grid_mapping" attribute.
const Variable* grid_mapping_variable(const FileModel& model, const Variable& data);
// The CRS of the data variable: its grid mapping's WKT or CF parameters, or
// WGS 84 for degree units on the x and y coordinate variables.
std::optional<kxraster::CrsInfo> grid_mapping_crs(const FileModel& model, const Variable& data,
                                                  const Variable* grid_mapping);
// The PROJ text (or "EPSG:4326") of CF grid-mapping parameters; none for an
// unknown grid_mapping_name.
std::optional<std::string> cf_definition(const Variable& grid_mapping);

// --- metadata.cpp -----------------------------------------------------------

// Shortest round-trip decimal, positional, integral values without fraction;
// "nan", "inf", "-inf".
std::string number_text(double v);
// An attribute as metadata text: the text itself, strings joined with ",",
// one number alone, other counts as "{a,b,...}".
std::string attr_text(const AttrValue& value);
// `NETCDF:"{path}":{name}`.
std::string subdataset_name(std::string_view path, std::string_view variable);

}  // namespace gorvex::drivers::netcdf
