// Options of the CSV reader and writer, carried inside the vector open and
// write options. Every field has a default, and the defaults are what the
// library's own callers pass.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/crs/spatial_ref.h"

namespace gorvex::drivers::csv {

struct CsvOptions {
  // Header names of the x, y and z coordinate columns and of a WKT geometry
  // column; empty lists mean the default names. A name ending in '*' matches
  // every header that starts with the rest.
  std::vector<std::string> x_columns;
  std::vector<std::string> y_columns;
  std::vector<std::string> z_columns;
  std::vector<std::string> wkt_columns;
  // The CRS given to the layer read; none lets the reader decide.
  std::optional<crs::SpatialRef> crs;
  // Field delimiter for reading and writing; none: by name or guessed.
  std::optional<unsigned char> delimiter;
  bool infer_types = true;
  bool keep_geometry_columns = true;
  // Writer only: points as X/Y(/Z) columns instead of a WKT column.
  bool write_xy = false;
};

}  // namespace gorvex::drivers::csv
